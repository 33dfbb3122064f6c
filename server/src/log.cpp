#include "log.h"

#include <cstdio>
#include <mutex>

#include "rules.h"

namespace tessary {

void logEvent(nlohmann::ordered_json fields) {
  static std::mutex mutex;
  nlohmann::ordered_json event = {{"time", isoTime(nowMs())}};
  event.update(fields);
  std::string line = event.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
  std::lock_guard lock(mutex);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

void logLine(std::string_view text) { logEvent({{"msg", text}}); }

std::string redactPath(std::string_view path) {
  std::string out(path.substr(0, path.find('?')));
  for (std::string_view prefix : {"/api/share/view/", "/shared/"}) {
    if (out.rfind(prefix, 0) == 0 && out.size() > prefix.size()) return std::string(prefix) + "…";
  }
  return out;
}

}  // namespace tessary
