#pragma once
// What every command handler and background task can reach: the state registry, the shell's
// facilities and the runtime. Lives as long as the application.
#include "app/app_state.hpp"
#include "app/runtime.hpp"
#include "app/shell.hpp"

namespace qjv {

struct AppHandle {
  StateRegistry& registry;
  Shell& shell;
  Runtime& runtime;
};

}  // namespace qjv
