// The daily reminder as a desktop notification: what the page tells the host
// (on or off, her time, whether today is recorded), the per-user files that
// wake the program at her time even when its window is closed (a systemd user
// timer and a D-Bus service file), and the rule whether to remind.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "commands.h"

namespace tessary::reminder {

// A local time of day "HH:MM", 00:00 to 23:59.
bool is_reminder_time(std::string_view text);

// What the host keeps of the page's reminder between runs.
struct State {
  bool on = false;
  std::string time;  // "HH:MM"
  // The last local date the page reported as recorded ("" for none).
  std::string recorded_day;
};

// Whether a reminder is due on `today` (local "YYYY-MM-DD"): it is on and
// the page has not reported today as recorded.
bool due(const State& state, std::string_view today);

// Where the reminder's files live: the host's state file, the systemd user
// units ($XDG_CONFIG_HOME/systemd/user), the D-Bus service file
// ($XDG_DATA_HOME/dbus-1/services) and the program the service starts.
struct Paths {
  std::filesystem::path state_file;
  std::filesystem::path units_dir;
  std::filesystem::path dbus_services_dir;
  std::filesystem::path program;
  std::string app_id;
};
Paths default_paths(const std::filesystem::path& data_dir, const std::filesystem::path& program,
                    const std::string& app_id);

// The units' and the service file's contents for `time`.
std::string timer_unit(const std::string& time);
std::string service_unit(const std::string& app_id);
std::string dbus_service(const std::string& app_id, const std::filesystem::path& program);

// Runs `systemctl --user ARGS...`; returns "" on success, else the reason.
using Systemctl = std::function<std::string(const std::vector<std::string>& args)>;
// systemctl found through PATH, its output kept for the reason.
std::string run_systemctl(const std::vector<std::string>& args);

// The state, its files and the request to open today's sheet. Thread-safe.
class Reminder {
 public:
  Reminder(Paths paths, Systemctl systemctl);

  // Applies what the page reports: installs or removes the files when on,
  // off or the time changed (or they are missing), then keeps the state.
  // Throws std::runtime_error with the reason; the state then stays as it was.
  void sync(const State& wanted);
  bool due_on(std::string_view today) const;
  State state() const;

  // The notification was clicked: the page opens today's sheet when it asks.
  void request_open_today();
  bool take_open_today();

 private:
  void install(const std::string& time);
  void remove();
  bool installed_for(const std::string& time) const;

  Paths paths_;
  Systemctl systemctl_;
  mutable std::mutex mutex_;
  State state_;
  bool open_today_ = false;
};

// reminder_sync {on, time, recordedDay} -> {openToday}: applies the page's
// reminder and answers whether it should open today's sheet now.
// reminder_take_open {} -> {openToday}.
void add_reminder_commands(CommandTable& commands, std::shared_ptr<Reminder> reminder);

}  // namespace tessary::reminder
