// Whole-file writes that leave either the old file or the complete new one.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tessary::backup {

// A failed file operation; the message names the file and the system's reason.
struct FileError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Writes `bytes` to a temporary file beside `target`, flushes it to disk and
// renames it over `target` (which is replaced when it exists). On failure the
// temporary file is removed, `target` is untouched and FileError is thrown.
void write_file_atomically(const std::filesystem::path& target, std::string_view bytes);

// The whole file; refuses symbolic links. Throws FileError.
std::string read_regular_file(const std::filesystem::path& path);

}  // namespace tessary::backup
