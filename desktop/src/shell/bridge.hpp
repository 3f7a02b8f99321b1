#pragma once
// The page bridge: the script injected into our pages and the checks on what comes back from it.
// GTK-free so it is tested headless.
//
// What pages get, as the frozen global `window.__QJV__`:
//   invoke(cmd, args?)          -> Promise of the command's value; rejects with its error text
//   listen(event, fn)           -> Promise of an unlisten function; fn receives {event, payload}
//   dialog.open({title, multiple, directory, defaultPath, filters:[{name, extensions}]})
//                               -> Promise of a path, a list of paths (multiple), or null
//   dialog.save({title, defaultPath, filters}) -> Promise of a path or null
//   dialog.message(text, {title, kind: "info"|"warning"|"error"}) -> Promise of true
//   dialog.ask(text, {title, kind})            -> Promise of true (OK) or false
//   opener.openUrl(url), opener.reveal(path)   -> Promise of null
// alert() and confirm() show native dialogs. Files dropped on the window arrive as the event
// "qjv://file-drop" with the payload {paths: [...]}.
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/shell.hpp"
#include "commands/command.hpp"

namespace qjv {

// The scheme and host our pages are served from.
inline constexpr std::string_view kAppOrigin = "qjv://app";
// The script message handler's name on the page side.
inline constexpr std::string_view kBridgeHandler = "qjv";
// Event carrying the local paths of files dropped on the window: {"paths": [...]}.
inline constexpr std::string_view kFileDropEvent = "qjv://file-drop";
// Files from outside are dragged over the window ({"over": true}) or left it ({"over": false}).
// The shell takes such drags from the web view, so the page never sees their dragover events.
inline constexpr std::string_view kFileDragEvent = "qjv://file-drag";

// The injected script; `key` is the per-launch invoke key.
std::string bridge_script(std::string_view key);

// The JavaScript that delivers one event to the page's listeners.
std::string event_script(std::string_view name, const nlohmann::json& payload);

// True for a URI of our own pages (qjv://app/...).
bool is_app_uri(std::string_view uri);

struct BridgeRequest {
  std::string cmd;
  InvokePayload payload;
};

// Checks a message from the page: it must come while our own page is shown (`page_uri`) and carry
// the launch key. The error is the text the page's call rejects with.
Result<BridgeRequest> parse_bridge_message(std::string_view text, std::string_view key,
                                           std::string_view page_uri);

// What the page's call receives: {"ok":true,"value":...} or {"ok":false,"error":"..."}.
std::string encode_bridge_reply(const CommandReply& reply);

// The shell's own operations that the page may use, beside the command table.
bool is_shell_facility(std::string_view cmd);
OpenDialogOptions open_dialog_options(const nlohmann::json& args);
SaveDialogOptions save_dialog_options(const nlohmann::json& args);
MessageDialogOptions message_dialog_options(const nlohmann::json& args);

// What the page's opener may open: "opener.open_url" takes {url} with an http or https URL (the
// URL is returned); "opener.reveal" takes {path}, an absolute path, and gives its folder.
Result<std::string> opener_target(std::string_view cmd, const nlohmann::json& args);

}  // namespace qjv
