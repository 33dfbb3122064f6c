/*
 * Tests the backup folder and the file commands built on it. `BackupFolder` accepts only names of
 * the form "tessary-backup-YYYY-MM-DD.json", writes at most one backup per day and only when the
 * chart differs from the newest backup, keeps the newest kKept files, and reads only its own
 * regular files. `write_file_atomically` either replaces the target whole or leaves it and the
 * folder untouched, and reports the path and the OS reason. The command table tests run
 * `save_file` and the `backup_*` commands through a scripted folder and file chooser, with a
 * settable "today", and rebuild the table to check that a chosen folder persists in the config
 * file.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "backup/atomic_file.h"
#include "backup/backup_folder.h"
#include "backup/file_commands.h"
#include "commands.h"

namespace {

namespace fs = std::filesystem;
using tessary::backup::BackupFolder;
using tessary::backup::FileError;
using tessary::backup::WriteOutcome;

struct TempDir {
  fs::path path;
  // mkdtemp fills in the XXXXXX in place, so the writable buffer of `pattern` is passed and then
  // copied into `path`. Each test gets its own fresh folder.
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "backup-test.XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path = pattern;
  }
  // The error_code overload keeps cleanup from throwing out of a destructor when removal fails.
  ~TempDir() {
    std::error_code error;
    fs::remove_all(path, error);
  }
};

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void put(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Sorted so that comparisons do not depend on directory iteration order.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& item : fs::directory_iterator(folder)) names.push_back(item.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Only the export timestamp and the single observation's date vary. The tests below show that a
// new export timestamp alone counts as "unchanged", while a different observation counts as a new
// chart.
std::string backup_doc(const std::string& export_date, const std::string& date) {
  return R"({"version": 1, "exportDate": ")" + export_date + R"(", "cycles": [], "observations": [{"date": ")" + date +
         R"("}]})";
}

TEST(BackupNames, OnlyDatedBackupNamesCount) {
  struct Case {
    std::string name;
    bool valid;
  };
  const Case cases[] = {
      {"tessary-backup-2026-03-02.json", true},      {"tessary-backup-2026-3-02.json", false},
      {"tessary-backup-2026-03-02.json.tmp", false}, {".tessary-backup-2026-03-02.json.Ab12Cd", false},
      {"../tessary-backup-2026-03-02.json", false},  {"/etc/tessary-backup-2026-03-02.json", false},
      {"tessary-backup-../../x.json", false},        {"tessary-backup-2026-03-0/.json", false},
      {"TESSARY-backup-2026-03-02.json", false},     {"", false},
  };
  // A name counts only with the exact lowercase prefix, a zero-padded date, the ".json" ending and
  // no directory part. Temporary or dotted names, traversal and empty names all give no date.
  for (const Case& c : cases) EXPECT_EQ(BackupFolder::date_of(c.name).has_value(), c.valid) << c.name;
  EXPECT_EQ(BackupFolder::backup_name("2026-03-02"), "tessary-backup-2026-03-02.json");
  // backup_name refuses a date that is not in the YYYY-MM-DD form, so no path can be built from
  // input like "../2026-03".
  EXPECT_FALSE(BackupFolder::backup_name("../2026-03"));
}

TEST(BackupFolder, WritesOncePerDayAndOnlyWhenTheChartChanged) {
  TempDir temp;
  // The folder and its missing parents do not exist yet; the first write must create them.
  BackupFolder folder(temp.path / "missing" / "backups");
  const std::string first = backup_doc("2026-03-01T08:00:00.000Z", "2026-02-28");
  EXPECT_EQ(folder.write_daily("2026-03-01", first), WriteOutcome::Written);
  EXPECT_EQ(slurp(folder.path() / "tessary-backup-2026-03-01.json"), first);
  // The same day again, even with another chart: the day has its backup.
  EXPECT_EQ(folder.write_daily("2026-03-01", backup_doc("x", "2026-03-01")), WriteOutcome::DoneToday);
  // Next day, same chart exported later: nothing new.
  EXPECT_EQ(folder.write_daily("2026-03-02", backup_doc("2026-03-02T09:00:00.000Z", "2026-02-28")),
            WriteOutcome::Unchanged);
  // Changed chart: a new file.
  EXPECT_EQ(folder.write_daily("2026-03-03", backup_doc("2026-03-03T09:00:00.000Z", "2026-03-03")),
            WriteOutcome::Written);
  std::vector<std::string> listed;
  for (const auto& entry : folder.list()) listed.push_back(entry.date);
  // list() returns the newest date first. The size it reports is the byte length of the stored
  // file.
  EXPECT_EQ(listed, (std::vector<std::string>{"2026-03-03", "2026-03-01"}));
  EXPECT_EQ(folder.list()[1].size, first.size());
  // Not a backup document, or not a date: refused, nothing written.
  EXPECT_THROW(folder.write_daily("2026-03-04", "not json"), std::invalid_argument);
  EXPECT_THROW(folder.write_daily("2026-03-04", "[1]"), std::invalid_argument);
  EXPECT_THROW(folder.write_daily("../../x", first), std::invalid_argument);
  EXPECT_EQ(names_in(folder.path()).size(), 2u);
}

TEST(BackupFolder, KeepsTheNewestThirtyAndLeavesOtherFilesAlone) {
  TempDir temp;
  BackupFolder folder(temp.path);
  put(temp.path / "notes.txt", "hers");
  put(temp.path / "tessary-backup-old.json", "hers too");
  // Thirty-five writes leave the 30 newest, 2026-01-06 through 2026-01-35. Day 35 is accepted, so
  // dates are checked by their pattern and not against a calendar. "tessary-backup-old.json" has
  // no valid date, so pruning treats it like notes.txt and leaves it alone.
  for (int day = 1; day <= 35; ++day) {
    char date[11];
    std::snprintf(date, sizeof date, "2026-01-%02d", day);
    ASSERT_EQ(folder.write_daily(date, backup_doc("t", date)), WriteOutcome::Written) << date;
  }
  auto entries = folder.list();
  ASSERT_EQ(entries.size(), BackupFolder::kKept);
  EXPECT_EQ(entries.front().date, "2026-01-35");
  EXPECT_EQ(entries.back().date, "2026-01-06");
  EXPECT_TRUE(fs::exists(temp.path / "notes.txt"));
  EXPECT_TRUE(fs::exists(temp.path / "tessary-backup-old.json"));
  EXPECT_EQ(names_in(temp.path).size(), BackupFolder::kKept + 2) << "no temporary file left behind";
}

TEST(BackupFolder, ReadRefusesAnythingButItsOwnBackups) {
  TempDir temp;
  fs::create_directories(temp.path / "backups");
  BackupFolder folder(temp.path / "backups");
  put(temp.path / "secret.json", "{}");
  put(temp.path / "backups" / "tessary-backup-2026-01-01.json", R"({"version":1})");
  fs::create_symlink(temp.path / "secret.json", temp.path / "backups" / "tessary-backup-2026-01-02.json");
  EXPECT_EQ(folder.read("tessary-backup-2026-01-01.json"), R"({"version":1})");
  // Any name with a directory part, an absolute path, or a name that is not a backup name is
  // refused with invalid_argument before the filesystem is touched.
  for (const std::string& name :
       {std::string("../secret.json"), (temp.path / "secret.json").string(), std::string("notes.txt"),
        std::string("tessary-backup-2026-01-01.json/../../secret.json")})
    EXPECT_THROW(folder.read(name), std::invalid_argument) << name;
  // A link under a backup's name is neither listed nor followed.
  EXPECT_THROW(folder.read("tessary-backup-2026-01-02.json"), FileError);
  ASSERT_EQ(folder.list().size(), 1u);
  EXPECT_EQ(folder.list()[0].date, "2026-01-01");
}

TEST(AtomicFile, ReplacesWholeOrFailsWithoutTrace) {
  TempDir temp;
  const fs::path target = temp.path / "chart.json";
  put(target, "old");
  // The content holds an embedded NUL (9 bytes), so the write must be byte-exact and not stop at
  // the first zero. Afterwards the folder holds only the target, with no temporary file beside it.
  tessary::backup::write_file_atomically(target, std::string("new\0bytes", 9));
  EXPECT_EQ(slurp(target), std::string("new\0bytes", 9));
  EXPECT_EQ(names_in(temp.path), std::vector<std::string>{"chart.json"});
  // The folder is a file: the write fails with the path and the reason.
  try {
    // The parent "chart.json" is a regular file, so creating anything inside it fails. The error
    // text must carry both the path and the OS message, and the original file stays as it was.
    tessary::backup::write_file_atomically(target / "inside.json", "x");
    FAIL() << "no error";
  } catch (const FileError& e) {
    EXPECT_NE(std::string(e.what()).find("chart.json"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("Not a directory"), std::string::npos) << e.what();
  }
  EXPECT_EQ(slurp(target), std::string("new\0bytes", 9));
  EXPECT_EQ(names_in(temp.path), std::vector<std::string>{"chart.json"});
}

// The commands with a scripted dialog in place of the native one.
struct Commands {
  TempDir temp;
  // Every request the commands send to the chooser, in order. `answer` is what the chooser
  // returns; nullopt acts as a cancelled dialog.
  std::vector<tessary::backup::PathRequest> asked;
  std::optional<fs::path> answer;
  std::string today = "2026-05-01";
  tessary::CommandTable table;

  Commands() { rebuild(); }
  // Replaces the whole table with a fresh setup over the same temp folder, which acts like a
  // restart: only what was written to data/backups.json carries over. The data folder is created
  // first because the config file is written there.
  void rebuild() {
    table = {};
    tessary::backup::FileCommandsSetup setup;
    setup.config_file = temp.path / "data" / "backups.json";
    setup.default_folder = temp.path / "Documents" / "Tessary backups";
    setup.choose = [this](const tessary::backup::PathRequest& request) {
      asked.push_back(request);
      return answer;
    };
    setup.today = [this] { return today; };
    fs::create_directories(temp.path / "data");
    tessary::backup::add_file_commands(table, std::move(setup));
  }
  // A successful result's value is parsed as JSON. A failed result's value is wrapped as a JSON
  // string, so callers can search the error text.
  nlohmann::json call(const std::string& name, const nlohmann::json& args, bool ok = true) {
    tessary::CommandResult result = table.invoke(name, args);
    EXPECT_EQ(result.ok, ok) << name << ": " << result.value;
    return ok ? nlohmann::json::parse(result.value) : nlohmann::json(result.value);
  }
};

TEST(SaveFileCommand, SavesCancelsOrReportsTheFailedWrite) {
  Commands c;
  // Cancelled: nothing written; the page's name reaches the dialog as a bare name.
  EXPECT_EQ(c.call("save_file", {{"name", "../../creighton-backup-2026-05-01.json"}, {"content", "{}"}}),
            nlohmann::json({{"status", "cancelled"}}));
  ASSERT_EQ(c.asked.size(), 1u);
  EXPECT_EQ(c.asked[0].name, "creighton-backup-2026-05-01.json");
  EXPECT_EQ(c.asked[0].kind, tessary::backup::PathRequest::Kind::SaveFile);

  c.answer = c.temp.path / "saved.png";
  // With encoding "base64", the content is decoded before writing, and the reply names the file
  // the chooser returned, not the page's suggestion.
  EXPECT_EQ(c.call("save_file", {{"name", "chart.png"}, {"content", "iVBORw0KGgo="}, {"encoding", "base64"}}),
            nlohmann::json({{"status", "saved"}, {"name", "saved.png"}}));
  EXPECT_EQ(slurp(c.temp.path / "saved.png"), "\x89PNG\r\n\x1a\n");

  c.answer = c.temp.path / "saved.png" / "inside.json";
  nlohmann::json error = c.call("save_file", {{"name", "x.json"}, {"content", "{}"}}, false);
  EXPECT_NE(error.get<std::string>().find("Not a directory"), std::string::npos) << error;
  // Content that is not valid base64 fails the command instead of writing raw text.
  c.call("save_file", {{"name", "x.png"}, {"content", "not base64!"}, {"encoding", "base64"}}, false);
}

TEST(BackupCommands, WriteListReadAndAChosenFolderThatPersists) {
  Commands c;
  const std::string doc = backup_doc("2026-05-01T10:00:00.000Z", "2026-04-30");
  EXPECT_EQ(c.call("backup_write", {{"content", doc}}),
            nlohmann::json({{"status", "written"}, {"name", "tessary-backup-2026-05-01.json"}}));
  // A second write on the same "today" reports "done-today"; the status strings are lowercase and
  // hyphenated.
  EXPECT_EQ(c.call("backup_write", {{"content", doc}})["status"], "done-today");
  nlohmann::json status = c.call("backup_status", nlohmann::json::object());
  EXPECT_EQ(status["folder"], (c.temp.path / "Documents" / "Tessary backups").string());
  EXPECT_EQ(status["backups"],
            nlohmann::json::parse(R"([{"name":"tessary-backup-2026-05-01.json","date":"2026-05-01","size":)" +
                                  std::to_string(doc.size()) + "}]"));
  EXPECT_EQ(c.call("backup_read", {{"name", "tessary-backup-2026-05-01.json"}})["content"], doc);
  // backup_read takes only backup names inside the folder, so the config file next to it is out of
  // reach.
  c.call("backup_read", {{"name", "../backups.json"}}, false);

  // Cancelled folder dialog: the folder stays.
  EXPECT_EQ(c.call("backup_choose_folder", nlohmann::json::object())["status"], "cancelled");
  // The folder dialog opens at the current backup folder. Cancelling keeps that folder.
  EXPECT_EQ(c.asked.back().folder, c.temp.path / "Documents" / "Tessary backups");
  // Chosen: used at once and after a restart.
  c.answer = c.temp.path / "elsewhere";
  EXPECT_EQ(c.call("backup_choose_folder", nlohmann::json::object())["folder"], (c.temp.path / "elsewhere").string());
  c.today = "2026-05-02";
  // Moving "today" forward avoids "done-today", so this write shows that the chosen folder is used
  // at once.
  EXPECT_EQ(c.call("backup_write", {{"content", doc}})["status"], "written");
  EXPECT_TRUE(fs::exists(c.temp.path / "elsewhere" / "tessary-backup-2026-05-02.json"));
  c.rebuild();
  EXPECT_EQ(c.call("backup_status", nlohmann::json::object())["folder"], (c.temp.path / "elsewhere").string());
  // A config file that names no absolute folder falls back to the default.
  put(c.temp.path / "data" / "backups.json", R"({"folder": "relative/path"})");
  c.rebuild();
  EXPECT_EQ(c.call("backup_status", nlohmann::json::object())["folder"],
            (c.temp.path / "Documents" / "Tessary backups").string());
}

}  // namespace
