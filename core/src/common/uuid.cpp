/*
 * Makes random UUIDs as lower-case text through libuuid.
 */
#include "common/uuid.hpp"

#include <uuid/uuid.h>

namespace qjv {

std::string new_uuid_v4() {
  uuid_t id;
  uuid_generate_random(id);
  // 36 characters plus the closing NUL.
  char text[37];
  uuid_unparse_lower(id, text);
  return std::string(text, 36);
}

std::string random_uuid_prefix(size_t n) {
  return new_uuid_v4().substr(0, n);
}

}  // namespace qjv
