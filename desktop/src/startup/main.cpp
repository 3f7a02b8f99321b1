#include <csignal>

#include "startup/run_app.hpp"

int main(int argc, char** argv) {
  // A peer that closes its end of a pipe or socket must not end the process.
  std::signal(SIGPIPE, SIG_IGN);
  return qjv::run_app(argc, argv);
}
