#pragma once

namespace qjv {

// Builds the application, runs setup and the event loop on the calling (main) thread. Returns
// the process's exit code when the event loop ends.
int run_app(int argc, char** argv);

}  // namespace qjv
