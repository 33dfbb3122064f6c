// Starting the installed program again after it has ended.
#pragma once

#include <filesystem>
#include <string>

namespace tessary {

// The running executable's path, read at start-up: an update replaces the
// file at this path, and the restart starts what is there then.
std::filesystem::path running_executable();

// Replaces the process with the program at `path`, without arguments and
// with the current environment. Returns only when that fails, with the reason.
std::string exec_program(const std::filesystem::path& path);

}  // namespace tessary
