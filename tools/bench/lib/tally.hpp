// How many of a number of cases came out right.
#pragma once

#include <string>

namespace qjv::bench {

struct Tally {
  int hits = 0;
  int total = 0;

  void add(bool hit) {
    ++total;
    hits += hit ? 1 : 0;
  }
  // "hits/total share%", or a dash when nothing was counted.
  std::string show() const;
};

}  // namespace qjv::bench
