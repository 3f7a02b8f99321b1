/*
 * Carries commands and events between the page's JavaScript and the native side. The injected
 * script sends each call as JSON text with the key; parse_bridge_message checks it and yields a
 * command with its payload, and encode_bridge_reply produces the object the script unpacks into a
 * value or a thrown error. Events go the other way, as a script that calls __emit. The option
 * readers turn loosely typed arguments into structs, using defaults where a value is missing or
 * has the wrong type.
 */
#include "shell/bridge.hpp"

#include <cctype>

#include <fmt/format.h>

#include "app/external_url.hpp"
#include "shell/invoke_key.hpp"

namespace qjv {

namespace {

// These names must match the ones the injected script sends for its dialog and opener calls.
constexpr std::string_view kFacilities[] = {"dialog.open", "dialog.save", "dialog.message",
                                            "opener.open_url", "opener.reveal"};

// JSON text is a JavaScript expression once the two line separators are escaped.
std::string js_literal(const nlohmann::json& v) {
  // By default dump throws on invalid UTF-8; the replace handler substitutes U+FFFD, so a stray
  // byte cannot stop an event or a script.
  std::string s = v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    // U+2028 is the three bytes E2 80 A8. i += 2 skips two of them and the loop's own step the
    // third. Near the end of the text compare sees fewer bytes and simply reports a difference.
    if (s.compare(i, 3, "\xE2\x80\xA8") == 0) {
      out += "\\u2028";
      i += 2;
    } else if (s.compare(i, 3, "\xE2\x80\xA9") == 0) {
      out += "\\u2029";
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

std::string string_of(const nlohmann::json& args, const char* key) {
  auto it = args.find(key);
  return it != args.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::vector<FileFilter> filters_of(const nlohmann::json& args) {
  std::vector<FileFilter> out;
  auto it = args.find("filters");
  if (it == args.end() || !it->is_array()) return out;
  for (const auto& f : *it) {
    // Malformed entries are skipped one by one, so a bad filter or extension does not cost the
    // others.
    if (!f.is_object()) continue;
    FileFilter filter;
    filter.name = string_of(f, "name");
    if (auto ext = f.find("extensions"); ext != f.end() && ext->is_array()) {
      for (const auto& e : *ext) {
        if (e.is_string()) filter.extensions.push_back(e.get<std::string>());
      }
    }
    out.push_back(std::move(filter));
  }
  return out;
}

bool bool_of(const nlohmann::json& args, const char* key) {
  auto it = args.find(key);
  return it != args.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace

// Doubled braces are fmt's escape for single ones, so braces added to the script must be doubled
// as well. The key goes in as a JSON literal, so quotes inside it cannot end the string. The
// script stops at once when __QJV__ exists, so a second injection keeps the first API and its
// listeners. __emit walks a copy of the listener set, which lets a listener remove itself while it
// is being called, and one that throws does not stop the rest.
std::string bridge_script(std::string_view key) {
  // The key lives only in this closure; page scripts reach the bridge through __QJV__ alone.
  return fmt::format(R"JS((() => {{
  if (location.protocol !== "qjv:" || window.__QJV__) return;
  const KEY = {key};
  const handler = window.webkit.messageHandlers.{handler};
  const listeners = new Map();
  const call = async (cmd, args) => {{
    const msg = {{ key: KEY, cmd }};
    if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) {{
      msg.bytes = Array.from(new Uint8Array(args.buffer || args));
    }} else {{
      msg.args = args === undefined ? {{}} : args;
    }}
    const reply = JSON.parse(await handler.postMessage(JSON.stringify(msg)));
    if (!reply.ok) throw reply.error;
    return reply.value;
  }};
  const api = {{
    invoke: (cmd, args) => call(cmd, args),
    listen: async (event, fn) => {{
      if (!listeners.has(event)) listeners.set(event, new Set());
      const entry = (payload) => fn({{ event, payload }});
      listeners.get(event).add(entry);
      return () => listeners.get(event).delete(entry);
    }},
    dialog: {{
      open: (options) => call("dialog.open", options || {{}}),
      save: (options) => call("dialog.save", options || {{}}),
      message: (message, options) =>
        call("dialog.message", Object.assign({{}}, options || {{}}, {{ message: String(message) }})),
      ask: (message, options) =>
        call("dialog.message",
             Object.assign({{}}, options || {{}}, {{ message: String(message), okCancel: true }})),
    }},
    opener: {{
      openUrl: (url) => call("opener.open_url", {{ url: String(url) }}),
      reveal: (path) => call("opener.reveal", {{ path: String(path) }}),
    }},
    __emit: (event, payload) => {{
      for (const fn of Array.from(listeners.get(event) || [])) {{
        try {{ fn(payload); }} catch (e) {{ console.error(e); }}
      }}
    }},
  }};
  Object.defineProperty(window, "__QJV__", {{ value: Object.freeze(api) }});
}})();
)JS",
                     fmt::arg("key", js_literal(std::string(key))),
                     fmt::arg("handler", kBridgeHandler));
}

std::string event_script(std::string_view name, const nlohmann::json& payload) {
  // The && guard makes the event a no-op on a page where the bridge was not installed.
  return fmt::format("window.__QJV__ && window.__QJV__.__emit({}, {});",
                     js_literal(std::string(name)), js_literal(payload));
}

bool is_app_uri(std::string_view uri) {
  // The origin must be followed by '/', so a longer host that begins with the same text is
  // refused. The strict size test guarantees that this character exists.
  return uri.size() > kAppOrigin.size() && uri.substr(0, kAppOrigin.size()) == kAppOrigin &&
         uri[kAppOrigin.size()] == '/';
}

Result<BridgeRequest> parse_bridge_message(std::string_view text, std::string_view key,
                                           std::string_view page_uri) {
  // The checks run from the page to the key to the command, so nothing of the command is read
  // until the key has matched.
  if (!is_app_uri(page_uri)) return fail("commands are accepted only from the application's pages");
  // With exceptions off, a syntax error gives a discarded value, which the next line tests.
  auto msg = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (msg.is_discarded() || !msg.is_object()) return fail("malformed bridge message");
  auto k = msg.find("key");
  if (k == msg.end() || !k->is_string() || !keys_equal(k->get<std::string>(), key)) {
    return fail("invalid invoke key");
  }
  auto cmd = msg.find("cmd");
  if (cmd == msg.end() || !cmd->is_string()) return fail("malformed bridge message");
  BridgeRequest req{cmd->get<std::string>(), nlohmann::json::object()};
  // Bytes win over args when a message has both; with neither, the payload stays the empty object
  // set above.
  if (auto bytes = msg.find("bytes"); bytes != msg.end()) {
    RawPayload raw;
    if (bytes->is_array()) {
      for (const auto& b : *bytes) {
        // An element that is not an unsigned number, such as -1 or "a", becomes 0 instead of being
        // dropped, so later bytes keep their positions.
        raw.bytes.push_back(
            static_cast<std::uint8_t>(b.is_number_unsigned() ? b.get<unsigned>() : 0u));
      }
    }
    req.payload = std::move(raw);
  } else if (auto args = msg.find("args"); args != msg.end()) {
    req.payload = *args;
  }
  return req;
}

std::string encode_bridge_reply(const CommandReply& reply) {
  nlohmann::ordered_json out;
  // The script tests ok first, then returns value or throws error, so these three names are fixed
  // on both sides.
  out["ok"] = reply.ok();
  if (reply.ok()) {
    out["value"] = reply.value();
  } else {
    out["error"] = reply.error();
  }
  return out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool is_shell_facility(std::string_view cmd) {
  for (auto f : kFacilities) {
    if (f == cmd) return true;
  }
  return false;
}

OpenDialogOptions open_dialog_options(const nlohmann::json& args) {
  OpenDialogOptions o;
  if (!args.is_object()) return o;
  o.title = string_of(args, "title");
  o.multiple = bool_of(args, "multiple");
  o.directory = bool_of(args, "directory");
  o.default_path = string_of(args, "defaultPath");
  o.filters = filters_of(args);
  return o;
}

SaveDialogOptions save_dialog_options(const nlohmann::json& args) {
  SaveDialogOptions o;
  if (!args.is_object()) return o;
  o.title = string_of(args, "title");
  o.default_path = string_of(args, "defaultPath");
  o.filters = filters_of(args);
  return o;
}

MessageDialogOptions message_dialog_options(const nlohmann::json& args) {
  MessageDialogOptions o;
  if (!args.is_object()) return o;
  o.title = string_of(args, "title");
  o.message = string_of(args, "message");
  o.ok_cancel = bool_of(args, "okCancel");
  const std::string kind = string_of(args, "kind");
  // A missing or unknown kind falls back to Info.
  o.kind = kind == "warning" ? MessageKind::Warning
           : kind == "error" ? MessageKind::Error
                             : MessageKind::Info;
  return o;
}

Result<std::string> opener_target(std::string_view cmd, const nlohmann::json& args) {
  if (cmd == "opener.open_url") {
    const std::string url = args.is_object() ? string_of(args, "url") : std::string();
    if (auto allowed = check_external_url(url); !allowed) return fail(allowed.error());
    return url;
  }
  // Every command other than opener.open_url is handled as a reveal, so the caller must have
  // sorted out the rest.
  const std::string path = args.is_object() ? string_of(args, "path") : std::string();
  if (path.empty() || path.front() != '/') return fail("an absolute path is required");
  auto slash = path.find_last_of('/');
  // The result is the containing folder, not the file: "/home/a/b.txt" gives "/home/a". For
  // "/b.txt" the only slash is at 0, where substr would give an empty string, so "/" is returned.
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

}  // namespace qjv
