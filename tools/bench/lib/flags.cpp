/*
 * Sorts the command line into named values and plain arguments in a single pass, then answers
 * lookups from them. Numbers are converted only when asked for, and text that is not a number
 * gives 0, not the fallback.
 */
#include "lib/flags.hpp"

#include <cstdio>
#include <cstdlib>

namespace qjv::bench {

Flags::Flags(int argc, char** argv, std::string usage, std::initializer_list<const char*> options,
             std::initializer_list<const char*> switches)
    : usage_(std::move(usage)) {
  const std::set<std::string> valued(options.begin(), options.end());
  const std::set<std::string> bare(switches.begin(), switches.end());
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (!a.starts_with("--")) {
      arguments_.push_back(a);
    } else if (bare.count(a)) {
      // An empty value is enough for has() to find the switch.
      values_[a] = "";
    } else if (!valued.count(a)) {
      fail("unknown option " + a);
    } else if (i + 1 >= argc) {
      fail(a + " needs a value");
    } else {
      // Takes the next word whatever it looks like, even one starting with "--"; a repeated option
      // keeps its last value.
      values_[a] = argv[++i];
    }
  }
}

std::string Flags::text(const std::string& name, const std::string& fallback) const {
  const auto it = values_.find(name);
  return it == values_.end() ? fallback : it->second;
}

int Flags::integer(const std::string& name, int fallback) const {
  return has(name) ? std::atoi(text(name).c_str()) : fallback;
}

double Flags::number(const std::string& name, double fallback) const {
  return has(name) ? std::atof(text(name).c_str()) : fallback;
}

int Flags::integer_argument(std::size_t i, int fallback) const {
  return i < arguments_.size() ? std::atoi(arguments_[i].c_str()) : fallback;
}

void Flags::fail(const std::string& why) const {
  if (!why.empty()) std::fprintf(stderr, "%s\n", why.c_str());
  std::fprintf(stderr, "usage: %s\n", usage_.c_str());
  std::exit(2);
}

}  // namespace qjv::bench
