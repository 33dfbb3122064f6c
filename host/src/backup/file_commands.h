// Host commands for files the page hands out: saving an export through the
// native save dialog, and the folder of automatic backups.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "commands.h"

namespace tessary::backup {

// A native dialog that picks a path, shown by the platform layer.
struct PathRequest {
  enum class Kind { SaveFile, Folder };
  Kind kind = Kind::SaveFile;
  std::string title;
  // Where the dialog starts; empty: the platform's choice (Downloads for files).
  std::filesystem::path folder;
  // SaveFile: the suggested file name.
  std::string name;
};

// The chosen path, or nothing when the dialog was cancelled. Called on a
// background thread; waits for the user.
using PathChooser = std::function<std::optional<std::filesystem::path>(const PathRequest&)>;

struct FileCommandsSetup {
  // Holds the chosen backup folder ({"folder": "/absolute/path"}).
  std::filesystem::path config_file;
  // The backup folder until she chooses one.
  std::filesystem::path default_folder;
  PathChooser choose;
  // Today's local date, YYYY-MM-DD.
  std::function<std::string()> today;
};

// The backup folder named in the config file, else the default. Only an
// absolute path counts.
std::filesystem::path load_backup_folder(const std::filesystem::path& config_file,
                                         const std::filesystem::path& fallback);
// Throws FileError.
void store_backup_folder(const std::filesystem::path& config_file, const std::filesystem::path& folder);

// The last component of a page-suggested file name, without control
// characters; "download" when nothing usable is left.
std::string safe_file_name(const std::string& suggested);

// Today's local date, YYYY-MM-DD.
std::string local_date_today();

// save_file {name, content, encoding?: "base64"}
//   -> {status: "saved", name} | {status: "cancelled"}; a failed write is an error.
// backup_status {} -> {folder, backups: [{name, date, size}]}, newest first
// backup_write {content} -> {status: "written" | "unchanged" | "done-today", name}
// backup_read {name} -> {name, content}
// backup_choose_folder {} -> {status: "chosen", folder} | {status: "cancelled"}
void add_file_commands(CommandTable& commands, FileCommandsSetup setup);

}  // namespace tessary::backup
