/*
 * Stands in for the desktop: calls from commands are recorded, and dialogs answer at once, calling
 * `done` before they return. A test queues its answers first, runs the command, then reads copies
 * of the record. One mutex guards the lists and queues, so commands may run on other threads than
 * the test.
 */
#pragma once
// A Shell for headless tests: records what commands asked of it and answers dialogs from queues.
#include <deque>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "app/shell.hpp"

namespace qjv::testing {

class FakeShell : public Shell {
 public:
  struct Event {
    std::string name;
    nlohmann::json payload;
  };
  struct Notification {
    std::string title;
    std::string body;
  };

  void emit_event(const std::string& name, const nlohmann::json& payload) override {
    std::lock_guard lock(mutex_);
    events_.push_back({name, payload});
  }
  void notify(const std::string& title, const std::string& body) override {
    std::lock_guard lock(mutex_);
    notifications_.push_back({title, body});
  }
  Status<> open_url(const std::string& url) override {
    std::lock_guard lock(mutex_);
    // Recorded before the planted error is looked at, so a link that fails to open still appears
    // in opened_urls().
    opened_urls_.push_back(url);
    // An empty text means success, so a failure staged here needs some wording.
    if (open_url_error_.empty()) return ok();
    return fail(open_url_error_);
  }
  void open_dialog(const OpenDialogOptions&,
                   std::function<void(std::optional<std::vector<std::string>>)> done) override {
    // Stays nullopt when the queue is empty, so an unprepared dialog gives the same answer as a
    // queued nullopt.
    std::optional<std::vector<std::string>> answer;
    {
      std::lock_guard lock(mutex_);
      if (!open_answers_.empty()) {
        answer = std::move(open_answers_.front());
        open_answers_.pop_front();
      }
    }
    // Runs after the lock is released: std::mutex is not recursive, so a callback that used this
    // shell again, say through emit_event, would deadlock.
    done(std::move(answer));
  }
  void save_dialog(const SaveDialogOptions&,
                   std::function<void(std::optional<std::string>)> done) override {
    std::optional<std::string> answer;
    {
      std::lock_guard lock(mutex_);
      if (!save_answers_.empty()) {
        answer = std::move(save_answers_.front());
        save_answers_.pop_front();
      }
    }
    done(std::move(answer));
  }
  void message_dialog(const MessageDialogOptions& options,
                      std::function<void(bool)> done) override {
    {
      std::lock_guard lock(mutex_);
      messages_.push_back(options.message);
    }
    done(confirm_answer_);
  }
  void exit(int code) override {
    std::lock_guard lock(mutex_);
    // A later call replaces the code. The call returns, so the test goes on running.
    exit_code_ = code;
  }
  void restart() override {
    std::lock_guard lock(mutex_);
    ++restarts_;
  }

  // Set-up of answers.
  void queue_open_answer(std::optional<std::vector<std::string>> a) {
    std::lock_guard lock(mutex_);
    open_answers_.push_back(std::move(a));
  }
  void queue_save_answer(std::optional<std::string> a) {
    std::lock_guard lock(mutex_);
    save_answers_.push_back(std::move(a));
  }
  void set_open_url_error(std::string e) {
    std::lock_guard lock(mutex_);
    // Holds for later calls as well, until an empty text is set.
    open_url_error_ = std::move(e);
  }
  void set_confirm_answer(bool a) {
    std::lock_guard lock(mutex_);
    confirm_answer_ = a;
  }

  // Copies of what was recorded.
  std::vector<Event> events() const {
    std::lock_guard lock(mutex_);
    // The copy is made before the guard lets go, so the caller can walk it while commands add more
    // events.
    return events_;
  }
  std::vector<Notification> notifications() const {
    std::lock_guard lock(mutex_);
    return notifications_;
  }
  std::vector<std::string> opened_urls() const {
    std::lock_guard lock(mutex_);
    return opened_urls_;
  }
  std::vector<std::string> messages() const {
    std::lock_guard lock(mutex_);
    return messages_;
  }
  std::optional<int> exit_code() const {
    std::lock_guard lock(mutex_);
    return exit_code_;
  }
  int restarts() const {
    std::lock_guard lock(mutex_);
    return restarts_;
  }

 private:
  // Mutable so that the const readers can lock it.
  mutable std::mutex mutex_;
  std::vector<Event> events_;
  std::vector<Notification> notifications_;
  std::vector<std::string> opened_urls_;
  std::vector<std::string> messages_;
  std::deque<std::optional<std::vector<std::string>>> open_answers_;
  std::deque<std::optional<std::string>> save_answers_;
  std::string open_url_error_;
  bool confirm_answer_ = true;
  // Empty until exit() is called, which keeps exit(0) apart from no exit at all.
  std::optional<int> exit_code_;
  int restarts_ = 0;
};

}  // namespace qjv::testing
