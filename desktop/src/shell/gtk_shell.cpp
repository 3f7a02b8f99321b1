/*
 * Runs the application's GTK window with a WebKit view that shows the embedded pages over the qjv
 * scheme. create_main_window wires everything up, run() then blocks in the main loop until quit()
 * ends it. A page call arrives in on_script_message, is checked by the bridge code, goes either to
 * handle_facility or to the command table, and is answered through a Responder. Traffic to the
 * page is JavaScript evaluated by emit_event. The GTK and WebKit work of the public methods that
 * may be called later is posted with run_on_main_thread, and the callbacks share their state
 * through one Impl.
 */
#include "shell/gtk_shell.hpp"

#include <gtk/gtk.h>
#include <libnotify/notify.h>
#include <libsoup/soup.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/app_config.hpp"
#include "commands/dispatcher.hpp"
#include "shell/assets.hpp"
#include "shell/bridge.hpp"
#include "shell/notifier.hpp"

namespace qjv {

namespace fs = std::filesystem;

// Runs fn on the thread of the default main context: at once if the caller already owns that
// context, otherwise later from the loop. A caller therefore cannot count on fn having run, or on
// it not having run, when this returns. The function is moved to the heap because GLib carries
// only a pointer.
void run_on_main_thread(std::function<void()> fn) {
  auto* heap = new std::function<void()>(std::move(fn));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        (*static_cast<std::function<void()>*>(p))();
        // One run only; GLib then calls the destroy function below, which frees the heap copy in
        // the immediate case as well as in the queued one.
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

// State shared by the shell's methods and the GTK and WebKit callbacks, which get it as their user
// data pointer. It has to stay alive as long as signals or queued closures can still reach it.
struct GtkShell::Impl {
  GtkShellOptions options;
  // Borrowed from the caller of create_main_window. on_script_message dereferences it for
  // commands, so the handle must outlive the main loop.
  const AppHandle* app = nullptr;
  GtkShell* self = nullptr;
  WebKitWebContext* context = nullptr;
  WebKitUserContentManager* content = nullptr;
  GtkWidget* window = nullptr;
  // Belongs to the window once it is added there. Null until create_main_window has made it, which
  // is why users of it check first.
  WebKitWebView* view = nullptr;
  int exit_code = 0;
  // Set once and never cleared. Closures still in the queue look at it before they touch the
  // window or the view.
  bool quitting = false;
  // QJV_DEBUG_STARTUP: print when the first page is painted and the first auth_status answered.
  bool trace_startup = std::getenv("QJV_DEBUG_STARTUP") != nullptr;
  // Set when the first auth_status request comes in, so later ones are not traced.
  bool traced_reply = false;
  // Files from outside are being dragged over the window (the page has been told).
  bool file_drag_over = false;
  std::unique_ptr<Notifier> notifier;

  // The first call decides the exit code and later ones do nothing. With quit(3) followed by the
  // window's destroy signal, which calls quit(0), run() still returns 3. The guard also keeps
  // gtk_main_quit from being called twice for one loop.
  void quit(int code) {
    if (quitting) return;
    quitting = true;
    exit_code = code;
    gtk_main_quit();
  }
};

namespace {

using Impl = GtkShell::Impl;

// CLOCK_MONOTONIC, so a measuring tool can compare against the moment it started the process.
void trace_startup_event(const char* what) {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // The nanoseconds are padded to nine digits so the text reads as a decimal number: 12 s and
  // 5000000 ns print as 12.005000000.
  std::fprintf(stderr, "  startup %s %lld.%09ld\n", what, static_cast<long long>(ts.tv_sec),
               ts.tv_nsec);
  // Flushed so that a tool reading the stream sees the line at once.
  std::fflush(stderr);
}

// Connected only when startup is traced. A finished load does not mean that anything is on screen,
// so this waits for the frame clock's next after-paint signal before it prints.
void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  GdkFrameClock* clock = gtk_widget_get_frame_clock(GTK_WIDGET(view));
  // Without a frame clock the widget is not realized yet. This handler then stays connected and
  // tries again at the next finished load.
  if (!clock) return;
  // The paint handler has to know its own id to disconnect itself, but the id exists only after
  // g_signal_connect returns. The heap slot is filled then, and the handler frees it after its
  // single run.
  auto* handler = new gulong(0);
  *handler = g_signal_connect(clock, "after-paint", G_CALLBACK(+[](GdkFrameClock* c, gpointer p) {
                                auto* id = static_cast<gulong*>(p);
                                trace_startup_event("first-paint");
                                g_signal_handler_disconnect(c, *id);
                                delete id;
                              }),
                              handler);
  // Matches on function and user data, so the nullptr here must equal the data given when the
  // signal was connected in create_main_window.
  g_signal_handlers_disconnect_by_func(view, reinterpret_cast<gpointer>(on_load_changed), nullptr);
}

// ---- the qjv scheme -------------------------------------------------------------------------

void serve_asset(WebKitURISchemeRequest* request, gpointer) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  auto path = asset_path_for_uri(uri ? uri : "");
  std::optional<std::string> body;
  if (path) body = load_asset(*path);
  if (!body) {
    GError* err = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s", uri);
    webkit_uri_scheme_request_finish_error(request, err);
    g_error_free(err);
    return;
  }
  // g_bytes_new copies the body, because WebKit may read the stream after this function has
  // returned and the local string is gone. The stream holds its own reference to the bytes, so
  // ours can be dropped right away.
  GBytes* bytes = g_bytes_new(body->data(), body->size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(body->size()));
  const std::string mime = asset_mime_type(*path);
  webkit_uri_scheme_response_set_content_type(response, mime.c_str());
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // The policy travels as a response header with each asset that is found, so a page needs no meta
  // tag for it.
  soup_message_headers_append(headers, "Content-Security-Policy",
                              app_config::kContentSecurityPolicy);
  soup_message_headers_append(headers, "Content-Type", mime.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

// ---- the bridge -----------------------------------------------------------------------------

struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* js;
};

// Makes the function that settles the page's promise. It may be called from another thread: the
// reply is encoded on the calling thread, while the JavaScript value is made on the main one.
// Copies of the Responder share one PendingReply, and the first answer gives back its references,
// so a request must be answered exactly once, whichever copy is used.
Responder make_responder(WebKitScriptMessageReply* reply, JSCValue* message) {
  auto pending = std::make_shared<PendingReply>(
      PendingReply{webkit_script_message_reply_ref(reply),
                   JSC_CONTEXT(g_object_ref(jsc_value_get_context(message)))});
  return [pending](CommandReply r) {
    run_on_main_thread([pending, text = encode_bridge_reply(r)] {
      JSCValue* value = jsc_value_new_string(pending->js, text.c_str());
      webkit_script_message_reply_return_value(pending->reply, value);
      g_object_unref(value);
      webkit_script_message_reply_unref(pending->reply);
      g_object_unref(pending->js);
    });
  };
}

// Shapes a chooser result for the page. Cancelled gives null. With multiple set, the list is
// passed on even if it is empty; otherwise {"/a", "/b"} becomes "/a" and an empty list becomes
// null.
nlohmann::ordered_json paths_reply(const std::optional<std::vector<std::string>>& paths,
                                   bool multiple) {
  if (!paths) return nullptr;
  if (multiple) return *paths;
  if (paths->empty()) return nullptr;
  return paths->front();
}

// Carries out the operations that the shell does itself. Each command name that is_shell_facility
// accepts needs a branch here, since a name that matches none is left without an answer.
void handle_facility(Impl* impl, const BridgeRequest& req, Responder respond) {
  // A payload that is not JSON is treated as an empty argument object.
  const nlohmann::json args = std::holds_alternative<nlohmann::json>(req.payload)
                                  ? std::get<nlohmann::json>(req.payload)
                                  : nlohmann::json::object();
  Shell& shell = *impl->self;
  if (req.cmd == "dialog.open") {
    auto options = open_dialog_options(args);
    // The options go out of scope before the user has chosen, so the callback keeps its own copy
    // of the flag and of the responder.
    shell.open_dialog(options, [respond, multiple = options.multiple](auto paths) {
      respond(paths_reply(paths, multiple));
    });
  } else if (req.cmd == "dialog.save") {
    shell.save_dialog(save_dialog_options(args), [respond](std::optional<std::string> path) {
      respond(path ? nlohmann::ordered_json(*path) : nlohmann::ordered_json(nullptr));
    });
  } else if (req.cmd == "dialog.message") {
    shell.message_dialog(message_dialog_options(args),
                         [respond](bool yes) { respond(nlohmann::ordered_json(yes)); });
  } else if (req.cmd == "opener.open_url" || req.cmd == "opener.reveal") {
    auto target = opener_target(req.cmd, args);
    if (!target) {
      respond(fail(target.error()));
      return;
    }
    if (req.cmd == "opener.reveal") {
      // open_url needs a URI while opener_target gives a folder path here. The conversion also
      // escapes characters, so a space in the path becomes %20.
      gchar* uri = g_filename_to_uri(target->c_str(), nullptr, nullptr);
      target = std::string(uri ? uri : "");
      g_free(uri);
    }
    auto opened = shell.open_url(*target);
    if (opened) {
      respond(nlohmann::ordered_json(nullptr));
    } else {
      respond(fail(opened.error()));
    }
  }
}

// Entry point for messages from the page. It returns TRUE in each case to tell WebKit that the
// reply is taken care of; the answer itself may come long after, because make_responder holds a
// reference to the reply.
gboolean on_script_message(WebKitUserContentManager*, JSCValue* message,
                           WebKitScriptMessageReply* reply, gpointer data) {
  auto* impl = static_cast<Impl*>(data);
  Responder respond = make_responder(reply, message);
  if (!jsc_value_is_string(message)) {
    respond(fail("malformed bridge message"));
    return TRUE;
  }
  gchar* text = jsc_value_to_string(message);
  // The address is read from the view at the time the message is handled, not taken from the
  // message, so the page cannot state it itself.
  const char* uri = impl->view ? webkit_web_view_get_uri(impl->view) : nullptr;
  auto req = parse_bridge_message(text ? text : "", impl->options.invoke_key, uri ? uri : "");
  g_free(text);
  if (!req) {
    respond(fail(req.error()));
    return TRUE;
  }
  if (is_shell_facility(req->cmd)) {
    handle_facility(impl, *req, std::move(respond));
    return TRUE;
  }
  const std::string name = req->cmd;
  if (impl->trace_startup && !impl->traced_reply && name == "auth_status") {
    impl->traced_reply = true;
    // Wraps the responder so the time is taken just after the reply is handed over. If the answer
    // comes from a worker thread, that is when it is queued, not when the page has it.
    respond = [inner = std::move(respond)](CommandReply r) {
      inner(std::move(r));
      trace_startup_event("first-auth-status-reply");
    };
  }
  // The responder is copied, not moved, because it is needed again if the command does not exist.
  // That answer relies on dispatch_command not having used its copy when it returns NotFound.
  Invocation inv{req->cmd, std::move(req->payload), respond};
  if (dispatch_command(*impl->app, std::move(inv)) == DispatchOutcome::NotFound) {
    respond(fail(command_not_found_text(name)));
  }
  return TRUE;
}

// ---- navigation, dialogs of the page, drop --------------------------------------------------

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
  // Returning FALSE leaves responses to WebKit's default handling. This must come before the cast
  // below, since a response decision is not a navigation decision.
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = webkit_uri_request_get_uri(request);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri && is_app_uri(uri)) {
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

// Returning no view means that no window is opened for the page.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
  return nullptr;
}

// Shows the page's alert() and confirm() as native boxes. FALSE hands the other dialog types, such
// as prompt(), back to WebKit.
gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
  auto* impl = static_cast<Impl*>(data);
  const auto type = webkit_script_dialog_get_dialog_type(dialog);
  // Under automation the driver answers alerts itself.
  if (impl->options.automation) return FALSE;
  if (type != WEBKIT_SCRIPT_DIALOG_ALERT && type != WEBKIT_SCRIPT_DIALOG_CONFIRM) return FALSE;
  // The reference keeps the script dialog open after this handler returns, so the page's script
  // stays paused until the response handler below closes it. No nested main loop is needed.
  webkit_script_dialog_ref(dialog);
  GtkWidget* box = gtk_message_dialog_new(
      GTK_WINDOW(impl->window), GTK_DIALOG_MODAL,
      type == WEBKIT_SCRIPT_DIALOG_CONFIRM ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO,
      type == WEBKIT_SCRIPT_DIALOG_CONFIRM ? GTK_BUTTONS_OK_CANCEL : GTK_BUTTONS_OK, "%s",
      webkit_script_dialog_get_message(dialog));
  gtk_window_set_title(GTK_WINDOW(box), app_config::kProductName);
  g_signal_connect(box, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer p) {
                     auto* sd = static_cast<WebKitScriptDialog*>(p);
                     if (webkit_script_dialog_get_dialog_type(sd) == WEBKIT_SCRIPT_DIALOG_CONFIRM) {
                       // Has to be set before the dialog is closed, as closing lets the script go
                       // on with the result. Any response other than OK, such as closing the box,
                       // counts as no.
                       webkit_script_dialog_confirm_set_confirmed(sd, response == GTK_RESPONSE_OK);
                     }
                     webkit_script_dialog_close(sd);
                     webkit_script_dialog_unref(sd);
                     gtk_widget_destroy(GTK_WIDGET(d));
                   }),
                   dialog);
  gtk_widget_show(box);
  return TRUE;
}

// True if the drag comes from another application, offers a target that the widget accepts and
// carries a URI list. GTK knows a source widget only for drags that began in this process.
bool is_external_file_drag(GtkWidget* widget, GdkDragContext* context) {
  if (gtk_drag_get_source_widget(context)) return false;  // a drag inside the page
  return gtk_drag_dest_find_target(widget, context, nullptr) != GDK_NONE &&
         g_list_find(gdk_drag_context_list_targets(context),
                     GDK_ATOM_TO_POINTER(gdk_atom_intern_static_string("text/uri-list")));
}

// Motion signals come in a stream, so the page is told only of changes: motion, motion, leave
// gives one event with true and one with false.
void tell_file_drag(Impl* impl, bool over) {
  if (impl->file_drag_over == over) return;
  impl->file_drag_over = over;
  // The nested braces build an object with the single key "over".
  impl->self->emit_event(std::string(kFileDragEvent), {{"over", over}});
}

// Runs before the web view's own handler, and TRUE stops the signal there. GTK then expects this
// handler to give the drag status, or the source would not be offered a copy.
gboolean on_drag_motion(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time,
                        gpointer data) {
  if (!is_external_file_drag(widget, context)) return FALSE;
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  tell_file_drag(static_cast<Impl*>(data), true);
  return TRUE;
}

// Also sent just before a drop.
void on_drag_leave(GtkWidget*, GdkDragContext*, guint, gpointer data) {
  tell_file_drag(static_cast<Impl*>(data), false);
}

// Accepts the drop but has no data yet: gtk_drag_get_data asks the source for it, and the answer
// arrives in on_drag_data_received, which also finishes the drag.
gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time,
                      gpointer data) {
  if (!is_external_file_drag(widget, context)) return FALSE;
  // Usually does nothing, because the leave signal has already reset the state.
  tell_file_drag(static_cast<Impl*>(data), false);
  gtk_drag_get_data(widget, context, gdk_atom_intern_static_string("text/uri-list"), time);
  return TRUE;
}

// Last step of a drop: turns the URI list into local paths and sends them to the page as one
// event. URIs that do not name a local file are skipped, and if none is left no event is sent.
void on_drag_data_received(GtkWidget* widget, GdkDragContext* context, gint, gint,
                           GtkSelectionData* data, guint, guint time, gpointer self) {
  if (!is_external_file_drag(widget, context)) return;
  // This signal has no return value that could stop it, so the emission is ended by hand;
  // otherwise the web view would handle the same data too.
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  nlohmann::json paths = nlohmann::json::array();
  if (gchar** uris = gtk_selection_data_get_uris(data)) {
    for (gchar** u = uris; *u; ++u) {
      if (gchar* file = g_filename_from_uri(*u, nullptr, nullptr)) {
        paths.push_back(file);
        g_free(file);
      }
    }
    g_strfreev(uris);
  }
  // Success, and no deletion at the source, since the drop is a copy. It is called even when no
  // path was usable, so that the source's drag ends.
  gtk_drag_finish(context, TRUE, FALSE, time);
  if (!paths.empty()) {
    static_cast<Impl*>(self)->self->emit_event(std::string(kFileDropEvent), {{"paths", paths}});
  }
}

// The application's icon, embedded with the pages; null when it cannot be read.
GdkPixbuf* app_icon() {
  const auto bytes = load_asset("icon.png");
  if (!bytes) return nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  GdkPixbuf* icon = nullptr;
  if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes->data()), bytes->size(),
                              nullptr) &&
      gdk_pixbuf_loader_close(loader, nullptr)) {
    icon = gdk_pixbuf_loader_get_pixbuf(loader);
    // The loader owns the pixbuf, so a reference of our own is needed before the loader is
    // released. The caller must drop it.
    if (icon) g_object_ref(icon);
  } else {
    // A loader has to be closed before its last reference goes, even if it got bad data.
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  g_object_unref(loader);
  return icon;
}

// ---- automation -----------------------------------------------------------------------------

WebKitWebView* on_automation_create_web_view(WebKitAutomationSession*, gpointer data) {
  return static_cast<Impl*>(data)->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "qjv");
  webkit_application_info_set_version(info, 1, 6, 0);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_web_view), data);
}

// In automation mode a native open, save or message dialog takes its answer from the file named by
// QJV_AUTOMATION_DIALOG_FILE, so end-to-end tests can pick files: the file holds one JSON value
// (a path, a list of paths, true for OK, or null for "cancelled") and is removed once read. With
// the variable set and no file, the dialog counts as cancelled. Outside automation mode the
// variable is ignored.
std::optional<nlohmann::json> automation_dialog_answer(const Impl& impl) {
  if (!impl.options.automation) return std::nullopt;
  const char* file = std::getenv("QJV_AUTOMATION_DIALOG_FILE");
  if (!file || !*file) return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  if (!in) return nlohmann::json(nullptr);
  std::stringstream text;
  text << in.rdbuf();
  in.close();
  std::error_code ec;
  // Removed so that one answer serves one dialog; the next dialog without a new file counts as
  // cancelled.
  fs::remove(file, ec);
  // Parsed without exceptions; text that is not valid JSON is treated as cancelled.
  auto v = nlohmann::json::parse(text.str(), nullptr, false);
  return v.is_discarded() ? nlohmann::json(nullptr) : v;
}

// Adds one chooser filter per entry. Patterns are case-sensitive, so each letter becomes a pair:
// "Jar" gives *.[jJ][aA][rR] and "7z" gives *.7[zZ].
void add_filters(GtkFileChooser* chooser, const std::vector<FileFilter>& filters) {
  for (const auto& f : filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (const auto& ext : f.extensions) {
      // Case-insensitive match of the extension.
      std::string pattern = "*.";
      for (char c : ext) {
        if (std::isalpha(static_cast<unsigned char>(c))) {
          pattern += '[';
          pattern += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
          pattern += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
          pattern += ']';
        } else {
          pattern += c;
        }
      }
      gtk_file_filter_add_pattern(filter, pattern.c_str());
    }
    // The chooser takes over the new filter's floating reference, so nothing is released here.
    gtk_file_chooser_add_filter(chooser, filter);
  }
}

// Shows the chooser without blocking and calls done once with the paths, or with no value if the
// user did not accept. It takes over the caller's reference to native: the response handler
// releases the dialog and the heap copy of done. The template lets a lambda without captures, as a
// C callback needs, still know the type of done.
template <typename Done>
void run_file_chooser(GtkFileChooserNative* native, Done done) {
  auto* heap = new Done(std::move(done));
  g_signal_connect(
      native, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer p) {
        auto* cb = static_cast<Done*>(p);
        std::vector<std::string> paths;
        if (response == GTK_RESPONSE_ACCEPT) {
          GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d));
          for (GSList* it = files; it; it = it->next) {
            paths.emplace_back(static_cast<char*>(it->data));
          }
          g_slist_free_full(files, g_free);
        }
        (*cb)(response == GTK_RESPONSE_ACCEPT ? std::optional<std::vector<std::string>>(paths)
                                              : std::nullopt);
        delete cb;
        g_object_unref(d);
      }),
      heap);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
}

}  // namespace

// ---- GtkShell -------------------------------------------------------------------------------

GtkShell::GtkShell(GtkShellOptions options) : impl_(std::make_unique<Impl>()) {
  impl_->options = std::move(options);
  impl_->self = this;
}

// The notifier goes first, while libnotify is still initialized.
GtkShell::~GtkShell() {
  impl_->notifier.reset();
  if (notify_is_initted()) notify_uninit();
}

// Initializes libnotify before the notifier is made. Until this has been called, notify() does
// nothing.
void GtkShell::register_notifications() {
  notify_init(app_config::kIdentifier);
  // A click on a notification brings the window back.
  impl_->notifier = std::make_unique<Notifier>([this] { present_main_window(); });
}

// Builds the context, the bridge, the view and the window in that order, because each is handed to
// the next. Signals are connected before the first page is loaded, so that the first navigation
// and the first message already meet their handlers.
void GtkShell::create_main_window(const AppHandle& app) {
  Impl* impl = impl_.get();
  impl->app = &app;

  // Ephemeral: the web view keeps no data on disk.
  impl->context = webkit_web_context_new_ephemeral();
  webkit_web_context_register_uri_scheme(impl->context, "qjv", serve_asset, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(impl->context);
  // Lets our pages count as a secure context, and the next call lets the scheme take part in
  // cross-origin requests.
  webkit_security_manager_register_uri_scheme_as_secure(security, "qjv");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "qjv");
  if (impl->options.automation) {
    webkit_web_context_set_automation_allowed(impl->context, TRUE);
    g_signal_connect(impl->context, "automation-started", G_CALLBACK(on_automation_started), impl);
  }

  impl->content = webkit_user_content_manager_new();
  const std::string script = bridge_script(impl->options.invoke_key);
  // Restricts the injected script, which contains the invoke key, to our own pages. Together with
  // the top-frame flag this keeps it out of embedded frames; injection at document start makes the
  // bridge available before the page's own scripts run.
  const gchar* allow[] = {"qjv://app/*", nullptr};
  WebKitUserScript* user_script =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(impl->content, user_script);
  webkit_user_script_unref(user_script);
  const std::string handler(kBridgeHandler);
  webkit_user_content_manager_register_script_message_handler_with_reply(impl->content,
                                                                         handler.c_str(), nullptr);
  // The signal detail after the double colon must be the registered handler name, or the messages
  // would not reach on_script_message.
  const std::string signal = "script-message-with-reply-received::" + handler;
  g_signal_connect(impl->content, signal.c_str(), G_CALLBACK(on_script_message), impl);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);

  // Made with g_object_new because the context, the content manager and the automation flag can be
  // set only at construction.
  impl->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", impl->context,
                                            "user-content-manager", impl->content, "settings",
                                            settings, "is-controlled-by-automation",
                                            impl->options.automation ? TRUE : FALSE, nullptr));
  g_object_unref(settings);
  g_signal_connect(impl->view, "decide-policy", G_CALLBACK(on_decide_policy), impl);
  g_signal_connect(impl->view, "create", G_CALLBACK(on_create), impl);
  g_signal_connect(impl->view, "script-dialog", G_CALLBACK(on_script_dialog), impl);
  g_signal_connect(impl->view, "close",
                   G_CALLBACK(+[](WebKitWebView*, gpointer p) { static_cast<Impl*>(p)->quit(0); }),
                   impl);
  if (impl->trace_startup) {
    g_signal_connect(impl->view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  }
  g_signal_connect(impl->view, "drag-motion", G_CALLBACK(on_drag_motion), impl);
  g_signal_connect(impl->view, "drag-leave", G_CALLBACK(on_drag_leave), impl);
  g_signal_connect(impl->view, "drag-drop", G_CALLBACK(on_drag_drop), impl);
  g_signal_connect(impl->view, "drag-data-received", G_CALLBACK(on_drag_data_received), impl);

  impl->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_widget_set_name(impl->window, app_config::kMainWindowLabel);
  gtk_window_set_title(GTK_WINDOW(impl->window), app_config::kProductName);
  if (GdkPixbuf* icon = app_icon()) {
    // The default icon also marks the file and message dialogs as this application's.
    gtk_window_set_default_icon(icon);
    gtk_window_set_icon(GTK_WINDOW(impl->window), icon);
    g_object_unref(icon);
  }
  gtk_window_set_default_size(GTK_WINDOW(impl->window), app_config::kWindowWidth,
                              app_config::kWindowHeight);
  GdkGeometry hints{};
  hints.min_width = app_config::kWindowMinWidth;
  hints.min_height = app_config::kWindowMinHeight;
  gtk_window_set_geometry_hints(GTK_WINDOW(impl->window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_container_add(GTK_CONTAINER(impl->window), GTK_WIDGET(impl->view));
  g_signal_connect(impl->window, "destroy",
                   G_CALLBACK(+[](GtkWidget*, gpointer p) { static_cast<Impl*>(p)->quit(0); }),
                   impl);

  const std::string first = std::string(kAppOrigin) + "/" + app_config::kMainPage;
  // Goes through on_decide_policy like any other navigation, so the first page must lie under
  // kAppOrigin.
  webkit_web_view_load_uri(impl->view, first.c_str());
  gtk_widget_show_all(impl->window);
  // Keys reach the page without a click into it first.
  gtk_widget_grab_focus(GTK_WIDGET(impl->view));
}

// Blocks until quit() is called and returns the code given to its first call.
int GtkShell::run() {
  gtk_main();
  return impl_->exit_code;
}

// May be called from any thread. The script text is built on the caller's, so the payload need not
// outlive the call. Events that come up before the view exists or after quitting has begun are
// dropped, not kept for later.
void GtkShell::emit_event(const std::string& name, const nlohmann::json& payload) {
  std::string js = event_script(name, payload);
  Impl* impl = impl_.get();
  run_on_main_thread([impl, js = std::move(js)] {
    if (!impl->view || impl->quitting) return;
    webkit_web_view_evaluate_javascript(impl->view, js.c_str(), -1, nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
  });
}

void GtkShell::notify(const std::string& title, const std::string& body) {
  if (impl_->notifier) impl_->notifier->post(title, body);
}

Status<> GtkShell::open_url(const std::string& url) {
  GError* err = nullptr;
  // GIO starts the default handler directly (argv from its desktop entry), never through a shell.
  if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &err)) {
    std::string msg = err ? err->message : "cannot open";
    if (err) g_error_free(err);
    return fail(msg);
  }
  return ok();
}

// Returns before the user has chosen; done gets the result on the main thread. The options are
// copied into the closure because it may run after the caller's object is gone.
void GtkShell::open_dialog(const OpenDialogOptions& options,
                           std::function<void(std::optional<std::vector<std::string>>)> done) {
  Impl* impl = impl_.get();
  run_on_main_thread([impl, options, done = std::move(done)]() mutable {
    if (auto answer = automation_dialog_answer(*impl)) {
      std::vector<std::string> paths;
      if (answer->is_string()) paths.push_back(answer->get<std::string>());
      // Entries that are not strings are dropped: ["/a", 5, "/b"] gives two paths. An answer such
      // as true gives an empty list, not a cancelled dialog.
      if (answer->is_array()) {
        for (const auto& p : *answer) {
          if (p.is_string()) paths.push_back(p.get<std::string>());
        }
      }
      done(answer->is_null() ? std::nullopt
                             : std::optional<std::vector<std::string>>(std::move(paths)));
      return;
    }
    GtkFileChooserNative* native = gtk_file_chooser_native_new(
        options.title.empty() ? nullptr : options.title.c_str(), GTK_WINDOW(impl->window),
        options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN,
        nullptr, nullptr);
    auto* chooser = GTK_FILE_CHOOSER(native);
    gtk_file_chooser_set_select_multiple(chooser, options.multiple);
    if (!options.default_path.empty()) {
      gtk_file_chooser_set_current_folder(chooser, options.default_path.c_str());
    }
    add_filters(chooser, options.filters);
    run_file_chooser(native, std::move(done));
  });
}

// Like open_dialog, but with a single path. Only a string from the automation file counts as a
// choice; anything else is a cancel.
void GtkShell::save_dialog(const SaveDialogOptions& options,
                           std::function<void(std::optional<std::string>)> done) {
  Impl* impl = impl_.get();
  run_on_main_thread([impl, options, done = std::move(done)]() mutable {
    if (auto answer = automation_dialog_answer(*impl)) {
      done(answer->is_string() ? std::optional<std::string>(answer->get<std::string>())
                               : std::nullopt);
      return;
    }
    GtkFileChooserNative* native = gtk_file_chooser_native_new(
        options.title.empty() ? nullptr : options.title.c_str(), GTK_WINDOW(impl->window),
        GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
    auto* chooser = GTK_FILE_CHOOSER(native);
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    if (!options.default_path.empty()) {
      // An existing folder only sets where the dialog starts. Otherwise the last part is the
      // suggested name: "/home/u/out.txt" starts in /home/u, if that exists, with out.txt filled
      // in, and a bare "out.txt" sets only the name. The error_code overloads make an unreadable
      // path count as no folder instead of throwing.
      fs::path p(options.default_path);
      std::error_code ec;
      if (fs::is_directory(p, ec)) {
        gtk_file_chooser_set_current_folder(chooser, p.c_str());
      } else {
        if (p.has_parent_path() && fs::is_directory(p.parent_path(), ec)) {
          gtk_file_chooser_set_current_folder(chooser, p.parent_path().c_str());
        }
        gtk_file_chooser_set_current_name(chooser, p.filename().c_str());
      }
    }
    add_filters(chooser, options.filters);
    // Adapts the chooser's list to one optional path.
    run_file_chooser(native, [done = std::move(done)](auto paths) {
      done(paths && !paths->empty() ? std::optional<std::string>(paths->front()) : std::nullopt);
    });
  });
}

// Shows a message box and reports true only for OK; Cancel and closing the box both give false.
void GtkShell::message_dialog(const MessageDialogOptions& options, std::function<void(bool)> done) {
  Impl* impl = impl_.get();
  run_on_main_thread([impl, options, done = std::move(done)]() mutable {
    // Nothing can press a button of a real message box under the test display.
    if (auto answer = automation_dialog_answer(*impl)) {
      done(answer->is_boolean() && answer->get<bool>());
      return;
    }
    // An explicit error or warning kind wins over the question icon, so a warning with ok_cancel
    // set shows the warning icon with OK and Cancel buttons.
    const GtkMessageType type = options.kind == MessageKind::Error     ? GTK_MESSAGE_ERROR
                                : options.kind == MessageKind::Warning ? GTK_MESSAGE_WARNING
                                : options.ok_cancel                    ? GTK_MESSAGE_QUESTION
                                                                       : GTK_MESSAGE_INFO;
    // The text is passed through "%s" so that a percent sign in it is not read as a format.
    GtkWidget* box = gtk_message_dialog_new(
        GTK_WINDOW(impl->window), GTK_DIALOG_MODAL, type,
        options.ok_cancel ? GTK_BUTTONS_OK_CANCEL : GTK_BUTTONS_OK, "%s", options.message.c_str());
    gtk_window_set_title(GTK_WINDOW(box),
                         options.title.empty() ? app_config::kProductName : options.title.c_str());
    // The box is answered after this closure has ended, so the callback lives on the heap until
    // the response handler has used it.
    auto* heap = new std::function<void(bool)>(std::move(done));
    g_signal_connect(box, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer p) {
                       auto* cb = static_cast<std::function<void(bool)>*>(p);
                       (*cb)(response == GTK_RESPONSE_OK);
                       delete cb;
                       gtk_widget_destroy(GTK_WIDGET(d));
                     }),
                     heap);
    gtk_widget_show(box);
  });
}

// Brings the window back whether it is minimized, hidden or just behind others. It may be called
// from any thread and does nothing before the window exists or once quitting has begun.
void GtkShell::present_main_window() {
  Impl* impl = impl_.get();
  run_on_main_thread([impl] {
    if (!impl->window || impl->quitting) return;
    gtk_window_deiconify(GTK_WINDOW(impl->window));
    gtk_widget_show(impl->window);
    gtk_window_present(GTK_WINDOW(impl->window));
  });
}

void GtkShell::exit(int code) {
  Impl* impl = impl_.get();
  run_on_main_thread([impl, code] { impl->quit(code); });
}

// Starts a second process with the same arguments and then ends this one's main loop.
void GtkShell::restart() {
  Impl* impl = impl_.get();
  run_on_main_thread([impl] {
    std::vector<char*> argv;
    std::string self = "/proc/self/exe";
    std::error_code ec;
    // Resolves the link to the program's real path. If that fails, the link itself is used; either
    // way it is a full path, which matters because G_SPAWN_DEFAULT does not search PATH.
    auto exe = fs::read_symlink(self, ec);
    std::string exe_path = ec ? self : exe.string();
    argv.push_back(exe_path.data());
    // The first argument is replaced by the resolved path and the rest are kept: {"qjv", "--x"}
    // becomes the path, "--x" and the closing null. The pointers refer to exe_path and the stored
    // options, so neither may change before the spawn.
    for (std::size_t i = 1; i < impl->options.argv.size(); ++i) {
      argv.push_back(impl->options.argv[i].data());
    }
    argv.push_back(nullptr);
    // Works on a copy of the environment, so only the new process sees the marker.
    // g_environ_setenv takes over the list it is given and returns the one to free.
    gchar** env = g_environ_setenv(g_get_environ(), kRestartedEnv, "1", TRUE);
    GError* err = nullptr;
    const gboolean spawned =
        g_spawn_async(nullptr, argv.data(), env, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, &err);
    g_strfreev(env);
    if (!spawned) {
      std::fprintf(stderr, "restart failed: %s\n", err ? err->message : "unknown error");
      if (err) g_error_free(err);
    }
    impl->quit(0);
  });
}

}  // namespace qjv
