/*
 * Shows notifications from one thread that runs its own GLib main loop. post packs the texts and a
 * pointer to the stored click handler into a Posting and queues it on the loop's context, where
 * show consumes it and the destroy callback frees it. The destructor ends the loop through the
 * same context.
 */
#include "shell/notifier.hpp"

#include <glib.h>
#include <libnotify/notify.h>

#include <cstdio>

namespace qjv {

namespace {

struct Posting {
  // Borrowed from the Notifier; clicks arrive only through its loop, which has ended before
  // on_click_ is destroyed.
  std::function<void()>* on_click;
  std::string title;
  std::string body;
};

void on_action(NotifyNotification*, char*, gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
}

void show(Posting& p) {
  NotifyNotification* n = notify_notification_new(p.title.c_str(), p.body.c_str(), nullptr);
  // "default" is a click on the notification itself; the label is for services that show a
  // button instead.
  notify_notification_add_action(n, "default", "開啟", on_action, p.on_click, nullptr);
  // The notification lives until the service closes it, so its click can still arrive.
  g_signal_connect(
      n, "closed",
      G_CALLBACK(+[](NotifyNotification* closed, gpointer) { g_object_unref(closed); }), nullptr);
  GError* err = nullptr;
  if (!notify_notification_show(n, &err)) {
    std::fprintf(stderr, "notification failed: %s\n", err ? err->message : "unknown error");
    if (err) g_error_free(err);
    // A notification that was not shown gets no "closed" signal, so its reference is dropped here.
    g_object_unref(n);
  }
}

}  // namespace

Notifier::Notifier(std::function<void()> on_click)
    : on_click_(std::move(on_click)),
      context_(g_main_context_new()),
      loop_(g_main_loop_new(context_, FALSE)) {
  thread_ = std::thread([this] {
    g_main_context_push_thread_default(context_);
    g_main_loop_run(loop_);
    g_main_context_pop_thread_default(context_);
  });
}

Notifier::~Notifier() {
  // Queued, not called directly: a quit that came before g_main_loop_run would be lost and the
  // join would never return.
  g_main_context_invoke(
      context_,
      [](gpointer loop) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
      },
      loop_);
  thread_.join();
  g_main_loop_unref(loop_);
  g_main_context_unref(context_);
}

void Notifier::post(const std::string& title, const std::string& body) {
  g_main_context_invoke_full(
      context_, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        show(*static_cast<Posting*>(data));
        return G_SOURCE_REMOVE;
      },
      new Posting{&on_click_, title, body},
      [](gpointer data) { delete static_cast<Posting*>(data); });
}

}  // namespace qjv
