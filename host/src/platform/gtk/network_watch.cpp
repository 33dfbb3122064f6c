#include "network_watch.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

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

gboolean check(gpointer data) {
  static std::set<pid_t> known;
  std::set<pid_t> now = network_processes();
  bool died = false;
  for (pid_t pid : known) died = died || !now.contains(pid);
  known = now;
  if (died) {
    auto* view = static_cast<WebKitWebView*>(data);
    webkit_web_view_terminate_web_process(view);
    webkit_web_view_reload(view);
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace

void watch_network_process(WebKitWebView* view) { g_timeout_add_seconds(1, check, view); }

}  // namespace tessary
