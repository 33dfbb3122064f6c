#include "backup_folder.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <stdexcept>
#include <system_error>

#include "atomic_file.h"
#include "host_texts.h"

namespace tessary::backup {

namespace {

constexpr std::string_view kPrefix = "tessary-backup-";
constexpr std::string_view kSuffix = ".json";

bool is_date(std::string_view text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
  for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
  return true;
}

nlohmann::json without_export_date(const std::string& text) {
  nlohmann::json doc = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (doc.is_object()) doc.erase("exportDate");
  return doc;
}

}  // namespace

std::optional<std::string> BackupFolder::backup_name(std::string_view date) {
  if (!is_date(date)) return std::nullopt;
  return std::string(kPrefix) + std::string(date) + std::string(kSuffix);
}

std::optional<std::string> BackupFolder::date_of(std::string_view name) {
  if (name.size() != kPrefix.size() + 10 + kSuffix.size() || !name.starts_with(kPrefix) || !name.ends_with(kSuffix))
    return std::nullopt;
  std::string_view date = name.substr(kPrefix.size(), 10);
  if (!is_date(date)) return std::nullopt;
  return std::string(date);
}

std::vector<BackupEntry> BackupFolder::list() const {
  std::vector<BackupEntry> entries;
  std::error_code error;
  std::filesystem::directory_iterator it(folder_, error), end;
  for (; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    auto date = date_of(name);
    if (!date) continue;
    std::error_code status_error;
    // Symbolic links are not backups, whatever they point at.
    if (!std::filesystem::is_regular_file(it->symlink_status(status_error)) || status_error) continue;
    std::uintmax_t size = std::filesystem::file_size(it->path(), status_error);
    if (status_error) continue;
    entries.push_back({name, *date, size});
  }
  std::sort(entries.begin(), entries.end(), [](const BackupEntry& a, const BackupEntry& b) { return a.date > b.date; });
  return entries;
}

bool same_chart(const std::string& a, const std::string& b) {
  nlohmann::json left = without_export_date(a);
  return left.is_object() && left == without_export_date(b);
}

WriteOutcome BackupFolder::write_daily(std::string_view date, const std::string& document) {
  auto name = backup_name(date);
  if (!name) throw std::invalid_argument("not a date: " + std::string(date));
  if (!nlohmann::json::parse(document, nullptr, /*allow_exceptions=*/false).is_object())
    throw std::invalid_argument("the backup is not a JSON document");
  std::vector<BackupEntry> entries = list();
  for (const BackupEntry& entry : entries)
    if (entry.date == date) return WriteOutcome::DoneToday;
  if (!entries.empty()) {
    try {
      if (same_chart(read(entries.front().name), document)) return WriteOutcome::Unchanged;
    } catch (const FileError&) {
      // An unreadable newest backup is no reason to skip today's.
    }
  }
  std::error_code error;
  std::filesystem::create_directories(folder_, error);
  if (error) throw FileError(host_text("cannotCreate", {{"path", folder_.string()}, {"reason", error.message()}}));
  write_file_atomically(folder_ / *name, document);
  prune();
  return WriteOutcome::Written;
}

std::string BackupFolder::read(std::string_view name) const {
  if (!date_of(name)) throw std::invalid_argument("not a backup name: " + std::string(name));
  return read_regular_file(folder_ / std::string(name));
}

std::size_t BackupFolder::prune() const {
  std::vector<BackupEntry> entries = list();
  std::size_t removed = 0;
  for (std::size_t i = kKept; i < entries.size(); ++i) {
    std::error_code error;
    if (std::filesystem::remove(folder_ / entries[i].name, error)) ++removed;
  }
  return removed;
}

}  // namespace tessary::backup
