/*
 * Works out which stored images still need reading by comparing the images folder with the
 * project's rows. recorded_image_names collects the names found in the rows, list_image_files
 * walks the folder and leaves out working copies, other file types and those names, and
 * pending_images joins the two. Nothing is cached, so each call reads the folder and the rows
 * again.
 */
#include "processing/pending_images.hpp"

#include <system_error>

#include "qjv/project.hpp"
#include "qjv/text.hpp"

namespace qjv {

namespace {

// Changes only A to Z, so the bytes of multi-byte UTF-8 characters pass through untouched and the
// locale has no influence.
std::string ascii_lower(std::string s) {
  for (auto& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

bool ends_with(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() &&
         s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool has_image_extension(const std::string& name) {
  const auto dot = name.rfind('.');
  // A name whose only dot comes first, such as ".jpg", has no extension here, while "scan.JPG"
  // gives "jpg" and counts.
  if (dot == std::string::npos || dot == 0) return false;
  const auto ext = ascii_lower(name.substr(dot + 1));
  return ext == "jpg" || ext == "jpeg" || ext == "png";
}

}  // namespace

bool is_working_copy(const std::string& file_name) {
  if (file_name.empty() || !unicode::is_valid_utf8(file_name)) return false;
  // Hidden names are the atomic writer's temporaries and .hashes; stored images never start so.
  if (file_name.front() == '.') return true;
  const auto lower = ascii_lower(file_name);
  // ".name.jpg": the name crop of a re-reading, beside the prepared copy while it runs.
  return ends_with(lower, ".pp.jpg") || ends_with(lower, ".tmp.jpg") ||
         ends_with(lower, ".name.jpg");
}

std::vector<std::filesystem::path> list_image_files(const std::filesystem::path& images_dir,
                                                    const std::set<std::string>& recorded) {
  std::vector<std::filesystem::path> out;
  std::error_code ec;
  std::filesystem::directory_iterator it(images_dir, ec);
  if (ec) return out;
  for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    if (is_working_copy(name)) continue;
    if (!has_image_extension(name)) continue;
    // The match is exact, including case: a recorded "scan.jpg" does not cover a file named
    // "scan.JPG".
    if (recorded.count(name)) continue;
    out.push_back(images_dir / name);
  }
  return out;
}

std::set<std::string> recorded_image_names(const ProjectStore& store,
                                           const std::string& project_id) {
  std::set<std::string> names;
  for (const auto& row : store.read_rows(project_id)) {
    const auto it = row.find(col::SOURCE_FILES);
    if (it == row.end()) continue;
    const std::string& value = it->second;
    std::size_t start = 0;
    for (;;) {
      const auto bar = value.find('|', start);
      // For "a.jpg|b.jpg" the first bar is at 5, so "a.jpg" goes in and start becomes 6; no
      // further bar is found, so the rest, "b.jpg", goes in and the loop ends.
      names.insert(value.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
      if (bar == std::string::npos) break;
      start = bar + 1;
    }
  }
  return names;
}

std::vector<std::filesystem::path> pending_images(const ProjectStore& store,
                                                  const std::string& project_id) {
  return list_image_files(store.images_dir(project_id), recorded_image_names(store, project_id));
}

}  // namespace qjv
