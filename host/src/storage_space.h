// The free space of the file system that holds the page's data (WebKit keeps
// IndexedDB and localStorage under the application data directory). WebKit
// reports a write that failed for lack of space only as an aborted
// transaction; the page asks this to tell her that the disk is full.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "commands.h"

namespace tessary {

struct StorageSpace {
  std::uintmax_t available = 0;  // bytes an unprivileged write may still use
  std::uintmax_t capacity = 0;  // size of the file system
};

// Space of the file system holding `dir`; none when it cannot be read.
std::optional<StorageSpace> storage_space(const std::filesystem::path& dir);

// storage_space {} -> {"available": bytes, "capacity": bytes}, or an error.
void add_storage_space_command(CommandTable& commands, std::filesystem::path data_dir);

}  // namespace tessary
