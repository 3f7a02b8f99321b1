#pragma once
// What commands and tasks may ask of the desktop shell. The GTK implementation lives beside this
// file; tests use a fake. Every method may be called from any thread.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "qjv/common.hpp"

namespace qjv {

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot, e.g. "jpg"
};

struct OpenDialogOptions {
  std::string title;
  bool multiple = false;
  bool directory = false;
  std::vector<FileFilter> filters;
  std::string default_path;
};

struct SaveDialogOptions {
  std::string title;
  std::string default_path;  // folder and/or suggested file name
  std::vector<FileFilter> filters;
};

enum class MessageKind { Info, Warning, Error };

struct MessageDialogOptions {
  std::string title;
  std::string message;
  MessageKind kind = MessageKind::Info;
  bool ok_cancel = false;  // two buttons (a confirmation) instead of one
};

class Shell {
 public:
  virtual ~Shell() = default;

  // Sends the named event with its payload to the page.
  virtual void emit_event(const std::string& name, const nlohmann::json& payload) = 0;

  // Posts a desktop notification.
  virtual void notify(const std::string& title, const std::string& body) = 0;

  // Opens a URL (or a folder, as a file: URL) in the user's default application.
  virtual Status<> open_url(const std::string& url) = 0;

  // Native dialogs; the callback runs once, on an unspecified thread. nullopt means cancelled.
  virtual void open_dialog(const OpenDialogOptions& options,
                           std::function<void(std::optional<std::vector<std::string>>)> done) = 0;
  virtual void save_dialog(const SaveDialogOptions& options,
                           std::function<void(std::optional<std::string>)> done) = 0;
  // The answer is true for OK/Yes.
  virtual void message_dialog(const MessageDialogOptions& options,
                              std::function<void(bool)> done) = 0;

  // Ends the event loop; the process exits with the code.
  virtual void exit(int code) = 0;
  // Starts a fresh copy of the application and ends this one.
  virtual void restart() = 0;
};

}  // namespace qjv
