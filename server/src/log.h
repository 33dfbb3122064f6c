// One line per event on the standard error stream. Callers pass no secrets:
// request paths are logged through redactPath.
#pragma once
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tessary {

// One JSON object per line: the time, then the fields given. Control characters
// and invalid UTF-8 are escaped, so no text can start a line of its own.
void logEvent(nlohmann::ordered_json fields);
void logLine(std::string_view text);  // {"time": …, "msg": text}
// The path with share tokens replaced by "…" and the query dropped.
std::string redactPath(std::string_view path);

}  // namespace tessary
