// GTK 3 + WebKitGTK implementation of the host: start-up, the web context
// and its asset scheme, the event loop, background tasks and restart. The
// window, the page bridge, dialogs, downloads and printing are in the other
// files of this folder (see gtk_host.h).
#include <glib-unix.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "gtk_host.h"
#include "identity.h"
#include "page_origin.h"

namespace tessary {
namespace gtk {

namespace id = identity;

bool is_app_uri(const char* uri) {
  static const std::string origin = page_origin().start_url();
  return uri && std::strncmp(uri, origin.c_str(), origin.size()) == 0;
}

namespace {

// --- Asset scheme -----------------------------------------------------------

void serve_asset(WebKitURISchemeRequest* request, gpointer data) {
  const auto* host = static_cast<const Host*>(data);
  const char* path = webkit_uri_scheme_request_get_path(request);
  const AssetEntry* entry = host->assets->resolve(path ? path : "");
  std::optional<std::string> body = entry ? decompress(*entry) : std::nullopt;
  if (!body) {
    gtk::GErrorPtr error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "asset not available"));
    webkit_uri_scheme_request_finish_error(request, error.get());
    return;
  }
  auto* owned = new std::string(std::move(*body));
  gtk::GBytesPtr bytes(g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, owned));
  auto stream = gtk::adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
  auto response =
      gtk::adopt(webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(g_bytes_get_size(bytes.get()))));
  webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
  const std::string type(content_type_for(entry->path));
  webkit_uri_scheme_response_set_content_type(response.get(), type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(headers, "Content-Type", type.c_str());
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

#ifdef TESSARY_AUTOMATION
// Test build: WebKitWebDriver drives the main window.
WebKitWebView* on_automation_create_web_view(WebKitAutomationSession*, gpointer data) {
  auto* host = static_cast<Host*>(data);
  if (host->view_handed_to_automation) return nullptr;
  host->view_handed_to_automation = true;
  return host->view;
}

// A new session replaces the previous one (which ends with its page's web
// process, e.g. when the network watch replaces it) and drives the window again.
void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  static_cast<Host*>(data)->view_handed_to_automation = false;
  gtk::ApplicationInfoPtr info(webkit_application_info_new());
  webkit_application_info_set_name(info.get(), id::kProductName);
  webkit_application_info_set_version(info.get(), id::kVersionMajor, id::kVersionMinor, id::kVersionPatch);
  webkit_automation_session_set_application_info(session, info.get());
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_web_view), data);
}
constexpr bool kAutomation = true;
#else
constexpr bool kAutomation = false;
#endif

std::filesystem::path app_directory(const char* base) { return std::filesystem::path(base) / app_directory_name(); }

GObjectPtr<WebKitWebContext> make_web_context(Host* host, const std::filesystem::path& data_dir) {
  const std::filesystem::path cache_dir = app_directory(g_get_user_cache_dir());
  auto data = gtk::adopt(webkit_website_data_manager_new("base-data-directory", data_dir.c_str(),
                                                         "base-cache-directory", cache_dir.c_str(), nullptr));
  // Tracking prevention must never purge the app's own storage.
  webkit_website_data_manager_set_itp_enabled(data.get(), FALSE);
  auto context = gtk::adopt(webkit_web_context_new_with_website_data_manager(data.get()));
  webkit_web_context_set_cache_model(context.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(context.get(), id::kScheme, serve_asset, host, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context.get());
  webkit_security_manager_register_uri_scheme_as_secure(security, id::kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, id::kScheme);
  g_signal_connect(context.get(), "download-started", G_CALLBACK(on_download_started), host);
#ifdef TESSARY_AUTOMATION
  webkit_web_context_set_automation_allowed(context.get(), TRUE);
  g_signal_connect(context.get(), "automation-started", G_CALLBACK(on_automation_started), host);
#endif
  return context;
}

// The first activation opens the window and starts the background tasks; a
// later one (the program started again, a notification clicked) shows it.
void on_activate(GApplication*, gpointer data) {
  auto* host = static_cast<Host*>(data);
  if (host->window) {
    gtk_window_present(GTK_WINDOW(host->window));
    return;
  }
  create_main_window(host, kAutomation);
  if (host->background_started) return;
  host->background_started = true;
  for (BackgroundTask& task : host->setup.background)
    host->pool.post([handle = host, task = std::move(task)] { task(*handle); });
}

// Started by D-Bus activation, the program waits this long for the call it
// was started for, and ends when that leaves nothing open.
constexpr guint kServiceWaitMs = 10000;

// Runs the application until its last window closes and no notification waits.
void run_application(Host* host, bool service) {
  host->app = gtk_application_new(id::kAppId, service ? G_APPLICATION_IS_SERVICE : G_APPLICATION_DEFAULT_FLAGS);
  if (service) g_application_set_inactivity_timeout(G_APPLICATION(host->app), kServiceWaitMs);
  add_reminder_actions(host);
  g_signal_connect(host->app, "activate", G_CALLBACK(on_activate), host);
  guint signal_sources[] = {g_unix_signal_add(SIGTERM, on_stop_signal, host),
                            g_unix_signal_add(SIGINT, on_stop_signal, host),
                            g_unix_signal_add(SIGHUP, on_stop_signal, host)};
  // Another instance running: it shows its window instead, and this one ends.
  char program[] = "tessary";
  char* argv[] = {program, nullptr};
  g_application_run(G_APPLICATION(host->app), 1, argv);
  for (guint source : signal_sources) g_source_remove(source);
  // Releases the application's bus name before a restart starts the program again.
  g_object_unref(host->app);
  host->app = nullptr;
}

}  // namespace
}  // namespace gtk

HostEnd run_host(const AssetTable& assets, const StartupStep& startup, bool service) {
  using namespace gtk;
  g_set_prgname(id::kAppId);
  g_set_application_name(id::kProductName);
  // Software painting (see create_main_window) through the DMA-BUF renderer
  // costs start-up time and memory for no gain; set before GTK and WebKit
  // start, while this is the only thread.
  g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", TRUE);
  if (!gtk_init_check(nullptr, nullptr)) throw StartupError("cannot open the display (GTK could not be initialised)");

  const char* data_home = g_get_user_data_dir();
  if (!data_home || !*data_home) throw StartupError("no application data directory");
  const std::filesystem::path data_dir = app_directory(data_home);
  // Failure is not fatal: WebKit then keeps no data, as the page will notice.
  if (g_mkdir_with_parents(data_dir.c_str(), 0777) != 0)
    g_printerr("%s: cannot create %s: %s\n", id::kProductName, data_dir.c_str(), g_strerror(errno));

  auto host = std::make_unique<Host>();
  host->assets = &assets;
  const char* documents = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS);
  const std::filesystem::path documents_dir = documents && *documents
                                                  ? std::filesystem::path(documents)
                                                  : std::filesystem::path(g_get_home_dir()) / "Documents";
  host->setup = startup(StartupContext{data_dir, documents_dir, *host});
  host->context = make_web_context(host.get(), data_dir);

  run_application(host.get(), service);
  host->ending = true;

  // Tasks waiting for a dialog get "dismissed"; the rest get a moment to end.
  host->dialogs.close();
  HostEnd end;
  end.restart = host->restart_requested;
  end.restart_program = host->restart_program;
  end.tasks_left_running = !host->pool.shutdown(kTaskGrace);
  host->main_queue.close();
  while (g_idle_remove_by_data(host.get())) {
  }
  host->context.reset();
  // Tasks still running keep using the host; it stays until the process ends.
  if (end.tasks_left_running) (void)host.release();
  return end;
}

}  // namespace tessary
