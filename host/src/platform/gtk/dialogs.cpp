// Native dialogs: messages and questions from host commands and from the
// page's alert() and confirm(), and the save and folder dialogs host
// commands wait for.
#include "gtk_host.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "host_texts.h"
#include "identity.h"

namespace tessary::gtk {

namespace id = identity;

namespace {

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
      save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, host_text("cancel").c_str(),
      GTK_RESPONSE_CANCEL, host_text(save ? "save" : "select").c_str(), GTK_RESPONSE_ACCEPT, nullptr);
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

}  // namespace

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
  request.buttons = confirm ? std::vector<std::string>{host_text("cancel"), host_text("ok")}
                            : std::vector<std::string>{host_text("ok")};
  request.default_button = request.buttons.size() - 1;
  std::shared_ptr<WebKitScriptDialog> held(webkit_script_dialog_ref(dialog), webkit_script_dialog_unref);
  static_cast<Host*>(data)->present_dialog(request, [held, confirm](DialogAnswer answer) {
    if (confirm) webkit_script_dialog_confirm_set_confirmed(held.get(), answer == DialogAnswer(1));
    webkit_script_dialog_close(held.get());
  });
  return TRUE;
}

std::optional<std::filesystem::path> Host::choose_path(const backup::PathRequest& request) {
  if (std::this_thread::get_id() == main_thread)
    throw std::logic_error("a path dialog cannot be awaited on the main thread");
  auto wait = std::make_shared<PathWait>();
  auto held = std::make_shared<PathDialog>();
  held->wait = wait;
  if (!main_queue.post(
          [this, request, held = std::move(held)]() mutable { present_path_dialog(this, request, std::move(held)); }))
    return std::nullopt;
  std::unique_lock lock(wait->mutex);
  while (!wait->done) {
    if (ending) return std::nullopt;
    wait->answered.wait_for(lock, std::chrono::milliseconds(200));
  }
  return wait->path;
}

}  // namespace tessary::gtk
