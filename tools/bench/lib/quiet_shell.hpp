// A shell that shows nothing and answers every dialog as cancelled: the benchmarks drive commands
// without a window.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/shell.hpp"

namespace qjv::bench {

class QuietShell : public Shell {
 public:
  void emit_event(const std::string&, const nlohmann::json&) override {}
  void notify(const std::string&, const std::string&) override {}
  Status<> open_url(const std::string&) override { return ok(); }
  void open_dialog(const OpenDialogOptions&,
                   std::function<void(std::optional<std::vector<std::string>>)> done) override {
    done(std::nullopt);
  }
  void save_dialog(const SaveDialogOptions&,
                   std::function<void(std::optional<std::string>)> done) override {
    done(std::nullopt);
  }
  void message_dialog(const MessageDialogOptions&, std::function<void(bool)> done) override {
    done(false);
  }
  void exit(int) override {}
  void restart() override {}
};

}  // namespace qjv::bench
