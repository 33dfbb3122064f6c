// The folder of automatic backups: one dated backup document a day, the
// newest kNeeded kept. Only files named by backup_name() are ever read,
// replaced or removed there, so no caller's text can reach another path.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessary::backup {

struct BackupEntry {
  std::string name;  // tessary-backup-YYYY-MM-DD.json
  std::string date;  // YYYY-MM-DD
  std::uintmax_t size = 0;
};

enum class WriteOutcome {
  Written,  // a new file for the day
  Unchanged,  // the newest backup already holds this chart
  DoneToday,  // the day already has its backup
};

class BackupFolder {
 public:
  static constexpr std::size_t kKept = 30;

  explicit BackupFolder(std::filesystem::path folder) : folder_(std::move(folder)) {}
  const std::filesystem::path& path() const { return folder_; }

  // "tessary-backup-" + date + ".json" for a date YYYY-MM-DD; nothing for
  // anything else.
  static std::optional<std::string> backup_name(std::string_view date);
  // The date of a valid backup name.
  static std::optional<std::string> date_of(std::string_view name);

  // Regular files with backup names, newest first. A missing folder has none.
  std::vector<BackupEntry> list() const;

  // Writes the day's backup (atomically; the folder is created when missing)
  // unless the day has one or the newest backup holds the same chart, then
  // keeps the newest kKept. `document` must be a JSON object; its
  // "exportDate" is not compared. Throws FileError or std::invalid_argument.
  WriteOutcome write_daily(std::string_view date, const std::string& document);

  // The text of the backup called `name`; std::invalid_argument for a name
  // that is not a backup name, FileError when it cannot be read.
  std::string read(std::string_view name) const;

  // Removes backups beyond the newest kKept; returns how many were removed.
  std::size_t prune() const;

 private:
  std::filesystem::path folder_;
};

// Same chart: both parse to JSON objects equal except for "exportDate".
bool same_chart(const std::string& a, const std::string& b);

}  // namespace tessary::backup
