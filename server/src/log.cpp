#include "log.h"

#include <cstdio>
#include <mutex>

#include "rules.h"

namespace tessary {

void logLine(std::string_view text) {
  static std::mutex mutex;
  std::string line = isoTime(nowMs()) + " " + std::string(text) + "\n";
  std::lock_guard lock(mutex);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

std::string redactPath(std::string_view path) {
  std::string out(path.substr(0, path.find('?')));
  for (std::string_view prefix : {"/api/share/view/", "/shared/"}) {
    if (out.rfind(prefix, 0) == 0 && out.size() > prefix.size()) return std::string(prefix) + "…";
  }
  return out;
}

}  // namespace tessary
