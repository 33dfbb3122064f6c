// One line per event on the standard error stream. Callers pass no secrets:
// request paths are logged through redactPath.
#pragma once
#include <string>
#include <string_view>

namespace tessary {

void logLine(std::string_view text);
// The path with share tokens replaced by "…" and the query dropped.
std::string redactPath(std::string_view path);

}  // namespace tessary
