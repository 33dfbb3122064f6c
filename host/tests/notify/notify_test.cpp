// The daily reminder as a desktop notification, with the real program on a
// private session bus (scripts/test-host.sh runs this under Xvfb and
// dbus-run-session). A stand-in for the desktop's notification service owns
// org.freedesktop.Notifications in this process; systemctl is a script that
// records its arguments, found first on PATH; the timer's own command
// (busctl) sends the `remind` action as the timer would.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "identity.h"
#include "webdriver.h"

namespace {

namespace fs = std::filesystem;
using webdriver::json;
using webdriver::run;
using webdriver::Session;

const std::string kApp = std::string(tessary::identity::kScheme) + "://" + tessary::identity::kHost;
// The summary the tests expect on every reminder. The curly apostrophe is part of the compared
// text, so a plain ' would not match.
constexpr const char* kText = "You haven’t recorded today yet.";

// Only the first interface of this XML is registered (serve uses interfaces[0]). Its Notify
// signature fixes what on_call reads: child 3 is the summary string, child 5 the action list, and
// the reply is one uint32 id.
constexpr const char* kIntrospection = R"(<node><interface name="org.freedesktop.Notifications">
  <method name="Notify"><arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
    <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
    <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/></method>
  <method name="GetCapabilities"><arg type="as" direction="out"/></method>
  <method name="CloseNotification"><arg type="u" direction="in"/></method>
  <method name="GetServerInformation"><arg type="s" direction="out"/><arg type="s" direction="out"/>
    <arg type="s" direction="out"/><arg type="s" direction="out"/></method>
  <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
  <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
</interface></node>)";

// The notification service: records every Notify call; the test clicks.
class Notifications {
 public:
  // One recorded Notify call. `id` is the value returned to the caller, starting at 1. `actions`
  // is the flat key/label list as sent, such as "default", "Record today". `sender` is the
  // caller's unique bus name, which pid_of turns into a process id.
  struct Notice {
    guint32 id;
    std::string summary;
    std::vector<std::string> actions;
    std::string sender;
  };

  // Starts the GLib loop on its own thread, then waits up to 10 seconds for the name-acquired
  // callback to set owned_. Without this wait a test could run the timer before the name is owned.
  // If there is no session bus, serve never sets owned_, the wait times out, and construction
  // throws.
  Notifications() {
    thread_ = std::thread([this] { serve(); });
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(10), [this] { return owned_; });
    if (!owned_) throw std::runtime_error("cannot own org.freedesktop.Notifications (no session bus?)");
  }
  // Quitting must happen on the serving thread, so it is queued onto context_. serve then leaves
  // g_main_loop_run and releases the name, the object and the loop, and join waits for that
  // teardown before the members are destroyed.
  ~Notifications() {
    g_main_context_invoke(
        context_,
        [](gpointer loop) {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return G_SOURCE_REMOVE;
        },
        loop_);
    thread_.join();
  }

  // Returns a copy taken under the lock, so later Notify calls cannot change the caller's vector.
  std::vector<Notice> notices() {
    std::lock_guard lock(mutex_);
    return notices_;
  }
  // Waits up to `seconds` for `count` notifications.
  std::vector<Notice> wait(std::size_t count, double seconds) {
    std::unique_lock lock(mutex_);
    // The predicate is rechecked on each notify_all from on_call, and on timeout the vector is
    // returned anyway. With count 2 and one notice, the call waits the full time and returns one
    // element; that is how the tests prove that no second notification arrived.
    changed_.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return notices_.size() >= count; });
    return notices_;
  }
  // Her click on the notification, then its closing, as a desktop sends them.
  void click(guint32 id) {
    // Broadcast (null destination) on the path and interface the program listens to. It carries
    // the id Notify returned and the "default" key, the first action the program listed.
    // NotificationClosed for the same id follows, in that order.
    g_dbus_connection_emit_signal(bus_, nullptr, "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                                  "ActionInvoked", g_variant_new("(us)", id, "default"), nullptr);
    g_dbus_connection_emit_signal(bus_, nullptr, "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                                  "NotificationClosed", g_variant_new("(uu)", id, 2u), nullptr);
  }
  // Asks the bus daemon which process owns a unique name such as ":1.42". The call blocks on the
  // caller's thread with the default timeout. On any error the reply is null and 0 is returned,
  // which callers treat as failure.
  pid_t pid_of(const std::string& sender) {
    GVariant* reply = g_dbus_connection_call_sync(
        bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetConnectionUnixProcessID",
        g_variant_new("(s)", sender.c_str()), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    guint32 pid = 0;
    if (reply) g_variant_get(reply, "(u)", &pid), g_variant_unref(reply);
    return static_cast<pid_t>(pid);
  }

 private:
  // Dispatched on the serving thread, because the object was registered while context_ was
  // thread-default. Any method other than the three handled gets an empty reply, which matches
  // CloseNotification's lack of out-arguments.
  static void on_call(GDBusConnection*, const char* sender, const char*, const char*, const char* method,
                      GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<Notifications*>(data);
    const std::string name(method);
    if (name == "GetCapabilities") {
      const char* caps[] = {"actions", "body"};
      return g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", caps));
    }
    if (name == "GetServerInformation")
      return g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "test", "tessary", "1", "1.2"));
    if (name != "Notify") return g_dbus_method_invocation_return_value(invocation, nullptr);
    const char *summary = nullptr, **actions = nullptr;
    // "&s" borrows the string from `parameters`, so it is copied into the Notice before this call
    // returns. "^a&s" returns a newly allocated array of borrowed pointers, so only the array
    // itself is freed with g_free.
    g_variant_get_child(parameters, 3, "&s", &summary);
    g_variant_get_child(parameters, 5, "^a&s", &actions);
    Notice notice{0, summary, {}, sender};
    for (const char** a = actions; a && *a; ++a) notice.actions.emplace_back(*a);
    g_free(actions);
    {
      std::lock_guard lock(self->mutex_);
      // The id is assigned under the lock as size + 1, so the first notice gets 1 and the second
      // 2. The same value goes back to the caller as Notify's reply.
      notice.id = static_cast<guint32>(self->notices_.size() + 1);
      self->notices_.push_back(notice);
    }
    // Woken after the lock is released, so a waiter in wait() can take the mutex at once.
    self->changed_.notify_all();
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", notice.id));
  }

  // Runs on thread_. context_ is pushed as thread-default before any bus call, so name-ownership
  // callbacks and method calls are dispatched to this loop. If g_bus_get_sync fails, bus_ stays
  // null, nothing is registered, and the loop idles until the destructor quits it.
  void serve() {
    context_ = g_main_context_new();
    g_main_context_push_thread_default(context_);
    loop_ = g_main_loop_new(context_, FALSE);
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    // Only method_call is set, so there are no properties. The vtable is static because the
    // registration keeps a pointer to it.
    static const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {}};
    guint object = bus_ ? g_dbus_connection_register_object(bus_, "/org/freedesktop/Notifications", node->interfaces[0],
                                                            &vtable, this, nullptr, nullptr)
                        : 0;
    // The captureless lambda converts to the C callback. Flags NONE means that if another
    // connection already owns the name, this callback never runs and the constructor throws after
    // its 10 seconds.
    guint name = bus_ ? g_bus_own_name_on_connection(
                            bus_, "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_NONE,
                            [](GDBusConnection*, const char*, gpointer data) {
                              auto* self = static_cast<Notifications*>(data);
                              std::lock_guard lock(self->mutex_);
                              self->owned_ = true;
                              self->changed_.notify_all();
                            },
                            nullptr, this, nullptr)
                      : 0;
    g_main_loop_run(loop_);
    // Teardown runs only after the loop quits. The name and the object are released before the
    // loop and context are freed, and the context is popped on the same thread that pushed it.
    if (name) g_bus_unown_name(name);
    if (object) g_dbus_connection_unregister_object(bus_, object);
    g_dbus_node_info_unref(node);
    g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
  }

  std::thread thread_;
  // mutex_ guards owned_ and notices_, and changed_ is signalled whenever either changes.
  std::mutex mutex_;
  std::condition_variable changed_;
  bool owned_ = false;
  std::vector<Notice> notices_;
  // These are set by serve on thread_. The destructor, click and pid_of read them only after the
  // constructor has seen owned_, which the callback can set only once serve has set them.
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* bus_ = nullptr;
};

// An isolated home, and systemctl as a recording script in its bin folder.
struct Home {
  // `root` holds bin/, cache/, program.log and systemctl.log. data_home and config_home are share/
  // and config/ under it unless bus_home replaces them.
  fs::path root;
  fs::path data_home;
  fs::path config_home;
  // The program's environment. root/bin comes first on PATH so the recording systemctl is found
  // before the real one. If PATH is unset, "/usr/bin:/bin" follows it.
  std::map<std::string, std::string> env() const {
    const char* path = std::getenv("PATH");
    return {{"HOME", root.string()},
            {"XDG_DATA_HOME", data_home.string()},
            {"XDG_CACHE_HOME", (root / "cache").string()},
            {"XDG_CONFIG_HOME", config_home.string()},
            {"PATH", (root / "bin").string() + ":" + (path ? path : "/usr/bin:/bin")},
            {"GTK_A11Y", "none"}};
  }
  // The unit files the reminder switch installs and removes. service() holds the ExecStart line
  // that run_timer_command executes.
  fs::path timer() const { return config_home / "systemd/user/tessary-reminder.timer"; }
  fs::path service() const { return config_home / "systemd/user/tessary-reminder.service"; }
  fs::path bus_service() const {
    return data_home / "dbus-1/services" / (std::string(tessary::identity::kAppId) + ".service");
  }
  // The reminder state file the page updates once today is recorded.
  fs::path state() const { return data_home / tessary::identity::kAppId / "reminder.json"; }
  std::string log() const { return (root / "program.log").string(); }
};

// A missing file yields an empty string rather than an error, so polling in `eventually` can read
// a file that has not been written yet.
std::string read(const fs::path& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

Home make_home(const std::string& name) {
  const char* base = std::getenv("TESSARY_TEST_TMP");
  // TESSARY_TEST_TMP is used when set and non-empty. The folder is removed first, so leftovers
  // from an earlier run cannot satisfy the checks.
  fs::path dir = (base && *base ? fs::path(base) : fs::temp_directory_path()) / ("notify-" + name);
  fs::remove_all(dir);
  fs::create_directories(dir / "bin");
  // The temporary ofstream is flushed and closed at the end of this statement, before permissions
  // are set. The script appends its arguments as one line, so "--user daemon-reload" is logged as
  // "--user daemon-reload\n".
  std::ofstream(dir / "bin" / "systemctl")
      << "#!/bin/sh\necho \"$*\" >> '" << (dir / "systemctl.log").string() << "'\n";
  // owner_all sets read, write and execute for the owner, which the shell needs to run the script.
  fs::permissions(dir / "bin" / "systemctl", fs::perms::owner_all);
  return Home{dir, dir / "share", dir / "config"};
}

// A home whose data and config folders are those of the session bus, which
// finds the program's service file there and starts it with that environment.
Home bus_home(const std::string& name) {
  Home home = make_home(name);
  const char* data = std::getenv("XDG_DATA_HOME");
  const char* config = std::getenv("XDG_CONFIG_HOME");
  if (data && *data) home.data_home = data;
  if (config && *config) home.config_home = config;
  return home;
}

// Polls every 100 ms, with a 20-second default. The condition is always checked at least once.
// After the deadline passes, the result is false without one last check.
bool eventually(const std::function<bool()>& condition, double seconds = 20) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return true;
}

// The local date, because the entry sheet shows the local day. The buffer of 11 fits "YYYY-MM-DD"
// plus the NUL.
std::string local_today() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[11];
  std::strftime(text, sizeof text, "%Y-%m-%d", &local);
  return text;
}

// What the systemd timer runs, from the installed unit.
void run_timer_command(const Home& home) {
  // 10 is the length of "ExecStart=". For "ExecStart=/x/app remind\n" the command is "/x/app
  // remind". If there is no newline, find returns npos and substr takes the rest of the file. The
  // ASSERTs return from this void function early, and stderr is merged so a failure shows it.
  std::string unit = read(home.service());
  auto at = unit.find("ExecStart=");
  ASSERT_NE(at, std::string::npos) << unit;
  std::string command = unit.substr(at + 10, unit.find('\n', at) - at - 10);
  auto [status, out] = run(command + " 2>&1");
  ASSERT_EQ(status, 0) << command << ": " << out;
}

std::unique_ptr<Session> start(const Home& home) {
  // Waits up to 60 seconds for a loaded document with a `.fab` element. The two localStorage keys
  // are set before any test step.
  auto session = std::make_unique<Session>(TESSARY_AUTOMATION_BINARY, home.env(), home.log());
  session->wait_for("document.readyState === 'complete' && !!document.querySelector('.fab')", 60);
  session->execute(
      "localStorage.setItem('disclaimerDismissed', '1'); localStorage.setItem('cookieConsent', 'declined');");
  return session;
}

// Flips the Daily Reminder switch in Settings; optionally sets her time.
void set_reminder(Session& s, bool on, const std::string& time = "") {
  s.execute("location.hash = '/settings';");
  try {
    // On a timeout the URL and the page's text are recorded as a failure, and the error is
    // rethrown so the test stops.
    s.wait_for("!!document.querySelector('.settings-reminder-toggle input')");
  } catch (const webdriver::Error&) {
    ADD_FAILURE() << s.url() << "\n" << s.execute("return document.body.innerText").dump();
    throw;
  }
  // The box is clicked only when its state differs, so turning it on twice leaves it on (the 07:30
  // step relies on this). Setting `value` alone fires no event, so "change" is dispatched to make
  // the page pick up the time.
  s.execute(
      "const box = document.querySelector('.settings-reminder-toggle input');"
      "if (box.checked !== arguments[0]) box.click();"
      "if (arguments[1]) { const t = document.querySelector('.settings-reminder-time');"
      "  t.value = arguments[1]; t.dispatchEvent(new Event('change')); }",
      json::array({on, time}));
}

// Saves today through the open entry sheet.
void save_open_sheet(Session& s) {
  // Picks the "H - Heavy" button so the form becomes savable, then waits until Save is enabled
  // before clicking. It finishes only when the form's action bar is gone.
  s.execute(
      "const sheet = document.querySelector('.modal-overlay');"
      "[...sheet.querySelectorAll('button')].find((b) => b.textContent === 'H - Heavy').click();");
  s.wait_for(
      "![...document.querySelectorAll('.modal-overlay button')].find((b) => b.textContent === 'Save')?.disabled");
  s.execute("[...document.querySelectorAll('.modal-overlay button')].find((b) => b.textContent === 'Save').click();");
  s.wait_for("!document.querySelector('.modal-overlay .obs-form-actions')");
}

TEST(DesktopReminder, FromTheSwitchToTheNotificationToTodaysSheet) {
  Notifications notifications;
  Home home = make_home("running");
  auto session = start(home);

  // Turning the switch on must install the timer. On failure the message shows the switch state
  // and any toasts.
  set_reminder(*session, true);
  ASSERT_TRUE(eventually([&] { return fs::exists(home.timer()); }))
      << "no timer; log: " << home.log() << "\n"
      << session
             ->execute(
                 "return [document.querySelector('.settings-reminder-toggle input').checked, "
                 "[...document.querySelectorAll('.toast')].map((t) => t.textContent)]")
             .dump();
  // The default time is 21:00. The bus service file must start the canonical binary path with
  // --gapplication-service, so the session bus can launch the program when it is closed.
  EXPECT_NE(read(home.timer()).find("OnCalendar=*-*-* 21:00:00\n"), std::string::npos) << read(home.timer());
  EXPECT_NE(read(home.bus_service())
                .find("Exec='" + fs::canonical(TESSARY_AUTOMATION_BINARY).string() + "' --gapplication-service\n"),
            std::string::npos)
      << read(home.bus_service());
  EXPECT_NE(session
                ->execute("return document.querySelector('.settings-reminder-toggle').closest('.card, section, div')"
                          ".parentElement.textContent")
                .get<std::string>()
                .find("desktop notification, even when its window is closed"),
            std::string::npos);
  // Changing only the time must rewrite OnCalendar in the installed timer.
  set_reminder(*session, true, "07:30");
  EXPECT_TRUE(eventually([&] { return read(home.timer()).find("OnCalendar=*-*-* 07:30:00\n") != std::string::npos; }));

  // Today unrecorded: one notification with the banner's text, also when the timer runs twice.
  run_timer_command(home);
  // The first run must produce exactly one notice, whose id is 1. The second run must add nothing:
  // wait(2, 2) times out after 2 seconds and still returns one element.
  auto notices = notifications.wait(1, 20);
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].summary, kText);
  EXPECT_EQ(notices[0].actions, (std::vector<std::string>{"default", "Record today"}));
  run_timer_command(home);
  EXPECT_EQ(notifications.wait(2, 2).size(), 1u);

  // Her click opens today's sheet in the running window.
  notifications.click(notices[0].id);
  // The click must open the entry sheet with its date input set to the local date.
  session->wait_for("document.querySelector('.modal-overlay input[type=\"date\"]')?.value === '" + local_today() + "'");

  // Recorded: the page tells the host, and the timer brings nothing.
  save_open_sheet(*session);
  // Saving must reach the host, which writes today's date into the state file. After that, a third
  // timer run must bring no notice within 3 seconds.
  ASSERT_TRUE(eventually([&] { return read(home.state()).find(local_today()) != std::string::npos; }))
      << read(home.state());
  run_timer_command(home);
  EXPECT_EQ(notifications.wait(2, 3).size(), 1u);

  // Off removes everything it installed.
  set_reminder(*session, false);
  // Turning the switch off must remove the timer, the service and the bus service file. The
  // systemctl log must show reload, enable, restart and disable --now, in any order.
  EXPECT_TRUE(eventually([&] { return !fs::exists(home.timer()); }));
  EXPECT_FALSE(fs::exists(home.service()));
  EXPECT_FALSE(fs::exists(home.bus_service()));
  std::string calls = read(home.root / "systemctl.log");
  for (const char* call : {"--user daemon-reload\n", "--user enable tessary-reminder.timer\n",
                           "--user restart tessary-reminder.timer\n", "--user disable --now tessary-reminder.timer\n"})
    EXPECT_NE(calls.find(call), std::string::npos) << call << " missing from:\n" << calls;
}

TEST(DesktopReminder, TheTimerStartsTheClosedProgramWhoseNotificationOpensTheWindow) {
  Notifications notifications;
  // The program's files land in the session bus's data folder, so the bus can find the service
  // file when nothing is running.
  Home home = bus_home("closed");
  {
    auto session = start(home);
    set_reminder(*session, true);
    ASSERT_TRUE(eventually([&] { return fs::exists(home.bus_service()); }));
    // The session is destroyed, and the test waits up to 15 seconds for that process to exit. This
    // makes sure the timer command below finds no running program.
    const pid_t first = session->browser_pid();
    session.reset();
    ASSERT_TRUE(eventually([&] { return !webdriver::pid_alive(first); }, 15));
  }
  // The bus starts the program from its service file; no window until her click.
  run_timer_command(home);
  auto notices = notifications.wait(1, 30);
  ASSERT_EQ(notices.size(), 1u) << "log: " << home.log();
  EXPECT_EQ(notices[0].summary, kText);
  // The sender of Notify is the bus-started program. Its pid is used to check that it has no
  // window titled exactly "Tessary" before the click and that one appears within 30 seconds after
  // it.
  const pid_t program = notifications.pid_of(notices[0].sender);
  ASSERT_GT(program, 0);
  EXPECT_TRUE(webdriver::windows_of(program, "^Tessary$").empty());
  notifications.click(notices[0].id);
  EXPECT_FALSE(webdriver::wait_window(program, "^Tessary$", 30).empty());
  // The process was started by the bus, not by a session, so it is stopped with SIGTERM, and the
  // test waits up to 15 seconds for it to exit.
  kill(program, SIGTERM);
  EXPECT_TRUE(eventually([&] { return !webdriver::pid_alive(program); }, 15)) << "still running";
}

}  // namespace
