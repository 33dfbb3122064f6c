// Downloads from the page (save dialogs), file inputs (open dialogs) and
// window.print().
#include "gtk_host.h"

#include <memory>
#include <string>
#include <vector>

#include "host_texts.h"
#include "identity.h"

namespace tessary::gtk {

namespace id = identity;

namespace {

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
  GtkWidget* box =
      gtk_file_chooser_dialog_new(host_text("saveFileTitle").c_str(), host->window ? GTK_WINDOW(host->window) : nullptr,
                                  GTK_FILE_CHOOSER_ACTION_SAVE, host_text("cancel").c_str(), GTK_RESPONSE_CANCEL,
                                  host_text("save").c_str(), GTK_RESPONSE_ACCEPT, nullptr);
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

void on_print_failed(WebKitPrintOperation*, GError* error, gpointer) {
  g_printerr("%s: printing failed: %s\n", id::kProductName, error->message);
}

}  // namespace

std::string downloads_folder() {
  const char* special = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  gtk::GCharPtr fallback(g_build_filename(g_get_home_dir(), "Downloads", nullptr));
  std::string folder = special && *special ? special : fallback.get();
  g_mkdir_with_parents(folder.c_str(), 0700);
  return folder;
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), data);
  g_signal_connect(download, "failed", G_CALLBACK(on_download_failed), nullptr);
}

// A file input: the native file chooser, filtered by the input's accept
// attribute.
gboolean on_run_file_chooser(WebKitWebView*, WebKitFileChooserRequest* request, gpointer data) {
  auto* host = static_cast<Host*>(data);
  GtkWidget* box =
      gtk_file_chooser_dialog_new(host_text("openFileTitle").c_str(), host->window ? GTK_WINDOW(host->window) : nullptr,
                                  GTK_FILE_CHOOSER_ACTION_OPEN, host_text("cancel").c_str(), GTK_RESPONSE_CANCEL,
                                  host_text("open").c_str(), GTK_RESPONSE_ACCEPT, nullptr);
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
    gtk_file_filter_set_name(all, host_text("allFiles").c_str());
    gtk_file_filter_add_pattern(all, "*");
    gtk_file_chooser_add_filter(chooser, all);
    gtk_file_chooser_set_filter(chooser, filter);
  }
  g_signal_connect(box, "response", G_CALLBACK(on_open_response), g_object_ref(request));
  gtk_widget_show(box);
  return TRUE;
}

// window.print(): the native print dialog; printing starts when the user
// confirms it (a printer or "Print to File").
gboolean on_print(WebKitWebView*, WebKitPrintOperation* operation, gpointer data) {
  auto* host = static_cast<Host*>(data);
  g_signal_connect(operation, "failed", G_CALLBACK(on_print_failed), nullptr);
  webkit_print_operation_run_dialog(operation, host->window ? GTK_WINDOW(host->window) : nullptr);
  return TRUE;
}

}  // namespace tessary::gtk
