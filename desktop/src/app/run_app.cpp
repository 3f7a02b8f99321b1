#include "app/run_app.hpp"

#include <cstdio>

#include "app/app_state.hpp"
#include "app/runtime.hpp"
#include "app/setup.hpp"

namespace qjv {

int run_app(int, char**) {
  std::fprintf(stderr, "the application window is not built into this version yet\n");
  return 1;
}

}  // namespace qjv
