#include "network_watch.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>

#include "gobject_ptr.h"

namespace tessary {
namespace {

struct ProcInfo {
  pid_t parent;
  std::string name;
};

// Living network processes among this program's descendants.
std::set<pid_t> network_processes() {
  std::map<pid_t, ProcInfo> all;
  if (DIR* proc = opendir("/proc")) {
    while (dirent* entry = readdir(proc)) {
      pid_t pid = std::atoi(entry->d_name);
      if (pid <= 0) continue;
      std::ifstream stat("/proc/" + std::string(entry->d_name) + "/stat");
      std::string line;
      if (!std::getline(stat, line)) continue;
      size_t open = line.find('('), close = line.rfind(')');
      if (open == std::string::npos || close == std::string::npos || close + 2 > line.size()) continue;
      std::istringstream rest(line.substr(close + 2));
      char state = 0;
      pid_t parent = 0;
      rest >> state >> parent;
      if (state != 'Z' && state != 'X') all[pid] = {parent, line.substr(open + 1, close - open - 1)};
    }
    closedir(proc);
  }
  std::set<pid_t> found;
  for (const auto& [pid, info] : all) {
    if (info.name.rfind("WebKitNetworkP", 0) != 0) continue;
    for (pid_t up = info.parent; up > 1; up = all.contains(up) ? all[up].parent : 0) {
      if (up == getpid()) {
        found.insert(pid);
        break;
      }
    }
  }
  return found;
}

// How long the page gets to hand over the open sheet's input before it is
// replaced anyway.
constexpr guint kDraftWaitMs = 2000;
// The page's JSON text of the open entry sheet's input, or null.
constexpr char kDraftScript[] =
    "(() => { const f = window.__tessarySheetDraft; return typeof f === 'function' ? f() : null; })()";

struct Watch {
  WebKitWebView* view;  // null once the view is gone
  SheetDraft* draft;
  std::set<pid_t> known;
  bool replacing = false;
};

// One replacement waiting for the page's answer or the timeout, whichever
// comes first.
struct DraftRequest {
  Watch* watch;
  guint timer = 0;
  bool timed_out = false;
};

// The web process is still alive and can answer; only its database
// connection is dead. The draft is kept before the page goes away.
void replace_page(Watch* watch, std::optional<std::string_view> answer) {
  watch->replacing = false;
  if (!watch->view) return;
  if (watch->draft) watch->draft->keep(answer);
  webkit_web_view_terminate_web_process(watch->view);
  webkit_web_view_reload(watch->view);
}

void on_draft_answer(GObject* view, GAsyncResult* result, gpointer data) {
  std::unique_ptr<DraftRequest> request(static_cast<DraftRequest*>(data));
  GError* raw_error = nullptr;
  auto value = gtk::adopt(webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &raw_error));
  gtk::GErrorPtr error(raw_error);
  if (request->timed_out) return;
  g_source_remove(request->timer);
  gtk::GCharPtr text(value && jsc_value_is_string(value.get()) ? jsc_value_to_string(value.get()) : nullptr);
  replace_page(request->watch, text ? std::optional<std::string_view>(text.get()) : std::nullopt);
}

// The request itself is freed by its answer, which the replaced web process
// gives at the latest as an error.
gboolean on_draft_timeout(gpointer data) {
  auto* request = static_cast<DraftRequest*>(data);
  request->timed_out = true;
  replace_page(request->watch, std::nullopt);
  return G_SOURCE_REMOVE;
}

gboolean check(gpointer data) {
  auto* watch = static_cast<Watch*>(data);
  // The window closed while the program stays (a notification waits): the
  // watch ends; a replacement still waiting finds no view and does nothing.
  if (!watch->view) return G_SOURCE_REMOVE;
  std::set<pid_t> now = network_processes();
  bool died = false;
  for (pid_t pid : watch->known) died = died || !now.contains(pid);
  watch->known = now;
  if (died && !watch->replacing) {
    watch->replacing = true;
    auto* request = new DraftRequest{watch};
    request->timer = g_timeout_add(kDraftWaitMs, on_draft_timeout, request);
    webkit_web_view_evaluate_javascript(watch->view, kDraftScript, -1, nullptr, nullptr, nullptr, on_draft_answer,
                                        request);
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace

void watch_network_process(WebKitWebView* view, SheetDraft* draft) {
  // Outlives the view: a replacement may still be waiting when it goes.
  auto* watch = new Watch{view, draft, {}};
  g_signal_connect(view, "destroy",
                   G_CALLBACK(+[](GtkWidget*, gpointer data) { static_cast<Watch*>(data)->view = nullptr; }), watch);
  g_timeout_add_seconds(1, check, watch);
}

}  // namespace tessary
