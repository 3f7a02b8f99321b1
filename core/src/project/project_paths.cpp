#include "project/project_paths.hpp"

namespace qjv {

bool is_valid_project_id(std::string_view id) {
  if (id.empty() || id == "." || id == ".." || id == kDeletingFolder) return false;
  return id.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

}  // namespace qjv
