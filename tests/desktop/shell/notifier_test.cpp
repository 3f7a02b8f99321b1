/*
 * Runs the notifier against a fake org.freedesktop.Notifications service on a private session bus.
 * The test posts a notification, the service records it and at once signals a click on its default
 * action, and the notifier's callback fulfils a promise. Service and test share one thread, so
 * calls are answered only while the test iterates the main context. The bus must be up before
 * libnotify is initialised, and the notifier must be gone before libnotify is shut down.
 */
#include "shell/notifier.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <libnotify/notify.h>

#include <chrono>
#include <future>
#include <string>

namespace qjv {
namespace {

// GDBus checks incoming calls against this description before on_call sees them. The eight inputs
// of Notify must stay in step with the format string that unpacks them there.
constexpr const char* kIntrospection = R"(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
      <arg type="u" direction="out"/>
    </method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
  </interface>
</node>)";

// Returned from Notify and repeated in ActionInvoked, because libnotify finds the clicked
// notification by its ID.
constexpr guint32 kId = 7;

// A notification service on a private session bus that records what it was shown and answers
// every notification with a click.
struct FakeService {
  GTestDBus* bus = g_test_dbus_new(G_TEST_DBUS_NONE);
  GDBusConnection* connection = nullptr;
  GDBusNodeInfo* info = nullptr;
  std::string summary, body;
  bool had_default_action = false;

  FakeService() {
    // Starts the daemon and points DBUS_SESSION_BUS_ADDRESS at it, so session bus clients that
    // connect later reach the fake and not the desktop's real service.
    g_test_dbus_up(bus);
    connection = g_dbus_connection_new_for_address_sync(
        g_test_dbus_get_bus_address(bus),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    static const GDBusInterfaceVTable vtable{&FakeService::on_call, nullptr, nullptr, {}};
    // The object is registered before the name is requested, so whoever finds the name also finds
    // something that answers. Passing this here is what brings the instance back as data in
    // on_call.
    g_dbus_connection_register_object(connection, "/org/freedesktop/Notifications",
                                      info->interfaces[0], &vtable, this, nullptr, nullptr);
    GVariant* owned = g_dbus_connection_call_sync(
        connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", "org.freedesktop.Notifications", 0u), nullptr,
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (owned) g_variant_unref(owned);
  }
  ~FakeService() {
    // Teardown runs against the order of construction: the connection is released while its daemon
    // still runs, and the bus object goes last.
    g_dbus_node_info_unref(info);
    g_object_unref(connection);
    g_test_dbus_down(bus);
    g_object_unref(bus);
  }

  static void on_call(GDBusConnection* c, const gchar*, const gchar*, const gchar*,
                      const gchar* method, GVariant* params, GDBusMethodInvocation* call,
                      gpointer data) {
    auto* self = static_cast<FakeService*>(data);
    const std::string name(method);
    if (name == "GetCapabilities") {
      const gchar* caps[] = {"actions", "body", nullptr};
      g_dbus_method_invocation_return_value(call, g_variant_new("(^as)", caps));
    } else if (name == "GetServerInformation") {
      g_dbus_method_invocation_return_value(call,
                                            g_variant_new("(ssss)", "fake", "qjv", "1", "1.2"));
    } else if (name == "Notify") {
      const gchar *summary = nullptr, *body = nullptr;
      GVariant* actions = nullptr;
      // The &s strings point into params and need no freeing, while @as hands over a reference
      // that is released below. Arguments given as nullptr are skipped.
      g_variant_get(params, "(&su&s&s&s@asa{sv}i)", nullptr, nullptr, nullptr, &summary, &body,
                    &actions, nullptr, nullptr);
      self->summary = summary;
      self->body = body;
      const gchar** list = g_variant_get_strv(actions, nullptr);
      // The array holds action IDs and labels in turn, and a click on the notification body is
      // reported under the ID "default".
      for (const gchar** a = list; a && *a; ++a)
        if (std::string(*a) == "default") self->had_default_action = true;
      // Only the array is freed, as its strings belong to actions, which therefore has to be
      // released after the loop.
      g_free(list);
      g_variant_unref(actions);
      // The reply goes out before the signal on the same connection, so the client knows ID 7 by
      // the time the click for it arrives.
      g_dbus_method_invocation_return_value(call, g_variant_new("(u)", kId));
      // The operator clicks it.
      g_dbus_connection_emit_signal(c, nullptr, "/org/freedesktop/Notifications",
                                    "org.freedesktop.Notifications", "ActionInvoked",
                                    g_variant_new("(us)", kId, "default"), nullptr);
    } else {
      g_dbus_method_invocation_return_value(call, nullptr);
    }
  }
};

// The completion notification: its click reaches the shell (which brings the window forward),
// while the caller never waits on the notification service.
TEST(Notifier, AClickOnTheNotificationIsReported) {
  FakeService service;
  ASSERT_TRUE(notify_init("qjv-test"));
  // Declared outside the block so that it outlives the notifier, whose callback refers to it.
  std::promise<void> clicked;
  {
    Notifier notifier([&] { clicked.set_value(); });
    notifier.post("辨識完成", "共 4 張，需複查 1 筆");
    // The service answers from this thread's main context.
    auto done = clicked.get_future();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Waiting on the future alone would never end well, since the service needs this thread to
    // answer. Each round waits up to 5 ms and then drains the ready events without blocking, until
    // the click or the 20 second limit.
    while (done.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready &&
           std::chrono::steady_clock::now() < deadline) {
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
    }
    ASSERT_EQ(done.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  }
  EXPECT_EQ(service.summary, "辨識完成");
  EXPECT_EQ(service.body, "共 4 張，需複查 1 筆");
  EXPECT_TRUE(service.had_default_action);
  notify_uninit();
}

}  // namespace
}  // namespace qjv
