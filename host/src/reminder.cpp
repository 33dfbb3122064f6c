#include "reminder.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "backup/atomic_file.h"

extern char** environ;

namespace tessary::reminder {

namespace fs = std::filesystem;

namespace {

constexpr const char* kTimerName = "tessary-reminder.timer";
constexpr const char* kServiceName = "tessary-reminder.service";

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_local_date(std::string_view text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
  for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (!is_digit(text[i])) return false;
  return true;
}

// $NAME when it is an absolute path, else HOME/FALLBACK.
fs::path xdg_dir(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  if (value && value[0] == '/') return value;
  const char* home = std::getenv("HOME");
  return fs::path(home && *home ? home : "/") / fallback;
}

// A word of a D-Bus service file's Exec line, which the bus splits as a shell
// would: in single quotes, a quote itself closed, escaped and reopened.
std::string quoted(const std::string& word) {
  std::string out = "'";
  for (char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

bool file_has(const fs::path& path, const std::string& content) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str() == content;
}

State read_state(const fs::path& file) {
  State state;
  std::ifstream in(file, std::ios::binary);
  if (!in) return state;
  nlohmann::json stored = nlohmann::json::parse(in, nullptr, /*allow_exceptions=*/false);
  if (!stored.is_object()) return state;
  state.on = stored.value("on", false) == true;
  state.time = stored.value("time", "");
  state.recorded_day = stored.value("recordedDay", "");
  return state;
}

void write_state(const fs::path& file, const State& state) {
  nlohmann::json stored = {{"on", state.on}, {"time", state.time}, {"recordedDay", state.recorded_day}};
  backup::write_file_atomically(file, stored.dump() + "\n");
}

void remove_file(const fs::path& path) {
  std::error_code error;
  fs::remove(path, error);
  if (error) throw std::runtime_error("cannot remove " + path.string() + ": " + error.message());
}

}  // namespace

bool is_reminder_time(std::string_view text) {
  if (text.size() != 5 || text[2] != ':') return false;
  if (!is_digit(text[0]) || !is_digit(text[1]) || !is_digit(text[3]) || !is_digit(text[4])) return false;
  return (text[0] - '0') * 10 + (text[1] - '0') < 24 && text[3] < '6';
}

bool due(const State& state, std::string_view today) { return state.on && state.recorded_day != today; }

Paths default_paths(const fs::path& data_dir, const fs::path& program, const std::string& app_id) {
  return {data_dir / "reminder.json", xdg_dir("XDG_CONFIG_HOME", ".config") / "systemd" / "user",
          xdg_dir("XDG_DATA_HOME", ".local/share") / "dbus-1" / "services", program, app_id};
}

std::string timer_unit(const std::string& time) {
  return "[Unit]\nDescription=Tessary daily reminder\n\n[Timer]\nOnCalendar=*-*-* " + time +
         ":00\nAccuracySec=1min\n\n[Install]\nWantedBy=timers.target\n";
}

// busctl comes with systemd itself; the call starts the program through its
// D-Bus service file when it is not running.
std::string service_unit(const std::string& app_id) {
  std::string object = "/" + app_id;
  for (char& c : object)
    if (c == '.') c = '/';
  return "[Unit]\nDescription=Tessary daily reminder\n\n[Service]\nType=oneshot\nExecStart=busctl --user call " +
         app_id + " " + object + " org.freedesktop.Application ActivateAction sava{sv} remind 0 0\n";
}

std::string dbus_service(const std::string& app_id, const fs::path& program) {
  return "[D-BUS Service]\nName=" + app_id + "\nExec=" + quoted(program.string()) + " --gapplication-service\n";
}

std::string run_systemctl(const std::vector<std::string>& args) {
  std::vector<std::string> words = {"systemctl", "--user"};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return std::string("cannot run systemctl: ") + std::strerror(errno);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 2);
  pid_t pid = -1;
  int spawned = posix_spawnp(&pid, "systemctl", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(pipe_fds[1]);
  std::string output;
  char buffer[512];
  for (ssize_t n; spawned == 0 && (n = read(pipe_fds[0], buffer, sizeof buffer)) != 0;)
    if (n > 0)
      output.append(buffer, static_cast<std::size_t>(n));
    else if (errno != EINTR)
      break;
  close(pipe_fds[0]);
  if (spawned != 0) return std::string("cannot run systemctl: ") + std::strerror(spawned);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return "";
  while (!output.empty() && (output.back() == '\n' || output.back() == ' ')) output.pop_back();
  return "systemctl --user " + args.front() + " failed" + (output.empty() ? "" : ": " + output);
}

Reminder::Reminder(Paths paths, Systemctl systemctl)
    : paths_(std::move(paths)), systemctl_(std::move(systemctl)), state_(read_state(paths_.state_file)) {}

bool Reminder::installed_for(const std::string& time) const {
  return file_has(paths_.units_dir / kTimerName, timer_unit(time)) &&
         file_has(paths_.units_dir / kServiceName, service_unit(paths_.app_id)) &&
         file_has(paths_.dbus_services_dir / (paths_.app_id + ".service"), dbus_service(paths_.app_id, paths_.program));
}

void Reminder::install(const std::string& time) {
  std::error_code error;
  for (const fs::path& dir : {paths_.units_dir, paths_.dbus_services_dir}) {
    fs::create_directories(dir, error);
    if (error) throw std::runtime_error("cannot create " + dir.string() + ": " + error.message());
  }
  backup::write_file_atomically(paths_.dbus_services_dir / (paths_.app_id + ".service"),
                                dbus_service(paths_.app_id, paths_.program));
  backup::write_file_atomically(paths_.units_dir / kServiceName, service_unit(paths_.app_id));
  backup::write_file_atomically(paths_.units_dir / kTimerName, timer_unit(time));
  // A running timer takes a changed time from the reload and the restart.
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"daemon-reload"}, {"enable", kTimerName}, {"restart", kTimerName}}) {
    std::string failure = systemctl_(args);
    if (failure.empty()) continue;
    // Without the timer file the next sync installs again.
    std::error_code ignored;
    fs::remove(paths_.units_dir / kTimerName, ignored);
    throw std::runtime_error(failure);
  }
}

// The files go even when systemctl fails; its failure is reported after.
void Reminder::remove() {
  const fs::path timer = paths_.units_dir / kTimerName;
  std::error_code error;
  if (!fs::exists(timer, error)) {
    remove_file(paths_.units_dir / kServiceName);
    remove_file(paths_.dbus_services_dir / (paths_.app_id + ".service"));
    return;
  }
  std::string failure = systemctl_({"disable", "--now", kTimerName});
  remove_file(paths_.units_dir / "timers.target.wants" / kTimerName);
  remove_file(timer);
  remove_file(paths_.units_dir / kServiceName);
  remove_file(paths_.dbus_services_dir / (paths_.app_id + ".service"));
  std::string reload = systemctl_({"daemon-reload"});
  if (!failure.empty()) throw std::runtime_error(failure);
  if (!reload.empty()) throw std::runtime_error(reload);
}

void Reminder::sync(const State& wanted) {
  if (wanted.on && !is_reminder_time(wanted.time)) throw std::runtime_error("invalid reminder time: " + wanted.time);
  if (!wanted.recorded_day.empty() && !is_local_date(wanted.recorded_day))
    throw std::runtime_error("invalid recorded day: " + wanted.recorded_day);
  std::lock_guard lock(mutex_);
  if (wanted.on && !installed_for(wanted.time)) install(wanted.time);
  if (!wanted.on) remove();
  if (wanted.on != state_.on || wanted.time != state_.time || wanted.recorded_day != state_.recorded_day) {
    write_state(paths_.state_file, wanted);
    state_ = wanted;
  }
}

bool Reminder::due_on(std::string_view today) const {
  std::lock_guard lock(mutex_);
  return due(state_, today);
}

State Reminder::state() const {
  std::lock_guard lock(mutex_);
  return state_;
}

void Reminder::request_open_today() {
  std::lock_guard lock(mutex_);
  open_today_ = true;
}

bool Reminder::take_open_today() {
  std::lock_guard lock(mutex_);
  return std::exchange(open_today_, false);
}

void add_reminder_commands(CommandTable& commands, std::shared_ptr<Reminder> reminder) {
  commands.add("reminder_sync", [reminder](const nlohmann::json& args) {
    State wanted;
    wanted.on = args.value("on", false) == true;
    wanted.time = wanted.on ? args.value("time", "") : "";
    const nlohmann::json day = args.value("recordedDay", nlohmann::json(nullptr));
    wanted.recorded_day = day.is_string() ? day.get<std::string>() : "";
    reminder->sync(wanted);
    return CommandResult::success({{"openToday", reminder->take_open_today()}});
  });
  commands.add("reminder_take_open", [reminder](const nlohmann::json&) {
    return CommandResult::success({{"openToday", reminder->take_open_today()}});
  });
}

}  // namespace tessary::reminder
