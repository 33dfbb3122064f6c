#include "file_commands.h"

#include <ctime>
#include <mutex>
#include <stdexcept>

#include "atomic_file.h"
#include "backup_folder.h"
#include "host_texts.h"

namespace tessary::backup {

namespace {

// Largest file the page may hand over at once.
constexpr std::size_t kMaxContent = 256u << 20;

std::optional<std::string> decode_base64(const std::string& text) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::string out;
  out.reserve(text.size() / 4 * 3);
  unsigned buffer = 0;
  int bits = 0;
  std::size_t padding = 0;
  for (char c : text) {
    if (c == '=') {
      ++padding;
      continue;
    }
    int v = value(c);
    if (v < 0 || padding) return std::nullopt;
    buffer = (buffer << 6) | static_cast<unsigned>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((buffer >> bits) & 0xFF));
    }
  }
  if (padding > 2) return std::nullopt;
  return out;
}

struct State {
  State(FileCommandsSetup s, BackupFolder f) : setup(std::move(s)), folder(std::move(f)) {}
  std::mutex mutex;
  FileCommandsSetup setup;
  BackupFolder folder;
};

nlohmann::json entries_json(const std::vector<BackupEntry>& entries) {
  nlohmann::json list = nlohmann::json::array();
  for (const BackupEntry& entry : entries)
    list.push_back({{"name", entry.name}, {"date", entry.date}, {"size", entry.size}});
  return list;
}

const char* outcome_word(WriteOutcome outcome) {
  switch (outcome) {
    case WriteOutcome::Written: return "written";
    case WriteOutcome::Unchanged: return "unchanged";
    case WriteOutcome::DoneToday: return "done-today";
  }
  return "unchanged";
}

}  // namespace

std::filesystem::path load_backup_folder(const std::filesystem::path& config_file,
                                         const std::filesystem::path& fallback) {
  try {
    nlohmann::json config = nlohmann::json::parse(read_regular_file(config_file), nullptr, false);
    if (config.is_object() && config.contains("folder") && config["folder"].is_string()) {
      std::filesystem::path folder = config["folder"].get<std::string>();
      if (folder.is_absolute()) return folder.lexically_normal();
    }
  } catch (const FileError&) {
  }
  return fallback;
}

void store_backup_folder(const std::filesystem::path& config_file, const std::filesystem::path& folder) {
  write_file_atomically(config_file, nlohmann::json{{"folder", folder.string()}}.dump(2));
}

std::string safe_file_name(const std::string& suggested) {
  std::string name = suggested;
  const auto slash = name.find_last_of('/');
  if (slash != std::string::npos) name = name.substr(slash + 1);
  std::string clean;
  for (char c : name)
    if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) clean.push_back(c);
  if (clean.empty() || clean == "." || clean == "..") return "download";
  return clean;
}

std::string local_date_today() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[16];
  std::strftime(text, sizeof text, "%Y-%m-%d", &local);
  return text;
}

namespace {

CommandResult save_file(State& state, const nlohmann::json& args) {
  const std::string name = safe_file_name(args.value("name", ""));
  if (!args.contains("content") || !args["content"].is_string())
    return CommandResult::failure("save_file: content must be text");
  const std::string& content = args["content"].get_ref<const std::string&>();
  if (content.size() > kMaxContent) return CommandResult::failure(host_text("fileTooLarge"));
  std::optional<std::string> decoded;
  if (args.value("encoding", "") == "base64") {
    decoded = decode_base64(content);
    if (!decoded) return CommandResult::failure("save_file: content is not base64");
  }
  PathRequest request{PathRequest::Kind::SaveFile, host_text("saveFileTitle"), {}, name};
  std::optional<std::filesystem::path> target = state.setup.choose(request);
  if (!target) return CommandResult::success({{"status", "cancelled"}});
  try {
    write_file_atomically(*target, decoded ? *decoded : content);
  } catch (const FileError& e) {
    return CommandResult::failure(e.what());
  }
  return CommandResult::success({{"status", "saved"}, {"name", target->filename().string()}});
}

CommandResult backup_status(State& state, const nlohmann::json&) {
  std::lock_guard lock(state.mutex);
  return CommandResult::success(
      {{"folder", state.folder.path().string()}, {"backups", entries_json(state.folder.list())}});
}

CommandResult backup_write(State& state, const nlohmann::json& args) {
  if (!args.contains("content") || !args["content"].is_string())
    return CommandResult::failure("backup_write: content must be text");
  const std::string& content = args["content"].get_ref<const std::string&>();
  if (content.size() > kMaxContent) return CommandResult::failure(host_text("backupTooLarge"));
  std::lock_guard lock(state.mutex);
  const std::string date = state.setup.today();
  try {
    WriteOutcome outcome = state.folder.write_daily(date, content);
    return CommandResult::success(
        {{"status", outcome_word(outcome)}, {"name", BackupFolder::backup_name(date).value_or("")}});
  } catch (const FileError& e) {
    return CommandResult::failure(e.what());
  } catch (const std::invalid_argument& e) {
    return CommandResult::failure(std::string("backup_write: ") + e.what());
  }
}

CommandResult backup_read(State& state, const nlohmann::json& args) {
  const std::string name = args.value("name", "");
  std::lock_guard lock(state.mutex);
  try {
    return CommandResult::success({{"name", name}, {"content", state.folder.read(name)}});
  } catch (const FileError& e) {
    return CommandResult::failure(e.what());
  } catch (const std::invalid_argument& e) {
    return CommandResult::failure(std::string("backup_read: ") + e.what());
  }
}

CommandResult backup_choose_folder(State& state, const nlohmann::json&) {
  std::filesystem::path current;
  {
    std::lock_guard lock(state.mutex);
    current = state.folder.path();
  }
  PathRequest request{PathRequest::Kind::Folder, host_text("backupFolderTitle"), current, {}};
  std::optional<std::filesystem::path> chosen = state.setup.choose(request);
  if (!chosen) return CommandResult::success({{"status", "cancelled"}});
  if (!chosen->is_absolute()) return CommandResult::failure(host_text("folderNotLocal"));
  std::lock_guard lock(state.mutex);
  try {
    store_backup_folder(state.setup.config_file, chosen->lexically_normal());
  } catch (const FileError& e) {
    return CommandResult::failure(e.what());
  }
  state.folder = BackupFolder(chosen->lexically_normal());
  return CommandResult::success({{"status", "chosen"}, {"folder", state.folder.path().string()}});
}

}  // namespace

void add_file_commands(CommandTable& commands, FileCommandsSetup setup) {
  BackupFolder folder(load_backup_folder(setup.config_file, setup.default_folder));
  auto state = std::make_shared<State>(std::move(setup), std::move(folder));
  commands.add("save_file", [state](const nlohmann::json& args) { return save_file(*state, args); });
  commands.add("backup_status", [state](const nlohmann::json& args) { return backup_status(*state, args); });
  commands.add("backup_write", [state](const nlohmann::json& args) { return backup_write(*state, args); });
  commands.add("backup_read", [state](const nlohmann::json& args) { return backup_read(*state, args); });
  commands.add("backup_choose_folder",
               [state](const nlohmann::json& args) { return backup_choose_folder(*state, args); });
}

}  // namespace tessary::backup
