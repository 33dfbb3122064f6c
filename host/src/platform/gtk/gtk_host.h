// The GTK host's shared state and the pieces its files hand each other:
// host_gtk.cpp starts the program, window.cpp builds the window, bridge.cpp
// answers the page's host calls, dialogs.cpp shows messages and path
// dialogs, downloads_print.cpp saves, opens and prints files.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "gobject_ptr.h"
#include "host.h"
#include "main_thread.h"
#include "task_pool.h"

namespace tessary::gtk {

// Threads for page commands and background tasks; more calls than this
// wait their turn.
constexpr std::size_t kPoolThreads = 4;
// After the window closes, how long running tasks get to finish.
constexpr std::chrono::milliseconds kTaskGrace{2000};

struct Host final : HostHandle {
  const AssetTable* assets = nullptr;
  MainThreadQueue main_queue{[this] { g_idle_add(run_main_queue, this); }};
  DialogBroker dialogs{main_queue, [this](const DialogRequest& request, DialogReply reply) {
                         present_dialog(request, std::move(reply));
                       }};
  TaskPool pool{kPoolThreads};
  AppSetup setup;
  GObjectPtr<WebKitWebContext> context;
  GtkApplication* app = nullptr;  // lives through run_host
  GtkWidget* window = nullptr;  // owned by GTK's list of toplevels
  WebKitWebView* view = nullptr;  // owned by the window
  bool view_handed_to_automation = false;
  bool restart_requested = false;  // main thread only
  // SIGTERM and the like: the program ends with its window (main thread only).
  bool stopping = false;
  // The background tasks start with the first window.
  bool background_started = false;
  // The reminder's notification, until it is clicked or closed (main thread only).
  bool notification_pending = false;
  guint32 notification_id = 0;
  guint notification_watch = 0;
  std::filesystem::path restart_program;
  // Set once the event loop has ended: tasks waiting for a path dialog give up.
  std::atomic<bool> ending{false};
  const std::thread::id main_thread = std::this_thread::get_id();

  DialogAnswer show_dialog(const DialogRequest& request) override { return dialogs.ask(request); }

  void restart(const std::filesystem::path& program) override {
    main_queue.post([this, program] {
      restart_requested = true;
      restart_program = program;
      if (window)
        gtk_window_close(GTK_WINDOW(window));
      else if (app)
        g_application_quit(G_APPLICATION(app));
    });
  }

  bool run_task(std::function<void()> task) override { return pool.post(std::move(task)); }

  std::optional<std::filesystem::path> choose_path(const backup::PathRequest& request) override;

  void present_dialog(const DialogRequest& request, DialogReply reply);

  static gboolean run_main_queue(gpointer data) {
    static_cast<Host*>(data)->main_queue.run_pending();
    return G_SOURCE_REMOVE;
  }
};

// Whether a URI is one of the app's own pages.
bool is_app_uri(const char* uri);

// bridge.cpp: the page's hostInvoke messages.
gboolean on_bridge_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data);

// dialogs.cpp: the page's alert() and confirm().
gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data);

// downloads_print.cpp
// The user's Downloads folder, else ~/Downloads; created when missing.
std::string downloads_folder();
void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data);
gboolean on_run_file_chooser(WebKitWebView*, WebKitFileChooserRequest* request, gpointer data);
gboolean on_print(WebKitWebView*, WebKitPrintOperation* operation, gpointer data);

// window.cpp
void create_main_window(Host* host, bool automation);
// SIGTERM, SIGINT, SIGHUP (logout, kill): close the window as Ctrl+Q does so
// WebKit finishes its writes.
gboolean on_stop_signal(gpointer data);

// notification.cpp: the application's `remind` and `open-today` actions.
void add_reminder_actions(Host* host);
// Shows the window (opening it when closed) with today's entry sheet.
void open_today(Host* host);

}  // namespace tessary::gtk
