#pragma once
// The setup step run once at start-up, before the page's first command.
#include <filesystem>
#include <memory>
#include <string>

#include "app/app_handle.hpp"
#include "common/result.hpp"

namespace qjv {

// $XDG_DATA_HOME/com.qjvocr.desktop (an absolute XDG_DATA_HOME only), else
// ~/.local/share/com.qjvocr.desktop. Fails with "failed to get app data dir".
Result<std::filesystem::path> resolve_data_dir();

// Setup's work on the data folder up to the built state, in the specified order. The error is
// one of the fatal texts.
Result<std::shared_ptr<AppState>> prepare_app_state(const std::filesystem::path& data_dir);

// The whole setup: resolve, prepare, register the state, auto-start the LAN server. A fatal
// error is printed and ends the process.
void setup_app(const AppHandle& app);

}  // namespace qjv
