#pragma once
// System notifications through libnotify, with a click on one reported back.
#include <functional>
#include <string>
#include <thread>

typedef struct _GMainContext GMainContext;
typedef struct _GMainLoop GMainLoop;

namespace qjv {

// libnotify's calls to the notification service are synchronous, and it reports a click in the
// main context of the thread that first showed a notification. One thread of its own shows every
// notification and runs that context: the caller never waits, and clicks arrive. `on_click` runs
// on that thread.
class Notifier {
 public:
  explicit Notifier(std::function<void()> on_click);
  ~Notifier();
  Notifier(const Notifier&) = delete;
  Notifier& operator=(const Notifier&) = delete;

  void post(const std::string& title, const std::string& body);

 private:
  std::function<void()> on_click_;
  GMainContext* context_;
  GMainLoop* loop_;
  std::thread thread_;
};

}  // namespace qjv
