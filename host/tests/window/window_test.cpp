// Tests of the real program in a real window: build/host/tessary-automation
// driven through WebKitWebDriver, X11 tools for what the page cannot see
// (window geometry, native dialogs, keyboard), and build/host/tessary itself
// for start-up. Needs $DISPLAY (scripts/test-host.sh starts Xvfb).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <regex>
#include <sstream>
#include <thread>

#include "asset_table.h"
#include "identity.h"
#include "webdriver.h"

namespace {

namespace fs = std::filesystem;
using webdriver::json;
using webdriver::run;
using webdriver::Session;
using webdriver::trim;

const std::string kApp = std::string(tessary::identity::kScheme) + "://" + tessary::identity::kHost;

fs::path work_root() {
  static const fs::path root = [] {
    const char* base = std::getenv("TESSARY_TEST_TMP");
    fs::path dir = base && *base ? fs::path(base) : fs::temp_directory_path();
    std::string pattern = (dir / "window-tests.XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    return fs::path(pattern);
  }();
  return root;
}

fs::path screenshot_dir() {
  const char* dir = std::getenv("TESSARY_SCREENSHOT_DIR");
  fs::path path = dir && *dir ? fs::path(dir) : work_root() / "screenshots";
  fs::create_directories(path);
  return path;
}

void screenshot(const std::string& name) {
  fs::path file = screenshot_dir() / (name + ".png");
  run("import -window root '" + file.string() + "' 2>/dev/null");
}

// An isolated home for one run of the program; data lives several missing
// folders deep so start-up has to create them.
struct Home {
  fs::path root;
  std::map<std::string, std::string> env() const {
    return {{"HOME", root.string()},
            {"XDG_DATA_HOME", (root / "share" / "deeper").string()},
            {"XDG_CACHE_HOME", (root / "cache").string()},
            {"XDG_CONFIG_HOME", (root / "config").string()},
            {"GTK_A11Y", "none"}};
  }
  fs::path data_dir() const { return root / "share" / "deeper" / tessary::identity::kAppId; }
  std::string log() const { return (root / "program.log").string(); }
};

Home make_home(const std::string& name) {
  Home home{work_root() / name};
  fs::create_directories(home.root);
  return home;
}

std::string asset_title(const std::string& path) {
  const tessary::AssetEntry* entry = tessary::app_assets().find(path);
  if (!entry) return "<no " + path + ">";
  std::smatch match;
  std::string html = tessary::decompress(*entry).value_or("");
  if (!std::regex_search(html, match, std::regex("<title>([^<]*)</title>"))) return "";
  return match[1];
}

std::string first_script_asset() {
  for (const auto& entry : tessary::app_assets().entries()) {
    std::string path = entry.path;
    if (path.rfind("assets/", 0) == 0 && path.ends_with(".js")) return "/" + path;
  }
  return "";
}

void wait_loaded(Session& session) { session.wait_for("document.readyState === 'complete'"); }

// --- One window shared by the read-only checks ----------------------------------

class Window : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    home_ = new Home(make_home("window"));
    session_ = new Session(TESSARY_AUTOMATION_BINARY, home_->env(), home_->log());
    wait_loaded(*session_);
    window_ = webdriver::wait_window(session_->browser_pid(), "^Tessary$", 20);
  }
  static void TearDownTestSuite() {
    delete session_;
    delete home_;
  }
  void SetUp() override {
    ASSERT_NE(session_, nullptr);
    ASSERT_TRUE(webdriver::pid_alive(session_->browser_pid())) << "program ended; log: " << home_->log();
  }
  static Session& session() { return *session_; }

  static inline Home* home_ = nullptr;
  static inline Session* session_ = nullptr;
  static inline std::string window_;
};

TEST_F(Window, OpensOnTheAppFromTheAssetScheme) {
  EXPECT_EQ(session().url(), kApp + "/");
  EXPECT_EQ(session().title(), "Tessary — Creighton Model (CrMS) Fertility Charting");
  EXPECT_EQ(session().title(), asset_title("index.html"));
  json page = session().execute(R"(return {
      app: !!document.querySelector('#app'),
      protocol: location.protocol, host: location.host,
      secure: window.isSecureContext, subtle: !!(window.crypto && crypto.subtle),
      indexedDB: typeof indexedDB, bridge: typeof (window.__TESSARY__ && window.__TESSARY__.hostInvoke),
      same: window.hostInvoke === (window.__TESSARY__ && window.__TESSARY__.hostInvoke) })");
  EXPECT_EQ(page, json({{"app", true},
                        {"protocol", "tessary:"},
                        {"host", "localhost"},
                        {"secure", true},
                        {"subtle", true},
                        {"indexedDB", "object"},
                        {"bridge", "function"},
                        {"same", true}}));
  EXPECT_TRUE(fs::is_directory(home_->data_dir())) << home_->data_dir();
}

TEST_F(Window, ServesEachPathItsPageOrTheApp) {
  const std::string app = asset_title("index.html");
  const std::pair<std::string, std::string> cases[] = {
      {"/support", asset_title("support/index.html")},
      {"/support/", asset_title("support/index.html")},
      {"/privacy", asset_title("privacy/index.html")},
      {"/acknowledgments", asset_title("acknowledgments/index.html")},
      {"/no/such/page", app},
      {"/%2e%2e/%2e%2e/etc/passwd", app},
      {"/support%00", app},
      {"/" + std::string(5000, 'x'), app},
      {"/", app},
  };
  for (const auto& [path, title] : cases) {
    SCOPED_TRACE(path.substr(0, 40));
    session().navigate(kApp + path);
    wait_loaded(session());
    EXPECT_EQ(session().title(), title);
    // Every page of the app gets the bridge.
    EXPECT_EQ(session().execute("return typeof window.__TESSARY__.hostInvoke"), "function");
  }
}

TEST_F(Window, SchemeAnswersFetchModulesAndCrypto) {
  const std::string script = first_script_asset();
  ASSERT_FALSE(script.empty());
  json result = session().execute_async(R"(
      const [script, done] = arguments;
      const probe = async () => {
        const head = async (path) => {
          const r = await fetch(path);
          return [r.status, r.headers.get('content-type'), (await r.text()).includes('id="app"')];
        };
        const digest = await crypto.subtle.digest('SHA-256', new TextEncoder().encode('abc'));
        await import(script);
        return {
          index: await head('/'),
          missing: await head('/assets/missing-0000.js'),
          script: (await head(script)).slice(0, 2),
          digest: Array.from(new Uint8Array(digest).slice(0, 4)),
        };
      };
      probe().then(done, (e) => done({ error: String(e) }));)",
                                        json::array({script}));
  EXPECT_EQ(result, json({{"index", {200, "text/html", true}},
                          {"missing", {200, "text/html", true}},
                          {"script", {200, "text/javascript"}},
                          {"digest", {0xba, 0x78, 0x16, 0xbf}}}));
}

TEST_F(Window, BridgeRefusesUnknownCommands) {
  const std::pair<std::string, std::string> cases[] = {
      {"window.__TESSARY__.hostInvoke('no_such_command', {a: 1})", "unknown command: no_such_command"},
      {"window.hostInvoke('api_prox')", "unknown command: api_prox"},
      {"window.hostInvoke('x', {self: (() => { const o = {}; o.o = o; return o; })()})", "invalid arguments for x"},
  };
  for (const auto& [call, message] : cases) {
    SCOPED_TRACE(call);
    json result = session().execute_async("const done = arguments[0]; Promise.resolve().then(() => " + call +
                                          ").then((v) => done({ resolved: v ?? null }), "
                                          "(e) => done({ isError: e instanceof Error, message: e.message }));");
    ASSERT_TRUE(result.contains("message")) << result;
    EXPECT_TRUE(result["isError"].get<bool>());
    EXPECT_EQ(result["message"].get<std::string>().substr(0, message.size()), message);
  }
  // The page still works after refusals.
  EXPECT_EQ(session().execute("return 1 + 1"), 2);
}

TEST_F(Window, HasItsTitleSizeMinimumAndCentre) {
  EXPECT_EQ(trim(run("xdotool getwindowname " + window_).out), "Tessary");
  std::string info = run("xwininfo -id " + window_).out;
  std::smatch m;
  auto field = [&](const std::string& name) {
    return std::regex_search(info, m, std::regex(name + ":\\s+(-?\\d+)")) ? std::stoi(m[1]) : -1;
  };
  EXPECT_EQ(field("Width"), 1100);
  EXPECT_EQ(field("Height"), 820);
  std::string root = run("xwininfo -root").out;
  int screen_w = std::regex_search(root, m, std::regex("Width:\\s+(\\d+)")) ? std::stoi(m[1]) : 0;
  int screen_h = std::regex_search(root, m, std::regex("Height:\\s+(\\d+)")) ? std::stoi(m[1]) : 0;
  EXPECT_NEAR(field("Absolute upper-left X"), (screen_w - 1100) / 2, 1);
  EXPECT_NEAR(field("Absolute upper-left Y"), (screen_h - 820) / 2, 1);
  // No window manager runs under Xvfb, so the minimum is checked as the
  // size hint a window manager enforces.
  EXPECT_NE(run("xprop -id " + window_ + " WM_NORMAL_HINTS").out.find("minimum size: 360 by 520"), std::string::npos);
  session().navigate(kApp + "/");
  wait_loaded(session());
  // The shell renders after start-up work and font loading; a page that
  // never fills #app is photographed as it is.
  try {
    session().wait_for("document.querySelector('#app').childElementCount > 0", 10);
    session().execute_async("const done = arguments[0]; document.fonts.ready.then(() => setTimeout(done, 500));");
  } catch (const webdriver::Error&) {
  }
  screenshot("window");
}

// Ctrl+plus (or = or keypad +), Ctrl+minus (or keypad -) and Ctrl+0 zoom the
// page as desktop browsers do: the page's width in CSS pixels shrinks as it
// grows, within 50% and 300%.
TEST_F(Window, CtrlPlusMinusAndZeroZoomThePage) {
  session().navigate(kApp + "/");
  wait_loaded(session());
  struct ResetZoom {
    ~ResetZoom() {
      try {
        webdriver::press_keys(window_, "ctrl+0");
      } catch (const webdriver::Error&) {
      }
    }
  } reset;
  const double full = session().execute("return window.innerWidth").get<double>();
  const struct {
    std::string keys;
    double zoom;
  } steps[] = {
      {"ctrl+plus", 1.1},
      {"ctrl+equal", 1.25},
      {"ctrl+KP_Add", 1.5},
      {"ctrl+minus", 1.25},
      {"ctrl+KP_Subtract", 1.1},
      {"ctrl+0", 1.0},
      {"ctrl+minus ctrl+minus ctrl+minus ctrl+minus ctrl+minus ctrl+minus ctrl+minus", 0.5},
      {"ctrl+0", 1.0},
      {"ctrl+plus ctrl+plus ctrl+plus ctrl+plus ctrl+plus ctrl+plus ctrl+plus ctrl+plus ctrl+plus", 3.0},
      {"ctrl+0", 1.0},
  };
  for (const auto& step : steps) {
    webdriver::press_keys(window_, step.keys);
    const std::string expected = std::to_string(full / step.zoom);
    try {
      session().wait_for("Math.abs(window.innerWidth - " + expected + ") <= 2", 5);
    } catch (const webdriver::Error&) {
      ADD_FAILURE() << step.keys << ": innerWidth " << session().execute("return window.innerWidth")
                    << ", expected about " << expected;
    }
  }
}

// The web app's service worker cannot take the asset scheme; the page must not
// notice: registration is refused quietly and the layout is built as always.
TEST_F(Window, RunsTheSameWhenTheServiceWorkerIsRefused) {
  session().navigate(kApp + "/");
  wait_loaded(session());
  json result = session().execute_async(R"(
      const done = arguments[0];
      const settle = () => new Promise((r) => setTimeout(r, 500));
      (async () => {
        await settle();
        const sw = 'serviceWorker' in navigator;
        const again = sw
          ? await navigator.serviceWorker.register('/sw.js', { scope: '/' }).then(() => 'registered', (e) => 'refused')
          : 'unavailable';
        return {
          registerScript: !!document.querySelector('script[src="/registerSW.js"]'),
          outcome: again,
          controlled: sw && navigator.serviceWorker.controller !== null,
          layout: !!document.querySelector('#main-content') && !!document.querySelector('.bottom-nav'),
        };
      })().then(done, (e) => done({ error: String(e) }));)");
  std::cout << "service worker under the asset scheme: " << result.dump() << std::endl;
  EXPECT_EQ(result["registerScript"], true);
  EXPECT_NE(result["outcome"], "registered");
  EXPECT_EQ(result["controlled"], false);
  EXPECT_EQ(result["layout"], true);
}

// The page raises alert() and confirm() on a timer; the native dialog is
// answered with the mouse or keyboard, and the page records what it got.
TEST_F(Window, AlertAndConfirmUseNativeDialogs) {
  struct Case {
    std::string name;
    std::string call;
    std::string action;  // "cancel-click", "ok-click", "return", "escape"
    json answer;
  };
  const Case cases[] = {
      {"confirm-cancel", "confirm('Delete all data?')", "cancel-click", false},
      {"confirm-ok", "confirm('Delete all data?')", "ok-click", true},
      {"confirm-return", "confirm('Keep going?')", "return", true},
      {"confirm-escape", "confirm('Keep going?')", "escape", false},
      {"alert", "alert('Saved.')", "return", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    session().execute("window.__log = ['before']; setTimeout(() => { const a = " + c.call +
                      "; window.__log.push(a === undefined ? null : a); }, 100);");
    std::string dialog = webdriver::wait_window(session().browser_pid(), "^Tessary$", 10, window_);
    EXPECT_EQ(trim(run("xdotool getwindowname " + dialog).out), "Tessary");
    EXPECT_NE(run("xprop -id " + dialog + " WM_TRANSIENT_FOR").out.find(window_.substr(0, 2)), std::string::npos);
    if (c.name == "confirm-cancel" || c.name == "alert") screenshot("dialog-" + c.name);
    if (c.action.ends_with("-click")) {
      std::string geometry = run("xdotool getwindowgeometry --shell " + dialog).out;
      std::smatch m;
      auto get = [&](const char* key) {
        return std::regex_search(geometry, m, std::regex(std::string(key) + "=(\\d+)")) ? std::stoi(m[1]) : 0;
      };
      // The buttons share the dialog's bottom row: Cancel left, OK right.
      int x = get("X") + get("WIDTH") * (c.action == "cancel-click" ? 1 : 3) / 4;
      int y = get("Y") + get("HEIGHT") - 18;
      ASSERT_EQ(run("xdotool mousemove --sync " + std::to_string(x) + " " + std::to_string(y) + " click 1").status, 0);
    } else {
      webdriver::press_keys(dialog, c.action == "return" ? "Return" : "Escape");
    }
    json log = session().wait_for("window.__log.length === 2 && window.__log", 10);
    EXPECT_EQ(log, json::array({"before", c.answer}));
    EXPECT_TRUE(webdriver::windows_of(session().browser_pid(), "^Tessary$").size() == 1);
  }
}

// The page names its language at start; the program's own dialogs follow it,
// and follow it back.
TEST_F(Window, NativeDialogsSpeakThePagesLanguage) {
  for (const auto& [language, title] :
       {std::pair<std::string, std::string>{"es", "Guardar archivo"}, {"en", "Save File"}}) {
    SCOPED_TRACE(language);
    session().execute("localStorage.setItem('language', " + json(language).dump() + "); location.reload();");
    wait_loaded(session());
    session().wait_for("document.documentElement.lang === " + json(language).dump(), 15);
    session().execute("window.__TESSARY__.hostInvoke('save_file', {name: 'x.json', content: '{}'})");
    std::string dialog = webdriver::wait_window(session().browser_pid(), "^" + title + "$", 10, window_);
    if (language == "es") screenshot("dialog-save-es");
    webdriver::press_keys(dialog, "Escape");
  }
  session().execute("localStorage.removeItem('language'); location.reload();");
  wait_loaded(session());
}

// A background task asks the main thread for a native dialog and waits; the
// automation build's test_dialog command is such a task. The page keeps
// running while the dialog is open, and the answer comes back to the task.
TEST_F(Window, TaskAsksForANativeDialogAndGetsTheAnswer) {
  struct Case {
    std::string name;
    json request;
    std::string action;  // "return", "escape", "click-left"
    json answer;
  };
  const json question = {{"kind", "question"},
                         {"title", "Update available"},
                         {"message", "Tessary 2.5.0 is available (you have 2.4.4). Install it now?"},
                         {"buttons", {"Later", "Install"}},
                         {"default_button", 1}};
  json information = {{"kind", "information"},
                      {"title", "Update complete"},
                      {"message", "Update installed. Tessary will now restart."},
                      {"buttons", {"OK"}}};
  const Case cases[] = {
      {"question-return", question, "return", 1},
      {"question-click-left", question, "click-left", 0},
      {"question-escape", question, "escape", nullptr},
      {"information-return", information, "return", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    session().execute(
        "window.__answer = null; window.hostInvoke('test_dialog', arguments[0]).then("
        "(r) => { window.__answer = r; }, (e) => { window.__answer = { error: e.message }; });",
        json::array({c.request}));
    const std::string title = c.request["title"];
    std::string dialog = webdriver::wait_window(session().browser_pid(), "^" + title + "$", 10, window_);
    EXPECT_NE(run("xprop -id " + dialog + " WM_TRANSIENT_FOR").out.find(window_.substr(0, 2)), std::string::npos);
    EXPECT_EQ(session().execute("return 2 + 2"), 4);  // the window is not blocked
    EXPECT_EQ(session().execute("return window.__answer"), nullptr);  // the task still waits
    if (c.name == "question-return") screenshot("dialog-task-question");
    if (c.action == "click-left") {
      std::string geometry = run("xdotool getwindowgeometry --shell " + dialog).out;
      std::smatch m;
      auto get = [&](const char* key) {
        return std::regex_search(geometry, m, std::regex(std::string(key) + "=(\\d+)")) ? std::stoi(m[1]) : 0;
      };
      int x = get("X") + get("WIDTH") / 4;
      int y = get("Y") + get("HEIGHT") - 18;
      ASSERT_EQ(run("xdotool mousemove --sync " + std::to_string(x) + " " + std::to_string(y) + " click 1").status, 0);
    } else {
      webdriver::press_keys(dialog, c.action == "return" ? "Return" : "Escape");
    }
    json result = session().wait_for("window.__answer", 10);
    EXPECT_EQ(result, json({{"answer", c.answer}}));
    auto open = [&] {
      auto shown = webdriver::windows_of(session().browser_pid(), ".");
      return std::find(shown.begin(), shown.end(), dialog) != shown.end();
    };
    auto start = std::chrono::steady_clock::now();
    while (open() && std::chrono::steady_clock::now() - start < std::chrono::seconds(5))
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(open()) << "the dialog is still open";
  }
}

// --- The page's downloads, file input, printing and clipboard ------------------

// Clicks a page element with the real mouse: a user gesture, as file inputs
// and the clipboard require.
void click_element(Session& session, const std::string& window, const std::string& element) {
  // Settings may be drawing itself again (after an action); wait for the element.
  session.wait_for("(" + element + ") != null", 10);
  json centre = session.execute("const e = " + element +
                                "; e.scrollIntoView({ block: 'center' });"
                                "const r = e.getBoundingClientRect(); return [Math.round(r.x + r.width / 2), "
                                "Math.round(r.y + r.height / 2)];");
  std::string geometry = run("xdotool getwindowgeometry --shell " + window).out;
  std::smatch m;
  auto get = [&](const char* key) {
    return std::regex_search(geometry, m, std::regex(std::string(key) + "=(\\d+)")) ? std::stoi(m[1]) : 0;
  };
  const int x = get("X") + centre[0].get<int>(), y = get("Y") + centre[1].get<int>();
  // --sync waits for the pointer to move, so it never starts where it ends.
  run("xdotool mousemove --sync 0 0");
  ASSERT_EQ(run("xdotool mousemove --sync " + std::to_string(x) + " " + std::to_string(y) + " click 1").status, 0);
}

std::string button(const std::string& label) {
  return "[...document.querySelectorAll('button')].find((b) => b.textContent.trim() === '" + label + "')";
}

// The settings view, past the first-start notice.
void open_settings(Session& session) {
  session.navigate(kApp + "/#/settings");
  wait_loaded(session);
  session.wait_for(button("Export Data (JSON)") + " !== undefined", 15);
  session.execute("const ok = " + button("I Understand") + "; if (ok) ok.click();");
  session.wait_for("!(" + button("I Understand") + ")", 10);
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Waits until `path` exists with a size that has stopped changing.
bool wait_file(const fs::path& path, double seconds) {
  auto start = std::chrono::steady_clock::now();
  std::uintmax_t last = static_cast<std::uintmax_t>(-1);
  while (std::chrono::steady_clock::now() - start < std::chrono::duration<double>(seconds)) {
    std::error_code error;
    auto size = fs::file_size(path, error);
    if (!error && size > 0 && size == last) return true;
    last = error ? static_cast<std::uintmax_t>(-1) : size;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  return false;
}

constexpr const char* kSeedObservation = R"(
  const done = arguments[0];
  const open = indexedDB.open('Dayledger');
  open.onerror = () => done('open failed: ' + open.error);
  open.onsuccess = () => {
    const tx = open.result.transaction('observations', 'readwrite');
    const store = tx.objectStore('observations');
    store.clear();
    store.put({ date: '2026-03-02', bleeding: 'M', notes: 'naïve, "quoted"\nsecond line ✓' });
    tx.oncomplete = () => { open.result.close(); done('written'); };
    tx.onerror = () => done('write failed: ' + tx.error);
  };)";

// The stored observations' dates and notes, as JSON text.
constexpr const char* kReadObservations = R"(
  const done = arguments[0];
  const open = indexedDB.open('Dayledger');
  open.onerror = () => done('open failed: ' + open.error);
  open.onsuccess = () => {
    const request = open.result.transaction('observations').objectStore('observations').getAll();
    request.onsuccess = () => { open.result.close(); done(JSON.stringify(request.result.map((o) => [o.date, o.notes]))); };
    request.onerror = () => done('read failed: ' + request.error);
  };)";

constexpr const char* kClearObservations = R"(
  const done = arguments[0];
  const open = indexedDB.open('Dayledger');
  open.onsuccess = () => {
    const tx = open.result.transaction('observations', 'readwrite');
    tx.objectStore('observations').clear();
    tx.oncomplete = () => { open.result.close(); done('cleared'); };
  };)";

// The texts of the toasts on screen.
std::string toasts(Session& session, const std::string& kind) {
  return session
      .execute("return [...document.querySelectorAll('.toast-" + kind + "')].map((t) => t.textContent).join('|')")
      .get<std::string>();
}

std::vector<fs::path> files_in(const fs::path& folder) {
  std::vector<fs::path> found;
  std::error_code error;
  if (fs::is_directory(folder, error))
    for (const auto& item : fs::directory_iterator(folder)) found.push_back(item.path());
  return found;
}

// "Export Data (JSON)" and "Save Chart Image" in the desktop program: the
// host's save dialog in ~/Downloads under the file's name. "Backup saved" only once the file is
// written; a cancelled dialog writes and says nothing; a write the system
// refuses shows the error with its reason.
TEST_F(Window, ExportSaysSavedOnlyAfterTheFileIsWritten) {
  const fs::path downloads = home_->root / "Downloads";
  open_settings(session());
  ASSERT_EQ(session().execute_async(kSeedObservation), "written");
  open_settings(session());
  session().execute("document.getElementById('toast-container')?.replaceChildren()");

  // Cancelled: nothing written, nothing said, no dialog left behind.
  click_element(session(), window_, button("Export Data (JSON)"));
  std::string dialog = webdriver::wait_window(session().browser_pid(), "^Save File$", 10, window_);
  EXPECT_EQ(toasts(session(), "success"), "") << "saved announced while the dialog is open";
  webdriver::press_keys(dialog, "Escape");
  session().wait_for(button("Export Data (JSON)") + ".disabled === false", 10);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  // (windows_of lists every window of the program, whatever its name.)
  ASSERT_EQ(webdriver::windows_of(session().browser_pid(), ".").size(), 1u) << "a window besides the main one";
  EXPECT_TRUE(files_in(downloads).empty());
  EXPECT_EQ(toasts(session(), "success"), "");
  EXPECT_EQ(toasts(session(), "error"), "");

  // A folder the system refuses: the error with its reason, nothing saved.
  click_element(session(), window_, button("Export Data (JSON)"));
  dialog = webdriver::wait_window(session().browser_pid(), "^Save File$", 10, window_);
  webdriver::press_keys(dialog, "ctrl+a");
  run("xdotool type --delay 5 '/sys/creighton-backup.json'");
  webdriver::press_keys(dialog, "Return");
  const std::string error =
      session().wait_for("[...document.querySelectorAll('.toast-error')].map((t) => t.textContent).join('|')", 10);
  EXPECT_NE(error.find("Could not create a backup: "), std::string::npos) << error;
  EXPECT_NE(error.find("/sys"), std::string::npos) << error;
  EXPECT_EQ(toasts(session(), "success"), "");
  screenshot("export-write-failed");
  session().execute("document.getElementById('toast-container')?.replaceChildren()");

  // Saved: the suggested name in ~/Downloads, the chart in it, then "saved".
  click_element(session(), window_, button("Export Data (JSON)"));
  dialog = webdriver::wait_window(session().browser_pid(), "^Save File$", 10, window_);
  EXPECT_NE(run("xprop -id " + dialog + " WM_TRANSIENT_FOR").out.find(window_.substr(0, 2)), std::string::npos);
  screenshot("dialog-save");
  webdriver::press_keys(dialog, "Return");
  EXPECT_EQ(
      session().wait_for("[...document.querySelectorAll('.toast-success')].map((t) => t.textContent).join('|')", 10),
      "Backup saved — keep it somewhere safe");
  std::vector<fs::path> saved = files_in(downloads);
  ASSERT_EQ(saved.size(), 1u) << "the file exists once saved is said, and nothing else";
  EXPECT_TRUE(std::regex_match(saved[0].filename().string(), std::regex(R"([a-z]+-backup-\d{4}-\d{2}-\d{2}\.json)")))
      << saved[0];
  json doc = json::parse(read_file(saved[0]));
  ASSERT_EQ(doc["observations"].size(), 1u);
  EXPECT_EQ(doc["observations"][0]["notes"], "naïve, \"quoted\"\nsecond line ✓");
  EXPECT_FALSE(session().execute("return localStorage.getItem('lastBackupTime')").is_null());

  // The chart picture goes the same way, as bytes.
  session().execute("document.getElementById('toast-container')?.replaceChildren()");
  click_element(session(), window_, button("Save Chart Image"));
  dialog = webdriver::wait_window(session().browser_pid(), "^Save File$", 20, window_);
  webdriver::press_keys(dialog, "Return");
  EXPECT_EQ(
      session().wait_for("[...document.querySelectorAll('.toast-success')].map((t) => t.textContent).join('|')", 10),
      "Chart image saved");
  std::vector<fs::path> images;
  for (const fs::path& file : files_in(downloads))
    if (file.extension() == ".png") images.push_back(file);
  ASSERT_EQ(images.size(), 1u);
  EXPECT_EQ(read_file(images[0]).substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));

  // The file chooser cannot be shown here: WebKit answers a file input
  // itself while automation controls the view, so the native chooser is
  // left to the shipped program.
}

// A new start-up of the page (a full load, not a fragment change), on Settings.
void reload_settings(Session& session) {
  session.execute("window.__before_reload = true; location.reload()");
  session.wait_for("!window.__before_reload && document.readyState === 'complete'", 20);
  open_settings(session);
}

// Automatic backups: a start-up with a recorded day writes the day's backup
// into Documents/Tessary backups; Settings lists it and restores it through
// the import preview; another folder is chosen in the native folder dialog.
TEST_F(Window, AutomaticBackupIsListedAndRestoresThroughThePreview) {
  const fs::path folder = home_->root / "Documents" / "Tessary backups";
  open_settings(session());
  ASSERT_EQ(session().execute_async(kSeedObservation), "written");
  reload_settings(session());  // a new start-up, with a recorded day
  auto start = std::chrono::steady_clock::now();
  while (files_in(folder).empty() && std::chrono::steady_clock::now() - start < std::chrono::seconds(20))
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  std::vector<fs::path> written = files_in(folder);
  ASSERT_EQ(written.size(), 1u);
  EXPECT_TRUE(
      std::regex_match(written[0].filename().string(), std::regex(R"(tessary-backup-\d{4}-\d{2}-\d{2}\.json)")));
  EXPECT_EQ(json::parse(read_file(written[0]))["observations"][0]["notes"], "naïve, \"quoted\"\nsecond line ✓");

  // The day is lost here; Settings lists the backup and restores it after the preview.
  ASSERT_EQ(session().execute_async(kClearObservations), "cleared");
  open_settings(session());
  session().wait_for("document.querySelectorAll('.backups-list li').length === 1", 15);
  EXPECT_EQ(session().execute("return document.querySelector('[aria-label=\"Backup folder\"]').textContent"),
            folder.string());
  const std::string row = session().execute("return document.querySelector('.backups-list li').textContent");
  EXPECT_NE(row.find("Restore"), std::string::npos) << row;
  EXPECT_TRUE(std::regex_search(row, std::regex(R"(\d+ B|\d+ KB)"))) << row;
  session().execute("const d = " + button("Decline") + "; if (d) d.click();");  // the consent banner, if any
  session().execute("document.querySelector('.backups-list').scrollIntoView({ block: 'center' })");
  screenshot("settings-automatic-backups");
  session().execute("document.documentElement.setAttribute('data-theme', 'dark')");
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  screenshot("settings-automatic-backups-dark");
  session().execute("document.documentElement.removeAttribute('data-theme')");
  session().execute("document.querySelector('.backups-list li button').click()");
  session().wait_for("document.querySelector('.import-preview .import-confirm') !== null", 10);
  EXPECT_EQ(session().execute("return document.querySelector('.import-source').textContent"),
            written[0].filename().string());
  EXPECT_EQ(session().execute_async(kReadObservations), "[]") << "written before she confirmed";
  screenshot("settings-automatic-backup-preview");
  session().execute("document.querySelector('.import-preview .import-confirm').click()");
  session().wait_for("!document.querySelector('.import-preview .import-confirm')", 10);
  EXPECT_EQ(session().execute_async(kReadObservations), R"([["2026-03-02","naïve, \"quoted\"\nsecond line ✓"]])");
  session().execute("document.querySelector('.modal-overlay')?.remove()");

  // Another folder, chosen in the native dialog, gets today's backup at once
  // and is kept across a new page.
  const fs::path chosen = home_->root / "elsewhere";
  fs::create_directories(chosen);
  open_settings(session());
  session().wait_for(button("Choose Folder…") + " !== undefined", 15);
  click_element(session(), window_, button("Choose Folder…"));
  std::string dialog =
      webdriver::wait_window(session().browser_pid(), "^Choose the Folder for Automatic Backups$", 10, window_);
  screenshot("dialog-choose-backup-folder");
  webdriver::press_keys(dialog, "ctrl+l");
  run("xdotool type --delay 5 '" + chosen.string() + "/'");
  webdriver::press_keys(dialog, "Return");
  start = std::chrono::steady_clock::now();
  while (files_in(chosen).empty() && std::chrono::steady_clock::now() - start < std::chrono::seconds(10))
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(files_in(chosen).size(), 1u);
  open_settings(session());
  session().wait_for(
      "document.querySelector('[aria-label=\"Backup folder\"]')?.textContent === " + json(chosen.string()).dump(), 15);
}

// A backup folder the system refuses: the start-up says so with the reason,
// and Settings shows it at the folder.
TEST(AutomaticBackups, AFolderThatCannotBeWrittenIsReported) {
  Home home = make_home("backup-refused");
  fs::create_directories(home.data_dir());
  std::ofstream(home.data_dir() / "backups.json") << R"({"folder": "/sys/tessary-backups"})";
  Session session(TESSARY_AUTOMATION_BINARY, home.env(), home.log());
  open_settings(session);
  ASSERT_EQ(session.execute_async(kSeedObservation), "written");
  reload_settings(session);
  const std::string toast =
      session.wait_for("[...document.querySelectorAll('.toast-error')].map((t) => t.textContent).join('|')", 20);
  EXPECT_EQ(toast.rfind("Automatic backup failed: Cannot create /sys/tessary-backups: ", 0), 0u) << toast;
  // Settings drawn again in the same page, which knows the failure.
  session.execute("location.hash = '#/chart'");
  session.execute("location.hash = '#/settings'");
  session.wait_for("document.querySelector('[aria-label=\"Backup folder\"]') !== null", 15);
  EXPECT_EQ(session.execute("return document.querySelector('[aria-label=\"Backup folder\"]').textContent"),
            "/sys/tessary-backups");
  const std::string shown =
      session.execute("return document.querySelector('.backups-body [role=alert]')?.textContent ?? ''");
  EXPECT_EQ(shown.rfind("The last automatic backup failed: Cannot create /sys/tessary-backups", 0), 0u) << shown;
  EXPECT_FALSE(fs::exists("/sys/tessary-backups"));
}

// WebKit keeps print() and file inputs to itself while automation controls
// the view, so these run on the shipped program, clicked at the places the
// 1100x820 window shows them.
void click_at(const std::string& window, int x, int y) {
  std::string geometry = run("xdotool getwindowgeometry --shell " + window).out;
  std::smatch m;
  auto get = [&](const char* key) {
    return std::regex_search(geometry, m, std::regex(std::string(key) + "=(\\d+)")) ? std::stoi(m[1]) : 0;
  };
  run("xdotool mousemove --sync 0 0");
  run("xdotool mousemove --sync " + std::to_string(get("X") + x) + " " + std::to_string(get("Y") + y) + " click 1");
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
}

TEST(ShippedDialogs, PrintChartPrintsToAPdfAndImportOpensTheFileChooser) {
  Home home = make_home("shipped-dialogs");
  // "Print to File" writes to the working folder unless told otherwise.
  const fs::path folder = fs::current_path();
  fs::current_path(home.root);
  webdriver::Process program({TESSARY_BINARY}, home.env(), home.log());
  fs::current_path(folder);
  std::string window = webdriver::wait_window(program.pid(), "^Tessary$", 20);
  std::this_thread::sleep_for(std::chrono::milliseconds(3000));
  click_at(window, 544, 765);  // "I Understand"
  click_at(window, 749, 761);  // the settings tab
  screenshot("shipped-settings");

  // Cancelled, the print dialog writes nothing and leaves no message behind.
  const auto pdf_files = [&] { return run("find '" + home.root.string() + "' -name '*.pdf' 2>/dev/null").out; };
  click_at(window, 544, 547);  // "Print Chart"
  std::string dialog = webdriver::wait_window(program.pid(), ".", 15, window);
  EXPECT_EQ(trim(run("xdotool getwindowname " + dialog).out), "Print");
  webdriver::press_keys(dialog, "Escape");
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(pdf_files(), "");
  EXPECT_EQ(webdriver::windows_of(program.pid(), ".").size(), 1u) << "a window besides the main one";
  screenshot("print-cancelled");

  // "Print Chart" left the settings view for the chart: go back and print.
  click_at(window, 749, 761);  // the settings tab
  click_at(window, 544, 547);  // "Print Chart"
  dialog = webdriver::wait_window(program.pid(), ".", 15, window);
  EXPECT_EQ(trim(run("xdotool getwindowname " + dialog).out), "Print");
  screenshot("dialog-print");
  click_at(dialog, 82, 87);  // "Print to File", the only printer here
  webdriver::press_keys(dialog, "Return");
  std::vector<fs::path> pdfs;
  auto start = std::chrono::steady_clock::now();
  while (pdfs.empty() && std::chrono::steady_clock::now() - start < std::chrono::seconds(20)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::istringstream found(pdf_files());
    for (std::string line; std::getline(found, line);) pdfs.push_back(line);
  }
  ASSERT_EQ(pdfs.size(), 1u) << "no PDF under " << home.root;
  ASSERT_TRUE(wait_file(pdfs[0], 20));
  EXPECT_EQ(read_file(pdfs[0]).substr(0, 5), "%PDF-");

  click_at(window, 749, 761);  // back to settings
  run("xdotool click --repeat 5 5");  // scroll down
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  click_at(window, 544, 311);  // "Import Data (JSON)"
  dialog = webdriver::wait_window(program.pid(), ".", 15, window);
  EXPECT_EQ(trim(run("xdotool getwindowname " + dialog).out), "Open File");
  screenshot("dialog-open");
  // A chosen file reaches the page: this one is not a backup, so the import
  // reports its failure.
  const fs::path picked = home.root / "notes.json";
  std::ofstream(picked) << "not a backup";
  webdriver::press_keys(dialog, "ctrl+l");
  run("xdotool type --delay 5 '" + picked.string() + "'");
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the location entry takes the typed path
  webdriver::press_keys(dialog, "Return");
  // (xdotool matches the program's windows whatever their names.)
  std::string alert;
  start = std::chrono::steady_clock::now();
  while (alert.empty() && std::chrono::steady_clock::now() - start < std::chrono::seconds(15)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    for (const std::string& shown : webdriver::windows_of(program.pid(), "."))
      if (shown != window && trim(run("xdotool getwindowname " + shown).out) == "Tessary") alert = shown;
  }
  ASSERT_FALSE(alert.empty()) << "no import message";
  screenshot("dialog-import-failed");
  webdriver::press_keys(alert, "Return");
}

// The feedback card's "Copy" puts the contact address on the clipboard.
TEST_F(Window, CopyPutsTheAddressOnTheClipboard) {
  open_settings(session());
  if (session().execute("return !document.querySelector('#feedback-copy-btn')") == true)
    GTEST_SKIP() << "this build has no contact address";
  const std::string address =
      session().execute("return document.querySelector('.settings-feedback-email a').textContent");
  run("printf before | xclip -selection clipboard >/dev/null 2>&1");
  click_element(session(), window_, "document.querySelector('#feedback-copy-btn')");
  session().wait_for("document.querySelector('#feedback-copy-btn').textContent === 'Copied'", 10);
  EXPECT_EQ(run("xclip -selection clipboard -o").out, address);
}

// --- Restart: data written in the window must be there after quitting --------

constexpr const char* kWriteProbe = R"(
  const done = arguments[0];
  localStorage.setItem('hostProbe', 'kept across restarts ✓');
  const open = indexedDB.open('HostProbe', 1);
  open.onupgradeneeded = () => open.result.createObjectStore('days', { keyPath: 'date' });
  open.onerror = () => done('open failed: ' + open.error);
  open.onsuccess = () => {
    const tx = open.result.transaction('days', 'readwrite');
    tx.objectStore('days').put({ date: '2026-03-14', bleeding: 'M', notes: 'é ✓' });
    tx.oncomplete = () => { open.result.close(); done('written'); };
    tx.onerror = () => done('write failed: ' + tx.error);
  };)";

constexpr const char* kReadProbe = R"(
  const done = arguments[0];
  const stored = localStorage.getItem('hostProbe');
  const open = indexedDB.open('HostProbe');
  open.onerror = () => done({ stored, error: String(open.error) });
  open.onsuccess = () => {
    const db = open.result;
    if (!db.objectStoreNames.contains('days')) { done({ stored, record: null }); return; }
    const get = db.transaction('days').objectStore('days').get('2026-03-14');
    get.onsuccess = () => done({ stored, record: get.result ?? null });
  };)";

TEST(Restart, KeyboardEditingWorksAndDataSurvivesQuit) {
  Home home = make_home("restart");
  {
    Session first(TESSARY_AUTOMATION_BINARY, home.env(), home.log());
    wait_loaded(first);
    std::string window = webdriver::wait_window(first.browser_pid(), "^Tessary$", 20);

    // Copy, paste, select all, undo and redo in text fields, typed as real
    // key presses (on a blank page, so nothing of the app takes the focus).
    first.navigate("about:blank");
    first.execute(R"(
        for (const id of ['from', 'to']) {
          const input = document.createElement('input');
          input.id = id;
          document.body.append(input);
        }
        document.getElementById('from').value = 'hello chart';
        document.getElementById('from').focus();)");
    webdriver::press_keys(window, "ctrl+a ctrl+c");
    first.execute("document.getElementById('to').focus();");
    webdriver::press_keys(window, "ctrl+v");
    EXPECT_EQ(first.wait_for("document.getElementById('to').value", 5), "hello chart");
    webdriver::press_keys(window, "ctrl+z");
    EXPECT_EQ(first.wait_for("document.getElementById('to').value === '' && 'undone'", 5), "undone");
    webdriver::press_keys(window, "ctrl+shift+z");
    EXPECT_EQ(first.wait_for("document.getElementById('to').value", 5), "hello chart");

    // Written just before Ctrl+Q ends the program: nothing may be lost.
    first.navigate(kApp + "/");
    wait_loaded(first);
    EXPECT_EQ(first.execute_async(kWriteProbe), "written");
    pid_t program = first.browser_pid();
    webdriver::press_keys(window, "ctrl+q");
    auto start = std::chrono::steady_clock::now();
    while (webdriver::pid_alive(program) && std::chrono::steady_clock::now() - start < std::chrono::seconds(15))
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(webdriver::pid_alive(program)) << "Ctrl+Q did not end the program";
  }
  // WebKit keeps the origin's databases in the app's own data directory.
  ASSERT_TRUE(fs::is_directory(home.data_dir()));
  bool has_indexeddb = false;
  for (const auto& item : fs::recursive_directory_iterator(home.data_dir()))
    has_indexeddb |= item.path().filename().string().find("IndexedDB") != std::string::npos;
  EXPECT_TRUE(has_indexeddb) << "no IndexedDB files under " << home.data_dir();
  {
    Session second(TESSARY_AUTOMATION_BINARY, home.env(), home.log());
    wait_loaded(second);
    json read = second.execute_async(kReadProbe);
    EXPECT_EQ(read, json({{"stored", "kept across restarts ✓"},
                          {"record", {{"date", "2026-03-14"}, {"bleeding", "M"}, {"notes", "é ✓"}}}}));
  }
}

// A task's restart ends the program and starts the same executable again in
// the same process: the WebKit processes are new and the window comes back.
TEST(Restart, TaskRestartStartsTheInstalledProgramAgain) {
  Home home = make_home("restart-task");
  Session session(TESSARY_AUTOMATION_BINARY, home.env(), home.log());
  wait_loaded(session);
  const pid_t program = session.browser_pid();
  webdriver::wait_window(program, "^Tessary$", 20);
  const fs::path executable = fs::read_symlink("/proc/" + std::to_string(program) + "/exe");
  const auto before = webdriver::children_named(program, "WebKitWebProces");
  ASSERT_FALSE(before.empty());

  // Deferred, so the script's answer reaches WebDriver before the program goes away.
  session.execute("setTimeout(() => window.hostInvoke('test_restart', {}), 200); return null;");
  auto start = std::chrono::steady_clock::now();
  std::vector<pid_t> after;
  while (std::chrono::steady_clock::now() - start < std::chrono::seconds(20)) {
    after = webdriver::children_named(program, "WebKitWebProces");
    bool fresh = !after.empty();
    for (pid_t pid : after) fresh &= std::find(before.begin(), before.end(), pid) == before.end();
    if (fresh) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(webdriver::pid_alive(program)) << "the program ended instead of restarting; log: " << home.log();
  for (pid_t pid : after) EXPECT_EQ(std::find(before.begin(), before.end(), pid), before.end()) << pid;
  EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(program) + "/exe"), executable);
  std::ifstream cmdline("/proc/" + std::to_string(program) + "/cmdline");
  std::string args((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
  EXPECT_EQ(args, executable.string() + std::string(1, '\0'));
  webdriver::wait_window(program, "^Tessary$", 20);
}

// --- Start-up of the shipped program ------------------------------------------

TEST(Startup, ShippedProgramOpensItsWindowAndEndsCleanly) {
  Home home = make_home("shipped");
  for (const std::string stop : {"ctrl+q", "SIGTERM"}) {
    SCOPED_TRACE(stop);
    webdriver::Process program({TESSARY_BINARY}, home.env(), home.log());
    std::string window = webdriver::wait_window(program.pid(), "^Tessary$", 20);
    std::string info = run("xwininfo -id " + window).out;
    EXPECT_NE(info.find("Width: 1100"), std::string::npos);
    EXPECT_NE(info.find("Height: 820"), std::string::npos);
    EXPECT_TRUE(fs::is_directory(home.data_dir()));
    if (stop == "SIGTERM")
      kill(program.pid(), SIGTERM);
    else
      webdriver::press_keys(window, stop);
    int status = program.wait_exit(15);
    ASSERT_NE(status, -1) << "still running";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
}

TEST(Startup, WithoutADisplayPrintsTheErrorAndFails) {
  Home home = make_home("nodisplay");
  auto env = home.env();
  env["DISPLAY"] = "";
  env["WAYLAND_DISPLAY"] = "";
  webdriver::Process program({TESSARY_BINARY}, env, home.log());
  int status = program.wait_exit(20);
  ASSERT_NE(status, -1) << "still running";
  EXPECT_TRUE(WIFEXITED(status)) << "ended by a signal: " << status;
  EXPECT_NE(WEXITSTATUS(status), 0);
  std::string log = run("cat '" + home.log() + "'").out;
  EXPECT_EQ(log.rfind("error while running Tessary: ", 0), 0u) << log;
}

}  // namespace
