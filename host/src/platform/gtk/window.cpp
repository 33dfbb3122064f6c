// The main window: its web view and the page's signals, navigation, keyboard
// accelerators and zoom.
#include "gtk_host.h"

#include <cstring>
#include <initializer_list>
#include <string>

#include "bridge_script.h"
#include "identity.h"
#include "network_watch.h"
#include "page_origin.h"

namespace tessary::gtk {

namespace id = identity;

namespace {

// --- Navigation -------------------------------------------------------------

// Links to other sites open in the user's browser, so the window always
// shows the app.
bool open_externally(Host* host, const char* uri) {
  if (is_app_uri(uri)) return false;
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

// Page zoom, as desktop browsers step it: Ctrl+plus and Ctrl+minus move one
// step, Ctrl+0 goes back to 100%.
constexpr double kZoomSteps[] = {0.5, 0.67, 0.75, 0.8, 0.9, 1.0, 1.1, 1.25, 1.5, 1.75, 2.0, 2.5, 3.0};

void step_zoom(WebKitWebView* view, int direction) {
  const double current = webkit_web_view_get_zoom_level(view);
  double next = current;
  if (direction > 0) {
    for (double step : kZoomSteps)
      if (step > current + 0.001) {
        next = step;
        break;
      }
  } else {
    for (double step : kZoomSteps)
      if (step < current - 0.001) next = step;
  }
  webkit_web_view_set_zoom_level(view, next);
}

gboolean on_zoom_in_accelerator(GtkAccelGroup*, GObject*, guint, GdkModifierType, gpointer data) {
  step_zoom(WEBKIT_WEB_VIEW(data), 1);
  return TRUE;
}

gboolean on_zoom_out_accelerator(GtkAccelGroup*, GObject*, guint, GdkModifierType, gpointer data) {
  step_zoom(WEBKIT_WEB_VIEW(data), -1);
  return TRUE;
}

gboolean on_zoom_reset_accelerator(GtkAccelGroup*, GObject*, guint, GdkModifierType, gpointer data) {
  webkit_web_view_set_zoom_level(WEBKIT_WEB_VIEW(data), 1.0);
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

// The application ends with its last window, unless a notification is
// still waiting for her; a restart or a stop signal ends it regardless.
void on_window_destroy(GtkWidget*, gpointer data) {
  auto* host = static_cast<Host*>(data);
  host->window = nullptr;
  host->view = nullptr;
  g_application_release(G_APPLICATION(host->app));
  if (host->restart_requested || host->stopping) g_application_quit(G_APPLICATION(host->app));
}

void on_view_close(WebKitWebView*, gpointer data) {
  auto* host = static_cast<Host*>(data);
  if (host->window) gtk_widget_destroy(host->window);
}

void add_accelerator(GtkAccelGroup* group, guint key, GdkModifierType modifiers, GCallback callback, gpointer data) {
  gtk_accel_group_connect(group, key, modifiers, GTK_ACCEL_VISIBLE, g_cclosure_new(callback, data, nullptr));
}

// Ctrl+Q, undo and redo, and zoom.
void add_accelerators(GtkWindow* window, WebKitWebView* view) {
  auto accelerators = gtk::adopt(gtk_accel_group_new());
  const auto ctrl = GDK_CONTROL_MASK;
  const auto ctrl_shift = GdkModifierType(GDK_CONTROL_MASK | GDK_SHIFT_MASK);
  add_accelerator(accelerators.get(), GDK_KEY_q, ctrl, G_CALLBACK(on_quit_accelerator), window);
  add_accelerator(accelerators.get(), GDK_KEY_z, ctrl, G_CALLBACK(on_undo_accelerator), view);
  add_accelerator(accelerators.get(), GDK_KEY_z, ctrl_shift, G_CALLBACK(on_redo_accelerator), view);
  add_accelerator(accelerators.get(), GDK_KEY_y, ctrl, G_CALLBACK(on_redo_accelerator), view);
  for (guint key : {GDK_KEY_plus, GDK_KEY_equal, GDK_KEY_KP_Add})
    add_accelerator(accelerators.get(), key, ctrl, G_CALLBACK(on_zoom_in_accelerator), view);
  for (guint key : {GDK_KEY_minus, GDK_KEY_KP_Subtract})
    add_accelerator(accelerators.get(), key, ctrl, G_CALLBACK(on_zoom_out_accelerator), view);
  for (guint key : {GDK_KEY_0, GDK_KEY_KP_0})
    add_accelerator(accelerators.get(), key, ctrl, G_CALLBACK(on_zoom_reset_accelerator), view);
  gtk_window_add_accel_group(window, accelerators.get());
}

}  // namespace

// SIGTERM, SIGINT, SIGHUP (logout, kill): close the window as Ctrl+Q does so
// WebKit finishes its writes.
gboolean on_stop_signal(gpointer data) {
  auto* host = static_cast<Host*>(data);
  host->stopping = true;
  if (host->window)
    gtk_window_close(GTK_WINDOW(host->window));
  else
    g_application_quit(G_APPLICATION(host->app));
  return G_SOURCE_CONTINUE;
}

void create_main_window(Host* host, bool automation) {
  auto content = gtk::adopt(webkit_user_content_manager_new());
  const std::string bridge = bridge_script(page_origin().protocol, page_origin().host);
  gtk::UserScriptPtr script(webkit_user_script_new(bridge.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
  webkit_user_content_manager_add_script(content.get(), script.get());
  for (const std::string& source : host->setup.page_scripts) {
    gtk::UserScriptPtr page_script(webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                          WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr,
                                                          nullptr));
    webkit_user_content_manager_add_script(content.get(), page_script.get());
  }
  g_signal_connect(content.get(), (std::string("script-message-with-reply-received::") + kBridgeHandlerName).c_str(),
                   G_CALLBACK(on_bridge_message), host);
  webkit_user_content_manager_register_script_message_handler_with_reply(content.get(), kBridgeHandlerName, nullptr);

  // Painting without GPU compositing: the page is light to draw, and
  // composited painting left the page blank on displays without direct GPU
  // access (Xvfb and similar virtual or remote displays).
  auto settings = gtk::adopt(webkit_settings_new());
  webkit_settings_set_hardware_acceleration_policy(settings.get(), WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  host->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", host->context.get(), "settings",
                                            settings.get(), "user-content-manager", content.get(),
                                            "is-controlled-by-automation", automation, nullptr));
  gtk_widget_set_size_request(GTK_WIDGET(host->view), id::kMinWindowWidth, id::kMinWindowHeight);
  g_signal_connect(host->view, "script-dialog", G_CALLBACK(on_script_dialog), host);
  g_signal_connect(host->view, "decide-policy", G_CALLBACK(on_decide_policy), host);
  g_signal_connect(host->view, "create", G_CALLBACK(on_create), host);
  g_signal_connect(host->view, "close", G_CALLBACK(on_view_close), host);
  g_signal_connect(host->view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), host);
  g_signal_connect(host->view, "run-file-chooser", G_CALLBACK(on_run_file_chooser), host);
  g_signal_connect(host->view, "print", G_CALLBACK(on_print), host);
  watch_network_process(host->view, host->setup.sheet_draft.get());

  host->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(host->window);
  // The window holds the application: it runs while the window is open.
  g_application_hold(G_APPLICATION(host->app));
  gtk_widget_set_name(host->window, id::kMainWindowLabel);
  gtk_window_set_title(window, id::kProductName);
  gtk_window_set_default_size(window, id::kWindowWidth, id::kWindowHeight);
  gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  gtk_window_set_resizable(window, TRUE);

  add_accelerators(window, host->view);

  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(host->view));
  g_signal_connect(window, "key-press-event", G_CALLBACK(on_window_key_press), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(on_window_destroy), host);
  webkit_web_view_load_uri(host->view, page_origin().start_url().c_str());
  gtk_widget_show_all(host->window);
  gtk_widget_grab_focus(GTK_WIDGET(host->view));
}

}  // namespace tessary::gtk
