#pragma once
// The setup step run once at start-up, before the page's first command.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/app_handle.hpp"
#include "qjv/common.hpp"

namespace qjv {

// $XDG_DATA_HOME/com.qjvocr.desktop (an absolute XDG_DATA_HOME only), else
// ~/.local/share/com.qjvocr.desktop. Fails with "failed to get app data dir".
Result<std::filesystem::path> resolve_data_dir();

// Setup's work on the data folder up to the built state, in the specified order. The error is
// one of the fatal texts. `scramble_key_setting` is the raw value of QJV_SCRAMBLE_KEY (nullopt
// when unset); a malformed value is fatal before anything is touched. `loader` loads the
// configured local model at start-up and stays in the state for the model commands.
Result<std::shared_ptr<AppState>> prepare_app_state(
    const std::filesystem::path& data_dir,
    std::optional<std::string_view> scramble_key_setting = std::nullopt,
    const LocalEngineLoader& loader = load_local_engine);

// Tells the operator, in a message box, of every project table the store found damaged and rebuilt
// (which project, what was wrong, what was kept), and notes it on standard error.
void report_table_repairs(AppState& state, Shell& shell);

// The whole setup: resolve, prepare, register the state, auto-start the LAN server. A fatal
// error is printed and ends the process.
void setup_app(const AppHandle& app);

}  // namespace qjv
