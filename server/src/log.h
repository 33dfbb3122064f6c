// One line per event on the standard error stream. Callers pass no secrets:
// request paths are logged through redact_path.
#pragma once
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tessary {

// One JSON object per line: the time, then the fields given. Control characters
// and invalid UTF-8 are escaped, so no text can start a line of its own.
void log_event(nlohmann::ordered_json fields);
void log_line(std::string_view text);  // {"time": …, "msg": text}
// The path with share tokens replaced by "…" and the query dropped.
std::string redact_path(std::string_view path);

}  // namespace tessary
