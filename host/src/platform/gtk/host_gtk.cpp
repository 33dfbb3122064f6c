// GTK 3 + WebKitGTK implementation of the host: window, webview, asset
// scheme, page bridge, native dialogs (messages, saving, opening, printing),
// background tasks and restart.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bridge_script.h"
#include "gobject_ptr.h"
#include "host.h"
#include "identity.h"
#include "main_thread.h"
#include "network_watch.h"
#include "task_pool.h"

namespace tessary {
namespace {

namespace id = identity;
using gtk::GObjectPtr;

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
  GtkWidget* window = nullptr;  // owned by GTK's list of toplevels
  WebKitWebView* view = nullptr;  // owned by the window
  bool view_handed_to_automation = false;
  bool restart_requested = false;  // main thread only
  std::filesystem::path restart_program;
  // Set once the event loop has ended: tasks waiting for a path dialog give up.
  std::atomic<bool> ending{false};
  const std::thread::id main_thread = std::this_thread::get_id();

  DialogAnswer show_dialog(const DialogRequest& request) override { return dialogs.ask(request); }

  void restart(const std::filesystem::path& program) override {
    main_queue.post([this, program] {
      restart_requested = true;
      restart_program = program;
      if (window) gtk_window_close(GTK_WINDOW(window));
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
    gtk::GErrorPtr error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "asset not available"));
    webkit_uri_scheme_request_finish_error(request, error.get());
    return;
  }
  auto* owned = new std::string(std::move(*body));
  gtk::GBytesPtr bytes(g_bytes_new_with_free_func(owned->data(), owned->size(),
                                                  [](gpointer p) { delete static_cast<std::string*>(p); }, owned));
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

// --- Page bridge ------------------------------------------------------------

// One hostInvoke call in flight: the command runs on the task pool and the
// reply goes back from the main thread. The WebKit references are released
// on the main thread only.
struct BridgeCall {
  std::string message;
  gtk::MessageReplyPtr reply;
  GObjectPtr<JSCContext> context;
  CommandResult result;

  void answer() {
    if (result.ok) {
      auto value = gtk::adopt(jsc_value_new_string(context.get(), result.value.c_str()));
      webkit_script_message_reply_return_value(reply.get(), value.get());
    } else {
      webkit_script_message_reply_return_error_message(reply.get(), result.value.c_str());
    }
  }
};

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
  gtk::GCharPtr text(jsc_value_to_string(value));
  auto* call = new BridgeCall{text ? text.get() : "", gtk::MessageReplyPtr(webkit_script_message_reply_ref(reply)),
                              gtk::retain(jsc_value_get_context(value)), {}};
  // The call is deleted on the main thread after answering. When the program
  // ends first, it is left to the process exit rather than released off the
  // main thread.
  // A command that waits on the network replies later from elsewhere and
  // frees the pool thread at once.
  bool queued = host->pool.post([host, call] {
    host->setup.commands.dispatch_async(call->message, [host, call](CommandResult result) {
      call->result = std::move(result);
      host->main_queue.post([call] {
        std::unique_ptr<BridgeCall> owned(call);
        owned->answer();
      });
    });
  });
  if (!queued) {
    std::unique_ptr<BridgeCall> owned(call);
    webkit_script_message_reply_return_error_message(reply, "the program is ending");
  }
  return TRUE;
}

// --- Native dialogs ---------------------------------------------------------

// A dialog on screen; its reply is called exactly once.
struct ShownDialog {
  DialogReply reply;
  bool answered = false;

  void answer(DialogAnswer value) {
    if (answered) return;
    answered = true;
    reply(value);
  }
};

void on_dialog_response(GtkDialog* box, gint response, gpointer data) {
  auto* shown = static_cast<ShownDialog*>(data);
  shown->answer(response >= 0 ? DialogAnswer(static_cast<std::size_t>(response)) : std::nullopt);
  gtk_widget_destroy(GTK_WIDGET(box));
}

// Destroyed without an answer (Escape, its window went away): dismissed.
void on_dialog_destroy(GtkWidget*, gpointer data) {
  auto* shown = static_cast<ShownDialog*>(data);
  shown->answer(std::nullopt);
  delete shown;
}

// Buttons get response ids 0, 1, ... in request order; "_" in a label marks
// its mnemonic.
void Host::present_dialog(const DialogRequest& request, DialogReply reply) {
  GtkWidget* box = gtk_message_dialog_new(
      window ? GTK_WINDOW(window) : nullptr, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      request.kind == DialogKind::Question ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO, GTK_BUTTONS_NONE, "%s",
      request.message.c_str());
  gtk_window_set_title(GTK_WINDOW(box), request.title.empty() ? id::kProductName : request.title.c_str());
  for (std::size_t i = 0; i < request.buttons.size(); ++i)
    gtk_dialog_add_button(GTK_DIALOG(box), request.buttons[i].c_str(), static_cast<gint>(i));
  gtk_dialog_set_default_response(GTK_DIALOG(box), static_cast<gint>(request.default_button));
  auto* shown = new ShownDialog{std::move(reply)};
  g_signal_connect(box, "response", G_CALLBACK(on_dialog_response), shown);
  g_signal_connect(box, "destroy", G_CALLBACK(on_dialog_destroy), shown);
  gtk_widget_show(box);
}

// The page's alert() and confirm(): an information with OK, a question with
// Cancel and OK; the page waits for the answer.
gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
  WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(dialog);
  if (type != WEBKIT_SCRIPT_DIALOG_ALERT && type != WEBKIT_SCRIPT_DIALOG_CONFIRM) return FALSE;
  const bool confirm = type == WEBKIT_SCRIPT_DIALOG_CONFIRM;
  DialogRequest request;
  request.kind = confirm ? DialogKind::Question : DialogKind::Information;
  request.title = id::kProductName;
  request.message = webkit_script_dialog_get_message(dialog);
  request.buttons = confirm ? std::vector<std::string>{"_Cancel", "_OK"} : std::vector<std::string>{"_OK"};
  request.default_button = request.buttons.size() - 1;
  std::shared_ptr<WebKitScriptDialog> held(webkit_script_dialog_ref(dialog), webkit_script_dialog_unref);
  static_cast<Host*>(data)->present_dialog(request, [held, confirm](DialogAnswer answer) {
    if (confirm) webkit_script_dialog_confirm_set_confirmed(held.get(), answer == DialogAnswer(1));
    webkit_script_dialog_close(held.get());
  });
  return TRUE;
}

// --- Downloads, file choosers and printing -----------------------------------

// The user's Downloads folder, else ~/Downloads; created when missing.
std::string downloads_folder() {
  const char* special = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  gtk::GCharPtr fallback(g_build_filename(g_get_home_dir(), "Downloads", nullptr));
  std::string folder = special && *special ? special : fallback.get();
  g_mkdir_with_parents(folder.c_str(), 0700);
  return folder;
}

struct SaveChoice {
  GObjectPtr<WebKitDownload> download;
};

// Accept writes where the user chose; anything else cancels the download
// quietly (the page shows nothing for it).
void on_save_response(GtkDialog* box, gint response, gpointer data) {
  std::unique_ptr<SaveChoice> choice(static_cast<SaveChoice*>(data));
  gtk::GCharPtr uri(response == GTK_RESPONSE_ACCEPT ? gtk_file_chooser_get_uri(GTK_FILE_CHOOSER(box)) : nullptr);
  gtk_widget_destroy(GTK_WIDGET(box));
  if (uri) {
    // The dialog already asked before replacing a file.
    webkit_download_set_allow_overwrite(choice->download.get(), TRUE);
    webkit_download_set_destination(choice->download.get(), uri.get());
  } else {
    webkit_download_cancel(choice->download.get());
  }
}

// A download from the page (the app's exports): a save dialog in the
// Downloads folder under the page's file name; answered asynchronously.
gboolean on_decide_destination(WebKitDownload* download, const gchar* suggested, gpointer data) {
  auto* host = static_cast<Host*>(data);
  GtkWidget* box = gtk_file_chooser_dialog_new("Save File", host->window ? GTK_WINDOW(host->window) : nullptr,
                                               GTK_FILE_CHOOSER_ACTION_SAVE, "_Cancel", GTK_RESPONSE_CANCEL, "_Save",
                                               GTK_RESPONSE_ACCEPT, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(box);
  gtk_window_set_modal(GTK_WINDOW(box), TRUE);
  gtk_window_set_destroy_with_parent(GTK_WINDOW(box), TRUE);
  gtk_dialog_set_default_response(GTK_DIALOG(box), GTK_RESPONSE_ACCEPT);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  gtk_file_chooser_set_current_folder(chooser, downloads_folder().c_str());
  // Only the name: a suggestion never picks the folder.
  gtk::GCharPtr name(g_path_get_basename(suggested && *suggested ? suggested : "download"));
  gtk_file_chooser_set_current_name(chooser, name.get());
  g_signal_connect(box, "response", G_CALLBACK(on_save_response), new SaveChoice{gtk::retain(download)});
  gtk_widget_show(box);
  return TRUE;
}

void on_download_failed(WebKitDownload*, GError* error, gpointer) {
  if (g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER)) return;
  g_printerr("%s: download failed: %s\n", id::kProductName, error->message);
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), data);
  g_signal_connect(download, "failed", G_CALLBACK(on_download_failed), nullptr);
}

// --- Path dialogs asked for by host commands ------------------------------------

// The answer a waiting task gets from a save or folder dialog.
struct PathWait {
  std::mutex mutex;
  std::condition_variable answered;
  bool done = false;
  std::optional<std::filesystem::path> path;

  void answer(std::optional<std::filesystem::path> value) {
    std::lock_guard lock(mutex);
    if (done) return;
    done = true;
    path = std::move(value);
    answered.notify_all();
  }
};

// Held by the queued function and then by the dialog; when the last holder
// goes away unanswered (queue closed, dialog destroyed), the answer is "cancelled".
struct PathDialog {
  std::shared_ptr<PathWait> wait;
  ~PathDialog() {
    if (wait) wait->answer(std::nullopt);
  }
};

void on_path_response(GtkDialog* box, gint response, gpointer data) {
  auto* held = static_cast<std::shared_ptr<PathDialog>*>(data);
  gtk::GCharPtr name(response == GTK_RESPONSE_ACCEPT ? gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(box)) : nullptr);
  (*held)->wait->answer(name ? std::optional<std::filesystem::path>(name.get()) : std::nullopt);
  gtk_widget_destroy(GTK_WIDGET(box));
}

void on_path_destroy(GtkWidget*, gpointer data) { delete static_cast<std::shared_ptr<PathDialog>*>(data); }

// A folder to start in: the request's, or its nearest existing parent.
std::string existing_folder(std::filesystem::path folder) {
  std::error_code error;
  while (!folder.empty() && !std::filesystem::is_directory(folder, error)) {
    if (folder == folder.parent_path()) return g_get_home_dir();
    folder = folder.parent_path();
  }
  return folder.empty() ? std::string(g_get_home_dir()) : folder.string();
}

void present_path_dialog(Host* host, const backup::PathRequest& request, std::shared_ptr<PathDialog> held) {
  const bool save = request.kind == backup::PathRequest::Kind::SaveFile;
  GtkWidget* box = gtk_file_chooser_dialog_new(
      request.title.c_str(), host->window ? GTK_WINDOW(host->window) : nullptr,
      save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Cancel", GTK_RESPONSE_CANCEL,
      save ? "_Save" : "_Select", GTK_RESPONSE_ACCEPT, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(box);
  gtk_window_set_modal(GTK_WINDOW(box), TRUE);
  gtk_window_set_destroy_with_parent(GTK_WINDOW(box), TRUE);
  gtk_dialog_set_default_response(GTK_DIALOG(box), GTK_RESPONSE_ACCEPT);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  gtk_file_chooser_set_create_folders(chooser, TRUE);
  if (save) {
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    gtk_file_chooser_set_current_folder(
        chooser, request.folder.empty() ? downloads_folder().c_str() : existing_folder(request.folder).c_str());
    gtk_file_chooser_set_current_name(chooser, request.name.c_str());
  } else {
    gtk_file_chooser_set_current_folder(chooser, existing_folder(request.folder).c_str());
  }
  auto* data = new std::shared_ptr<PathDialog>(std::move(held));
  g_signal_connect(box, "response", G_CALLBACK(on_path_response), data);
  g_signal_connect(box, "destroy", G_CALLBACK(on_path_destroy), data);
  gtk_widget_show(box);
}

std::optional<std::filesystem::path> Host::choose_path(const backup::PathRequest& request) {
  if (std::this_thread::get_id() == main_thread) throw std::logic_error("a path dialog cannot be awaited on the main thread");
  auto wait = std::make_shared<PathWait>();
  auto held = std::make_shared<PathDialog>();
  held->wait = wait;
  if (!main_queue.post([this, request, held = std::move(held)]() mutable {
        present_path_dialog(this, request, std::move(held));
      }))
    return std::nullopt;
  std::unique_lock lock(wait->mutex);
  while (!wait->done) {
    if (ending) return std::nullopt;
    wait->answered.wait_for(lock, std::chrono::milliseconds(200));
  }
  return wait->path;
}

// The filter of a file input's accept attribute: its MIME types, and its
// extensions as name patterns.
GtkFileFilter* accept_filter(WebKitFileChooserRequest* request) {
  const gchar* const* types = webkit_file_chooser_request_get_mime_types(request);
  if (!types || !*types) return nullptr;
  GtkFileFilter* filter = gtk_file_filter_new();
  std::string name;
  for (const gchar* const* type = types; *type; ++type) {
    std::string entry = *type;
    if (entry.starts_with(".")) {
      gtk_file_filter_add_pattern(filter, ("*" + entry).c_str());
    } else {
      gtk_file_filter_add_mime_type(filter, entry.c_str());
      // application/json → *.json, so the filter holds without a MIME database.
      const auto slash = entry.find('/');
      if (entry.starts_with("application/") && entry.find_first_of("+*.", slash) == std::string::npos)
        gtk_file_filter_add_pattern(filter, ("*." + entry.substr(slash + 1)).c_str());
    }
    name += (name.empty() ? "" : ", ") + entry;
  }
  gtk_file_filter_set_name(filter, name.c_str());
  return filter;
}

void on_open_response(GtkDialog* box, gint response, gpointer data) {
  auto* request = static_cast<WebKitFileChooserRequest*>(data);
  GSList* files = response == GTK_RESPONSE_ACCEPT ? gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(box)) : nullptr;
  if (files) {
    std::vector<const gchar*> names;
    for (GSList* item = files; item; item = item->next) names.push_back(static_cast<const gchar*>(item->data));
    names.push_back(nullptr);
    webkit_file_chooser_request_select_files(request, names.data());
    g_slist_free_full(files, g_free);
  } else {
    webkit_file_chooser_request_cancel(request);
  }
  g_object_unref(request);
  gtk_widget_destroy(GTK_WIDGET(box));
}

// A file input: the native file chooser, filtered by the input's accept
// attribute.
gboolean on_run_file_chooser(WebKitWebView*, WebKitFileChooserRequest* request, gpointer data) {
  auto* host = static_cast<Host*>(data);
  GtkWidget* box = gtk_file_chooser_dialog_new("Open File", host->window ? GTK_WINDOW(host->window) : nullptr,
                                               GTK_FILE_CHOOSER_ACTION_OPEN, "_Cancel", GTK_RESPONSE_CANCEL, "_Open",
                                               GTK_RESPONSE_ACCEPT, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(box);
  gtk_window_set_modal(GTK_WINDOW(box), TRUE);
  gtk_window_set_destroy_with_parent(GTK_WINDOW(box), TRUE);
  gtk_dialog_set_default_response(GTK_DIALOG(box), GTK_RESPONSE_ACCEPT);
  gtk_file_chooser_set_select_multiple(chooser, webkit_file_chooser_request_get_select_multiple(request));
  gtk_file_chooser_set_local_only(chooser, TRUE);
  // The accept filter is chosen; "All Files" stays available, as in browsers.
  if (GtkFileFilter* filter = accept_filter(request)) {
    gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
    GtkFileFilter* all = gtk_file_filter_new();
    gtk_file_filter_set_name(all, "All Files");
    gtk_file_filter_add_pattern(all, "*");
    gtk_file_chooser_add_filter(chooser, all);
    gtk_file_chooser_set_filter(chooser, filter);
  }
  g_signal_connect(box, "response", G_CALLBACK(on_open_response), g_object_ref(request));
  gtk_widget_show(box);
  return TRUE;
}

void on_print_failed(WebKitPrintOperation*, GError* error, gpointer) {
  g_printerr("%s: printing failed: %s\n", id::kProductName, error->message);
}

// window.print(): the native print dialog; printing starts when the user
// confirms it (a printer or "Print to File").
gboolean on_print(WebKitWebView*, WebKitPrintOperation* operation, gpointer data) {
  auto* host = static_cast<Host*>(data);
  g_signal_connect(operation, "failed", G_CALLBACK(on_print_failed), nullptr);
  webkit_print_operation_run_dialog(operation, host->window ? GTK_WINDOW(host->window) : nullptr);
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

// Page zoom, as desktop browsers step it: Ctrl+plus and Ctrl+minus move one
// step, Ctrl+0 goes back to 100%.
constexpr double kZoomSteps[] = {0.5, 0.67, 0.75, 0.8, 0.9, 1.0, 1.1, 1.25, 1.5, 1.75, 2.0, 2.5, 3.0};

void step_zoom(WebKitWebView* view, int direction) {
  const double current = webkit_web_view_get_zoom_level(view);
  double next = current;
  if (direction > 0) {
    for (double step : kZoomSteps)
      if (step > current + 0.001) { next = step; break; }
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

void add_accelerator(GtkAccelGroup* group, guint key, GdkModifierType modifiers, GCallback callback, gpointer data) {
  gtk_accel_group_connect(group, key, modifiers, GTK_ACCEL_VISIBLE, g_cclosure_new(callback, data, nullptr));
}

void create_main_window(Host* host, bool automation) {
  auto content = gtk::adopt(webkit_user_content_manager_new());
  gtk::UserScriptPtr script(webkit_user_script_new(bridge_script().c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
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
  gtk_widget_set_name(host->window, id::kMainWindowLabel);
  gtk_window_set_title(window, id::kProductName);
  gtk_window_set_default_size(window, id::kWindowWidth, id::kWindowHeight);
  gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  gtk_window_set_resizable(window, TRUE);

  auto accelerators = gtk::adopt(gtk_accel_group_new());
  const auto ctrl = GDK_CONTROL_MASK;
  const auto ctrl_shift = GdkModifierType(GDK_CONTROL_MASK | GDK_SHIFT_MASK);
  add_accelerator(accelerators.get(), GDK_KEY_q, ctrl, G_CALLBACK(on_quit_accelerator), window);
  add_accelerator(accelerators.get(), GDK_KEY_z, ctrl, G_CALLBACK(on_undo_accelerator), host->view);
  add_accelerator(accelerators.get(), GDK_KEY_z, ctrl_shift, G_CALLBACK(on_redo_accelerator), host->view);
  add_accelerator(accelerators.get(), GDK_KEY_y, ctrl, G_CALLBACK(on_redo_accelerator), host->view);
  for (guint key : {GDK_KEY_plus, GDK_KEY_equal, GDK_KEY_KP_Add})
    add_accelerator(accelerators.get(), key, ctrl, G_CALLBACK(on_zoom_in_accelerator), host->view);
  for (guint key : {GDK_KEY_minus, GDK_KEY_KP_Subtract})
    add_accelerator(accelerators.get(), key, ctrl, G_CALLBACK(on_zoom_out_accelerator), host->view);
  for (guint key : {GDK_KEY_0, GDK_KEY_KP_0})
    add_accelerator(accelerators.get(), key, ctrl, G_CALLBACK(on_zoom_reset_accelerator), host->view);
  gtk_window_add_accel_group(window, accelerators.get());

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

std::filesystem::path app_directory(const char* base) { return std::filesystem::path(base) / id::kAppId; }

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

}  // namespace

HostEnd run_host(const AssetTable& assets, const StartupStep& startup) {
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
  const std::filesystem::path documents_dir =
      documents && *documents ? std::filesystem::path(documents) : std::filesystem::path(g_get_home_dir()) / "Documents";
  host->setup = startup(StartupContext{data_dir, documents_dir, *host});
  host->context = make_web_context(host.get(), data_dir);

  create_main_window(host.get(), kAutomation);
  for (BackgroundTask& task : host->setup.background)
    host->pool.post([handle = host.get(), task = std::move(task)] { task(*handle); });
  guint signal_sources[] = {g_unix_signal_add(SIGTERM, on_stop_signal, host.get()),
                            g_unix_signal_add(SIGINT, on_stop_signal, host.get()),
                            g_unix_signal_add(SIGHUP, on_stop_signal, host.get())};
  gtk_main();
  host->ending = true;
  for (guint source : signal_sources) g_source_remove(source);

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
