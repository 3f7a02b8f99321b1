/*
 * Joins the first three fields of /proc/loadavg; an unreadable file leaves two spaces.
 */
#include "lib/load.hpp"

#include <fstream>

namespace qjv::bench {

std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string a, b, c;
  in >> a >> b >> c;
  return a + " " + b + " " + c;
}

}  // namespace qjv::bench
