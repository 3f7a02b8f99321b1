// A benchmark's command line: "--name value" options, "--name" switches, and plain arguments in
// order. An option the benchmark does not name, or one without its value, stops the program with
// its usage line.
#pragma once

#include <initializer_list>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace qjv::bench {

class Flags {
 public:
  // `options` take a value, `switches` none.
  Flags(int argc, char** argv, std::string usage, std::initializer_list<const char*> options,
        std::initializer_list<const char*> switches = {});

  bool has(const std::string& name) const { return values_.count(name) > 0; }
  std::string text(const std::string& name, const std::string& fallback = {}) const;
  int integer(const std::string& name, int fallback) const;
  double number(const std::string& name, double fallback) const;
  const std::vector<std::string>& arguments() const { return arguments_; }
  // The i-th plain argument as a number, or `fallback` when there are fewer.
  int integer_argument(std::size_t i, int fallback) const;

  // Prints the usage line (after `why`, when given) and exits with status 2.
  [[noreturn]] void fail(const std::string& why = {}) const;

 private:
  std::string usage_;
  std::map<std::string, std::string> values_;
  std::vector<std::string> arguments_;
};

}  // namespace qjv::bench
