/*
 * Tests the reminder: first the due rule and the time format as plain functions, then a Reminder
 * working over a temporary tree of state, systemd unit and D-Bus service paths. systemctl is
 * replaced by a recorder that can fail on a chosen call. sync writes or removes the unit files,
 * calls systemctl only when something changed, stores its state so a new Reminder reads it back,
 * and throws on a systemctl failure while keeping the previous state. The last test drives the
 * same Reminder through a CommandTable to check input checks and the one-time open request.
 */
#include "reminder.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using tessary::reminder::Paths;
using tessary::reminder::Reminder;
using tessary::reminder::State;

// A reminder is due only when it is on and the recorded day differs from today. Any other recorded
// day, even a later one, counts as today not recorded.
TEST(ReminderRule, DueOnlyWhenOnAndTodayIsNotRecorded) {
  const struct {
    bool on;
    const char* recorded_day;
    bool due;
  } cases[] = {
      {true, "", true},  // nothing recorded yet
      {true, "2026-03-09", true},  // last recorded yesterday
      {true, "2026-03-10", false},  // today recorded
      {true, "2026-03-11", true},  // a later day (the clock went back): today is not known to be recorded
      {false, "", false},
      {false, "2026-03-09", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.on ? "on, " : "off, ") + c.recorded_day);
    EXPECT_EQ(tessary::reminder::due(State{c.on, "21:00", c.recorded_day}, "2026-03-10"), c.due);
  }
}

// Only exact HH:MM with two digits each is accepted, hours 00–23 and minutes 00–59. Anything
// longer, including a trailing newline or seconds, is refused.
TEST(ReminderRule, TimesAreHoursAndMinutes) {
  for (const char* good : {"00:00", "09:05", "21:00", "23:59"}) EXPECT_TRUE(tessary::reminder::is_reminder_time(good));
  for (const char* bad : {"24:00", "23:60", "9:05", "09:5", "09-05", "", "21:00\n", "21:00:00", "ab:cd"})
    EXPECT_FALSE(tessary::reminder::is_reminder_time(bad)) << bad;
}

std::string read(const fs::path& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class ReminderFiles : public ::testing::Test {
 protected:
  // mkdtemp fills in XXXXXX and creates the directory, so each test gets its own root. Only the
  // data directory is created here; the unit and D-Bus directories are left for sync to make. The
  // executable path contains a space and single quotes, to exercise quoting in the D-Bus file.
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "reminder-test.XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    paths_ = {root_ / "data" / "reminder.json", root_ / "config" / "systemd" / "user",
              root_ / "share" / "dbus-1" / "services", "/opt/My 'Apps'/tessary", "app.tessary.Tessary"};
    fs::create_directories(root_ / "data");
  }
  void TearDown() override { fs::remove_all(root_); }

  // systemctl whose calls are recorded; `failing` names a call that fails.
  tessary::reminder::Systemctl fake(const std::string& failing = "") {
    // Joins the arguments with spaces, records the call, and returns an empty string for success.
    // When failing is non-empty and the call starts with it, an error message is returned instead;
    // with "enable", only "enable tessary-reminder.timer" fails.
    return [this, failing](const std::vector<std::string>& args) -> std::string {
      std::string call;
      for (const auto& arg : args) call += (call.empty() ? "" : " ") + arg;
      calls_.push_back(call);
      return call.rfind(failing, 0) == 0 && !failing.empty() ? "systemctl --user " + call + " failed: no bus" : "";
    };
  }
  fs::path timer() const { return paths_.units_dir / "tessary-reminder.timer"; }
  fs::path service() const { return paths_.units_dir / "tessary-reminder.service"; }
  fs::path bus_service() const { return paths_.dbus_services_dir / "app.tessary.Tessary.service"; }

  fs::path root_;
  Paths paths_;
  std::vector<std::string> calls_;
};

// Turning the reminder on writes the timer at the chosen time, a service that activates the app's
// remind action over the user bus, and a D-Bus file. That file's Exec path is shell-quoted, with
// each ' becoming '\''. The timer is then reloaded, enabled and restarted.
TEST_F(ReminderFiles, OnInstallsTheUnitsAtHerTimeAndOffRemovesThem) {
  Reminder reminder(paths_, fake());
  reminder.sync({true, "07:45", ""});
  EXPECT_NE(read(timer()).find("\nOnCalendar=*-*-* 07:45:00\n"), std::string::npos) << read(timer());
  EXPECT_NE(read(service()).find("ExecStart=busctl --user call app.tessary.Tessary /app/tessary/Tessary "
                                 "org.freedesktop.Application ActivateAction sava{sv} remind 0 0\n"),
            std::string::npos);
  EXPECT_EQ(
      read(bus_service()),
      "[D-BUS Service]\nName=app.tessary.Tessary\nExec='/opt/My '\\''Apps'\\''/tessary' --gapplication-service\n");
  EXPECT_EQ(calls_, (std::vector<std::string>{"daemon-reload", "enable tessary-reminder.timer",
                                              "restart tessary-reminder.timer"}));

  // The same again changes nothing; a new time rewrites the timer.
  calls_.clear();
  // Only recorded_day differs, so nothing is rewritten or called. A new time costs the same three
  // calls again.
  reminder.sync({true, "07:45", "2026-03-10"});
  EXPECT_TRUE(calls_.empty());
  reminder.sync({true, "22:30", "2026-03-10"});
  EXPECT_NE(read(timer()).find("OnCalendar=*-*-* 22:30:00"), std::string::npos);
  EXPECT_EQ(calls_.size(), 3u);

  calls_.clear();
  // Places the wants link that enabling a timer creates. symlink_status tests the link itself, so
  // it counts even when its target is already gone.
  fs::create_directories(paths_.units_dir / "timers.target.wants");
  fs::create_symlink(timer(), paths_.units_dir / "timers.target.wants" / "tessary-reminder.timer");
  reminder.sync({false, "", "2026-03-10"});
  for (const fs::path& gone :
       {timer(), service(), bus_service(), paths_.units_dir / "timers.target.wants" / "tessary-reminder.timer"})
    EXPECT_FALSE(fs::exists(fs::symlink_status(gone))) << gone;
  EXPECT_EQ(calls_, (std::vector<std::string>{"disable --now tessary-reminder.timer", "daemon-reload"}));

  // Off with nothing installed needs no systemctl at all.
  calls_.clear();
  // With nothing installed, turning off has no files to remove and makes no calls.
  reminder.sync({false, "", ""});
  EXPECT_TRUE(calls_.empty());
}

TEST_F(ReminderFiles, StateSurvivesARestartAndAFailureKeepsTheOldState) {
  // A temporary Reminder records 2026-03-10, and a second one on the same paths reads that state
  // back.
  Reminder(paths_, fake()).sync({true, "21:00", "2026-03-10"});
  // Only the enable call fails, so daemon-reload still succeeds. After the throw, the time in
  // memory and the day on disk are both unchanged.
  Reminder again(paths_, fake("enable"));
  EXPECT_FALSE(again.due_on("2026-03-10"));
  EXPECT_TRUE(again.due_on("2026-03-11"));

  // systemctl failing: reported, and the host keeps what it had.
  fs::remove(timer());
  EXPECT_THROW(again.sync({true, "06:00", "2026-03-11"}), std::runtime_error);
  EXPECT_EQ(again.state().time, "21:00");
  EXPECT_EQ(Reminder(paths_, fake()).state().recorded_day, "2026-03-10");
  // The next sync tries again rather than taking the written files for done.
  calls_.clear();
  // The retry repeats daemon-reload and the failing enable rather than treating its written files
  // as already done.
  EXPECT_THROW(again.sync({true, "06:00", "2026-03-11"}), std::runtime_error);
  EXPECT_EQ(calls_.size(), 2u);

  // Off removes the files even when systemctl fails, and says it failed.
  Reminder failing_off(paths_, fake("disable"));
  failing_off.sync({true, "06:00", ""});
  // Turning off still removes the files when disable fails, and then throws.
  EXPECT_THROW(failing_off.sync({false, "", ""}), std::runtime_error);
  EXPECT_FALSE(fs::exists(timer()));
  EXPECT_FALSE(fs::exists(bus_service()));
}

// Malformed input is refused before anything is written: an hour of 25, a day not in YYYY-MM-DD
// form, and a time with an embedded newline. Turning off with only a recorded day is accepted.
TEST_F(ReminderFiles, CommandsRefuseMalformedInputAndHandOverTheOpenRequestOnce) {
  auto reminder = std::make_shared<Reminder>(paths_, fake());
  tessary::CommandTable commands;
  tessary::reminder::add_reminder_commands(commands, reminder);
  const struct {
    nlohmann::json args;
    bool ok;
  } cases[] = {
      {{{"on", true}, {"time", "25:00"}, {"recordedDay", nullptr}}, false},
      {{{"on", true}, {"time", "21:00"}, {"recordedDay", "10/03/2026"}}, false},
      {{{"on", true}, {"time", "21:00\nExecStart=/bin/sh"}}, false},
      {{{"on", false}, {"recordedDay", "2026-03-10"}}, true},
  };
  for (const auto& c : cases) EXPECT_EQ(commands.invoke("reminder_sync", c.args).ok, c.ok) << c.args.dump();
  EXPECT_FALSE(fs::exists(timer()));

  // reminder_sync reports the pending open request once and clears it, so reminder_take_open
  // called right after finds none.
  reminder->request_open_today();
  EXPECT_EQ(commands.invoke("reminder_sync", {{"on", false}}).value, R"({"openToday":true})");
  EXPECT_EQ(commands.invoke("reminder_take_open", {}).value, R"({"openToday":false})");
}

}  // namespace
