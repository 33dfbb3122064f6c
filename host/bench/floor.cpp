// The platform's floor for the host benchmark: the least a WebKitGTK 4.1
// program with the host's settings costs. One window, software painting,
// the same cache model and website data manager, one line of text served
// from a custom scheme. Automation is allowed so WebKitWebDriver can read
// the page's paint timing, as it does for the host's automation build.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

#include "gobject_ptr.h"

namespace {

using tessary::gtk::adopt;

constexpr char kPage[] =
    "<!doctype html><html lang=en><meta charset=utf-8><title>Floor</title><p>One line of text.</p></html>";

WebKitWebView* view = nullptr;
bool view_taken = false;

void serve(WebKitURISchemeRequest* request, gpointer) {
  auto stream = adopt(g_memory_input_stream_new_from_data(kPage, sizeof kPage - 1, nullptr));
  webkit_uri_scheme_request_finish(request, stream.get(), sizeof kPage - 1, "text/html");
}

WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer) {
  if (view_taken) return nullptr;
  view_taken = true;
  return view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
  tessary::gtk::ApplicationInfoPtr info(webkit_application_info_new());
  webkit_application_info_set_name(info.get(), "Floor");
  webkit_application_info_set_version(info.get(), 1, 0, 0);
  webkit_automation_session_set_application_info(session, info.get());
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), nullptr);
}

gboolean on_stop_signal(gpointer window) {
  gtk_window_close(GTK_WINDOW(window));
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main() {
  g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", TRUE);
  if (!gtk_init_check(nullptr, nullptr)) return 1;
  const std::string data_dir = std::string(g_get_user_data_dir()) + "/tessary-floor";
  const std::string cache_dir = std::string(g_get_user_cache_dir()) + "/tessary-floor";
  auto data = adopt(webkit_website_data_manager_new("base-data-directory", data_dir.c_str(), "base-cache-directory",
                                                    cache_dir.c_str(), nullptr));
  webkit_website_data_manager_set_itp_enabled(data.get(), FALSE);
  auto context = adopt(webkit_web_context_new_with_website_data_manager(data.get()));
  webkit_web_context_set_cache_model(context.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(context.get(), "floor", serve, nullptr, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context.get()),
                                                        "floor");
  webkit_web_context_set_automation_allowed(context.get(), TRUE);
  g_signal_connect(context.get(), "automation-started", G_CALLBACK(on_automation_started), nullptr);

  auto settings = adopt(webkit_settings_new());
  webkit_settings_set_hardware_acceleration_policy(settings.get(), WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context.get(), "settings", settings.get(),
                                      "is-controlled-by-automation", TRUE, nullptr));
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Floor");
  gtk_window_set_default_size(GTK_WINDOW(window), 1100, 820);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_uri(view, "floor://localhost/");
  gtk_widget_show_all(window);
  g_unix_signal_add(SIGTERM, on_stop_signal, window);
  gtk_main();
  return 0;
}
