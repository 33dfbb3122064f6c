/*
 * Writes each event as one JSON line on standard error, stamped with the current time, and strips
 * queries and share tokens from paths before they are logged.
 */
#include "log.h"

#include <cstdio>
#include <mutex>

#include "rules.h"

namespace tessary {

void log_event(nlohmann::ordered_json fields) {
  static std::mutex mutex;
  nlohmann::ordered_json event = {{"time", iso_time(now_ms())}};
  event.update(fields);
  std::string line = event.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
  std::lock_guard lock(mutex);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

void log_line(std::string_view text) { log_event({{"msg", text}}); }

std::string redact_path(std::string_view path) {
  std::string out(path.substr(0, path.find('?')));
  for (std::string_view prefix : {"/api/share/view/", "/shared/"}) {
    // "/shared/abc?x=1" becomes "/shared/…", but a bare "/shared/" is kept as it is.
    if (out.rfind(prefix, 0) == 0 && out.size() > prefix.size()) return std::string(prefix) + "…";
  }
  return out;
}

}  // namespace tessary
