// GTK 3 + WebKitGTK implementation of the host: window, webview, asset
// scheme, page bridge and native dialogs.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "bridge_script.h"
#include "host.h"
#include "identity.h"
#include "network_watch.h"

namespace tessary {
namespace {

namespace id = identity;

struct Host {
  const AssetTable* assets = nullptr;
  const CommandTable* commands = nullptr;
  WebKitWebContext* context = nullptr;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  bool view_handed_to_automation = false;
};

bool is_app_uri(const char* uri) {
  static const std::string origin = std::string(id::kScheme) + "://" + id::kHost + "/";
  return uri && std::strncmp(uri, origin.c_str(), origin.size()) == 0;
}

// --- Asset scheme -----------------------------------------------------------

void serve_asset(WebKitURISchemeRequest* request, gpointer data) {
  const auto* host = static_cast<const Host*>(data);
  const char* path = webkit_uri_scheme_request_get_path(request);
  const AssetEntry* entry = host->assets->resolve(path ? path : "");
  std::optional<std::string> body = entry ? decompress(*entry) : std::nullopt;
  if (!body) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "asset not available");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  auto* owned = new std::string(std::move(*body));
  GBytes* bytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                             [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  const std::string type(content_type_for(entry->path));
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(headers, "Content-Type", type.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// --- Page bridge ------------------------------------------------------------

// One hostInvoke call in flight; the command runs on GLib's thread pool and
// the reply is sent from the main thread.
struct BridgeCall {
  const CommandTable* commands;
  std::string message;
  WebKitScriptMessageReply* reply;
  JSCContext* context;
  CommandResult result;

  ~BridgeCall() {
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  }
};

void run_bridge_call(GTask* task, gpointer, gpointer data, GCancellable*) {
  auto* call = static_cast<BridgeCall*>(data);
  call->result = call->commands->dispatch(call->message);
  g_task_return_boolean(task, TRUE);
}

void finish_bridge_call(GObject*, GAsyncResult* result, gpointer) {
  auto* call = static_cast<BridgeCall*>(g_task_get_task_data(G_TASK(result)));
  if (call->result.ok) {
    JSCValue* value = jsc_value_new_string(call->context, call->result.value.c_str());
    webkit_script_message_reply_return_value(call->reply, value);
    g_object_unref(value);
  } else {
    webkit_script_message_reply_return_error_message(call->reply, call->result.value.c_str());
  }
}

gboolean on_bridge_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                           gpointer data) {
  auto* host = static_cast<Host*>(data);
  if (!is_app_uri(webkit_web_view_get_uri(host->view))) {
    webkit_script_message_reply_return_error_message(reply, "host commands are not available to this page");
    return TRUE;
  }
  if (!jsc_value_is_string(value)) {
    webkit_script_message_reply_return_error_message(reply, "invalid host call: expected {command, args}");
    return TRUE;
  }
  char* text = jsc_value_to_string(value);
  auto* call = new BridgeCall{host->commands, text ? text : "", webkit_script_message_reply_ref(reply),
                              JSC_CONTEXT(g_object_ref(jsc_value_get_context(value))), {}};
  g_free(text);
  GTask* task = g_task_new(nullptr, nullptr, finish_bridge_call, nullptr);
  g_task_set_task_data(task, call, [](gpointer p) { delete static_cast<BridgeCall*>(p); });
  g_task_run_in_thread(task, run_bridge_call);
  g_object_unref(task);
  return TRUE;
}

// --- Native dialogs ---------------------------------------------------------

struct PendingDialog {
  WebKitScriptDialog* dialog;
  bool answered = false;
};

void answer_dialog(PendingDialog* pending, bool yes) {
  if (pending->answered) return;
  pending->answered = true;
  if (webkit_script_dialog_get_dialog_type(pending->dialog) == WEBKIT_SCRIPT_DIALOG_CONFIRM)
    webkit_script_dialog_confirm_set_confirmed(pending->dialog, yes);
  webkit_script_dialog_close(pending->dialog);
}

void on_dialog_response(GtkDialog* box, gint response, gpointer data) {
  answer_dialog(static_cast<PendingDialog*>(data), response == GTK_RESPONSE_OK);
  gtk_widget_destroy(GTK_WIDGET(box));
}

// Destroyed without an answer (its window went away): Cancel.
void on_dialog_destroy(GtkWidget*, gpointer data) {
  auto* pending = static_cast<PendingDialog*>(data);
  answer_dialog(pending, false);
  webkit_script_dialog_unref(pending->dialog);
  delete pending;
}

gboolean on_script_dialog(WebKitWebView* view, WebKitScriptDialog* dialog, gpointer) {
  WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(dialog);
  if (type != WEBKIT_SCRIPT_DIALOG_ALERT && type != WEBKIT_SCRIPT_DIALOG_CONFIRM) return FALSE;
  bool confirm = type == WEBKIT_SCRIPT_DIALOG_CONFIRM;
  GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(view));
  GtkWidget* box = gtk_message_dialog_new(GTK_IS_WINDOW(toplevel) ? GTK_WINDOW(toplevel) : nullptr,
                                          GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                          confirm ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO,
                                          confirm ? GTK_BUTTONS_OK_CANCEL : GTK_BUTTONS_OK, "%s",
                                          webkit_script_dialog_get_message(dialog));
  gtk_window_set_title(GTK_WINDOW(box), id::kProductName);
  gtk_dialog_set_default_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
  auto* pending = new PendingDialog{webkit_script_dialog_ref(dialog)};
  g_signal_connect(box, "response", G_CALLBACK(on_dialog_response), pending);
  g_signal_connect(box, "destroy", G_CALLBACK(on_dialog_destroy), pending);
  gtk_widget_show(box);
  return TRUE;
}

// --- Navigation -------------------------------------------------------------

// Links to other sites open in the user's browser, so the window always
// shows the app.
bool open_externally(Host* host, const char* uri) {
  const char* scheme = g_uri_peek_scheme(uri);
  bool external = scheme && (std::strcmp(scheme, "http") == 0 || std::strcmp(scheme, "https") == 0 ||
                             std::strcmp(scheme, "mailto") == 0);
  if (external) gtk_show_uri_on_window(GTK_WINDOW(host->window), uri, GDK_CURRENT_TIME, nullptr);
  return external;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  if (webkit_navigation_action_get_navigation_type(action) != WEBKIT_NAVIGATION_TYPE_LINK_CLICKED) return FALSE;
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (!uri || !open_externally(static_cast<Host*>(data), uri)) return FALSE;
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// A page asking for a new window: app pages load in the one window, others
// go to the browser.
GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer data) {
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (uri && !open_externally(static_cast<Host*>(data), uri) && is_app_uri(uri)) webkit_web_view_load_uri(view, uri);
  return nullptr;
}

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer) {
  if (reason != WEBKIT_WEB_PROCESS_TERMINATED_BY_API) webkit_web_view_reload(view);
}

// --- Window -----------------------------------------------------------------

gboolean on_quit_accelerator(GtkAccelGroup*, GObject*, guint, GdkModifierType, gpointer data) {
  gtk_window_close(GTK_WINDOW(data));
  return TRUE;
}

// WebKitGTK binds copy, cut, paste and select all itself; undo and redo
// come from the host, like an Edit menu's.
gboolean on_undo_accelerator(GtkAccelGroup*, GObject*, guint, GdkModifierType, gpointer data) {
  webkit_web_view_execute_editing_command(WEBKIT_WEB_VIEW(data), WEBKIT_EDITING_COMMAND_UNDO);
  return TRUE;
}

gboolean on_redo_accelerator(GtkAccelGroup*, GObject*, guint, GdkModifierType, gpointer data) {
  webkit_web_view_execute_editing_command(WEBKIT_WEB_VIEW(data), WEBKIT_EDITING_COMMAND_REDO);
  return TRUE;
}

// Keys go to the page first and reach the accelerators only when the page
// leaves them unhandled (WebKit hands such keys back to the window).
gboolean on_window_key_press(GtkWidget* widget, GdkEventKey* event, gpointer) {
  GtkWindow* window = GTK_WINDOW(widget);
  if (gtk_window_propagate_key_event(window, event)) return TRUE;
  gtk_window_activate_key(window, event);
  return TRUE;
}

// SIGTERM, SIGINT, SIGHUP (logout, kill): close the window as Ctrl+Q does so
// WebKit finishes its writes.
gboolean on_stop_signal(gpointer data) {
  auto* host = static_cast<Host*>(data);
  if (host->window) gtk_window_close(GTK_WINDOW(host->window));
  return G_SOURCE_CONTINUE;
}

void on_window_destroy(GtkWidget*, gpointer data) {
  static_cast<Host*>(data)->window = nullptr;
  gtk_main_quit();
}

void on_view_close(WebKitWebView*, gpointer data) {
  auto* host = static_cast<Host*>(data);
  if (host->window) gtk_widget_destroy(host->window);
}

void create_main_window(Host* host, bool automation) {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  WebKitUserScript* script =
      webkit_user_script_new(kBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  g_signal_connect(content, (std::string("script-message-with-reply-received::") + kBridgeHandlerName).c_str(),
                   G_CALLBACK(on_bridge_message), host);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kBridgeHandlerName, nullptr);

  // Painting without GPU compositing: the page is light to draw, and
  // composited painting left the page blank on displays without direct GPU
  // access (Xvfb and similar virtual or remote displays).
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  host->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", host->context, "settings", settings,
                                            "user-content-manager", content, "is-controlled-by-automation",
                                            automation, nullptr));
  g_object_unref(settings);
  g_object_unref(content);
  gtk_widget_set_size_request(GTK_WIDGET(host->view), id::kMinWindowWidth, id::kMinWindowHeight);
  g_signal_connect(host->view, "script-dialog", G_CALLBACK(on_script_dialog), host);
  g_signal_connect(host->view, "decide-policy", G_CALLBACK(on_decide_policy), host);
  g_signal_connect(host->view, "create", G_CALLBACK(on_create), host);
  g_signal_connect(host->view, "close", G_CALLBACK(on_view_close), host);
  g_signal_connect(host->view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), host);
  watch_network_process(host->view);

  host->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(host->window);
  gtk_widget_set_name(host->window, id::kMainWindowLabel);
  gtk_window_set_title(window, id::kProductName);
  gtk_window_set_default_size(window, id::kWindowWidth, id::kWindowHeight);
  gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  gtk_window_set_resizable(window, TRUE);

  GtkAccelGroup* accelerators = gtk_accel_group_new();
  gtk_accel_group_connect(accelerators, GDK_KEY_q, GDK_CONTROL_MASK, GTK_ACCEL_VISIBLE,
                          g_cclosure_new(G_CALLBACK(on_quit_accelerator), window, nullptr));
  gtk_accel_group_connect(accelerators, GDK_KEY_z, GDK_CONTROL_MASK, GTK_ACCEL_VISIBLE,
                          g_cclosure_new(G_CALLBACK(on_undo_accelerator), host->view, nullptr));
  gtk_accel_group_connect(accelerators, GDK_KEY_z, GdkModifierType(GDK_CONTROL_MASK | GDK_SHIFT_MASK),
                          GTK_ACCEL_VISIBLE, g_cclosure_new(G_CALLBACK(on_redo_accelerator), host->view, nullptr));
  gtk_accel_group_connect(accelerators, GDK_KEY_y, GDK_CONTROL_MASK, GTK_ACCEL_VISIBLE,
                          g_cclosure_new(G_CALLBACK(on_redo_accelerator), host->view, nullptr));
  gtk_window_add_accel_group(window, accelerators);
  g_object_unref(accelerators);

  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(host->view));
  g_signal_connect(window, "key-press-event", G_CALLBACK(on_window_key_press), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(on_window_destroy), host);
  webkit_web_view_load_uri(host->view, id::kStartUrl);
  gtk_widget_show_all(host->window);
  gtk_widget_grab_focus(GTK_WIDGET(host->view));
}

#ifdef TESSARY_AUTOMATION
// Test build: WebKitWebDriver drives the main window.
WebKitWebView* on_automation_create_web_view(WebKitAutomationSession*, gpointer data) {
  auto* host = static_cast<Host*>(data);
  if (host->view_handed_to_automation) return nullptr;
  host->view_handed_to_automation = true;
  return host->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, id::kProductName);
  webkit_application_info_set_version(info, id::kVersionMajor, id::kVersionMinor, id::kVersionPatch);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_web_view), data);
}
constexpr bool kAutomation = true;
#else
constexpr bool kAutomation = false;
#endif

std::string app_directory(const char* base) {
  char* path = g_build_filename(base, id::kAppId, nullptr);
  std::string result(path);
  g_free(path);
  return result;
}

}  // namespace

int run_host(const AssetTable& assets, const CommandTable& commands) {
  g_set_prgname(id::kAppId);
  g_set_application_name(id::kProductName);
  if (!gtk_init_check(nullptr, nullptr)) throw StartupError("cannot open the display (GTK could not be initialised)");

  const char* data_home = g_get_user_data_dir();
  if (!data_home || !*data_home) throw StartupError("no application data directory");
  const std::string data_dir = app_directory(data_home);
  const std::string cache_dir = app_directory(g_get_user_cache_dir());
  // Failure is not fatal: WebKit then keeps no data, as the page will notice.
  if (g_mkdir_with_parents(data_dir.c_str(), 0777) != 0)
    g_printerr("%s: cannot create %s: %s\n", id::kProductName, data_dir.c_str(), g_strerror(errno));

  Host host;
  host.assets = &assets;
  host.commands = &commands;

  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
  // Tracking prevention must never purge the app's own storage.
  webkit_website_data_manager_set_itp_enabled(data, FALSE);
  host.context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  webkit_web_context_set_cache_model(host.context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(host.context, id::kScheme, serve_asset, &host, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(host.context);
  webkit_security_manager_register_uri_scheme_as_secure(security, id::kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, id::kScheme);
#ifdef TESSARY_AUTOMATION
  webkit_web_context_set_automation_allowed(host.context, TRUE);
  g_signal_connect(host.context, "automation-started", G_CALLBACK(on_automation_started), &host);
#endif

  create_main_window(&host, kAutomation);
  guint signal_sources[] = {g_unix_signal_add(SIGTERM, on_stop_signal, &host),
                            g_unix_signal_add(SIGINT, on_stop_signal, &host),
                            g_unix_signal_add(SIGHUP, on_stop_signal, &host)};
  gtk_main();
  for (guint source : signal_sources) g_source_remove(source);

  g_object_unref(host.context);
  return 0;
}

}  // namespace tessary
