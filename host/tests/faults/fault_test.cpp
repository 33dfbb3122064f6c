// Fault tests of the real program under a display: a burst of saves through
// the entry sheet, then SIGKILL of the whole process tree (or of WebKit's
// network process alone) at a random moment. Every save the page confirmed
// must be there afterwards, and the derived data must equal a fresh
// evaluation. TESSARY_FAULT_KILLS sets the number of kills (default 2).
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <set>
#include <thread>

#include "identity.h"
#include "webdriver.h"

namespace {

namespace fs = std::filesystem;
using webdriver::json;
using webdriver::Session;

const std::string kApp = std::string(tessary::identity::kScheme) + "://" + tessary::identity::kHost + "/";

int kills() {
  const char* value = std::getenv("TESSARY_FAULT_KILLS");
  int n = value ? std::atoi(value) : 0;
  return n > 0 ? n : 2;
}

std::mt19937& rng() {
  static std::mt19937 engine = [] {
    unsigned seed = std::random_device{}();
    std::cout << "fault test seed " << seed << std::endl;
    return std::mt19937(seed);
  }();
  return engine;
}

struct Home {
  fs::path root;
  std::map<std::string, std::string> env() const {
    return {{"HOME", root.string()},
            {"XDG_DATA_HOME", (root / "share").string()},
            {"XDG_CACHE_HOME", (root / "cache").string()},
            {"XDG_CONFIG_HOME", (root / "config").string()},
            {"GTK_A11Y", "none"}};
  }
  std::string log() const { return (root / "program.log").string(); }
};

Home make_home(const std::string& name) {
  const char* base = std::getenv("TESSARY_TEST_TMP");
  fs::path dir = base && *base ? fs::path(base) : fs::temp_directory_path();
  std::string pattern = (dir / (name + ".XXXXXX")).string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  return Home{fs::path(pattern)};
}

std::unique_ptr<Session> start(const Home& home) {
  auto session = std::make_unique<Session>(TESSARY_AUTOMATION_BINARY, home.env(), home.log());
  // Start-up is over once the router has drawn the first view.
  session->wait_for(
      "document.readyState === 'complete' && !!document.querySelector('.fab') && "
      "document.querySelector('#main-content')?.getAttribute('aria-busy') !== 'true'",
      60);
  return session;
}

std::vector<pid_t> descendants(pid_t root) {
  std::vector<pid_t> found{root};
  for (size_t i = 0; i < found.size(); ++i)
    for (pid_t child : webdriver::children_named(found[i], "")) found.push_back(child);
  return found;
}

// Raw IndexedDB access from the page, independent of the app's own code.
constexpr const char* kIdb = R"(
  const idb = () => new Promise((ok, no) => { const r = indexedDB.open('Dayledger'); r.onsuccess = () => ok(r.result); r.onerror = () => no(r.error); });
  const all = async (store) => { const d = await idb(); return new Promise((ok, no) => {
    const r = d.transaction(store).objectStore(store).getAll(); r.onsuccess = () => { d.close(); ok(r.result); }; r.onerror = () => no(r.error); }); };
  const write = async (fn) => { const d = await idb(); return new Promise((ok, no) => {
    const t = d.transaction(['observations', 'cycles', 'settings'], 'readwrite'); fn(t);
    t.oncomplete = () => { d.close(); ok(true); }; t.onerror = () => no(t.error); }); };
)";

json page(Session& s, const std::string& body) {
  json r = s.execute_async(std::string("const done = arguments[arguments.length - 1];") + kIdb + "(async () => {" +
                           body + "})().then((v) => done({ v: v ?? null }), (e) => done({ error: String(e) }));");
  if (r.contains("error")) throw webdriver::Error("page: " + r["error"].get<std::string>());
  return r["v"];
}

// ~1,000 days before 2025-01-01, with a forced start every 28 days and a Peak Day in each.
void seed(Session& s) {
  page(s, R"(
    localStorage.setItem('disclaimerDismissed', '1');
    localStorage.setItem('cookieConsent', 'declined');
    const base = Date.UTC(2022, 3, 8), day = 86400000;
    await write((t) => { const o = t.objectStore('observations');
      for (let i = 0; i < 1000; i++) {
        const date = new Date(base + i * day).toISOString().slice(0, 10), k = i % 28;
        const rec = { date, updatedAt: new Date().toISOString(), isPeakDay: k === 14, intercourse: false };
        if (k < 4) rec.bleeding = k < 2 ? 'H' : 'L'; else rec.mucusStretch = k > 9 && k < 15 ? '10' : '0';
        if (k === 0) rec.isCycleStart = true;
        o.add(rec);
      } });)");
}

// Saves through the entry sheet, one after another, in the background; each
// save the sheet confirmed (it closed) lands in window.__acked.
void start_burst(Session& s, const json& saves) {
  s.execute(R"(
    const saves = arguments[0];
    window.__acked = []; window.__failed = [];
    const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
    const until = async (f, step) => { const t = Date.now(); while (!f()) { if (Date.now() - t > 20000) throw new Error('stuck at ' + step); await sleep(2); } };
    const sheet = () => document.querySelector('.modal-overlay .obs-form-actions') && document.querySelector('.modal-overlay');
    const button = (text) => [...sheet().querySelectorAll('button')].find((b) => b.textContent === text);
    window.__burstDone = null;
    window.__burst = (async () => {
      for (const save of saves) {
        document.querySelector('.fab').click();
        await until(() => sheet() && sheet().querySelector('input[type="date"]'), 'open');
        const input = sheet().querySelector('input[type="date"]');
        input.value = save.date; input.dispatchEvent(new Event('input', { bubbles: true }));
        // A recorded date opens that day in edit mode before anything is chosen.
        if (save.edit) await until(() => sheet() && sheet().getAttribute('aria-label') === 'Edit Observation', 'stored day');
        await until(() => button(save.label), 'label');
        button(save.label).click();
        const notes = sheet().querySelector('textarea');
        notes.value = save.notes; notes.dispatchEvent(new Event('input'));
        await until(() => !button('Save').disabled, 'enabled');
        button('Save').click();
        await until(() => !sheet() || !button('Save').disabled, 'saved');
        if (!sheet()) { window.__acked.push(save); continue; }
        window.__failed.push([...document.querySelectorAll('.toast')].map((t) => t.textContent).join(' | '));
        sheet().querySelector('.modal-close')?.click() ?? document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
        await until(() => !sheet(), 'closed');
      }
    })().then(() => { window.__burstDone = 'ok'; }, (e) => { window.__burstDone = String(e); });
    return true;)",
            json::array({saves}));
}

json acked(Session& s) { return s.execute("return window.__acked || []"); }

json plan(int run, int count) {
  json saves = json::array();
  const char* labels[] = {"H - Heavy", "M - Moderate", "L - Light", "VL - Very Light"};
  const char* codes[] = {"H", "M", "L", "VL"};
  for (int i = 0; i < count; ++i) {
    // Alternately an edit of a seeded day and a new day before the seeded
    // range: all in the past, where the sheet saves without asking.
    int offset = i % 2 ? 200 + (run * 37 + i) % 800 : -(1 + run * count + i);
    std::tm tm{};
    tm.tm_year = 122, tm.tm_mon = 3, tm.tm_mday = 8 + offset, tm.tm_hour = 12;
    std::mktime(&tm);
    char date[11];
    std::strftime(date, sizeof date, "%Y-%m-%d", &tm);
    // Only a seeded day is recorded already: the sheet opens it in edit mode.
    saves.push_back({{"date", date},
                     {"edit", offset >= 0},
                     {"label", labels[i % 4]},
                     {"code", codes[i % 4]},
                     {"notes", "run " + std::to_string(run) + " save " + std::to_string(i)}});
  }
  return saves;
}

void expect_saved(Session& s, const json& saves) {
  json stored = page(s,
                     "return Object.fromEntries((await all('observations')).map((o) => [o.date, [o.bleeding ?? null, "
                     "o.notes ?? null]]));");
  for (const auto& save : saves) {
    std::string date = save["date"];
    ASSERT_TRUE(stored.contains(date)) << "confirmed save lost: " << save;
    EXPECT_EQ(stored[date], json::array({save["code"], save["notes"]})) << date;
  }
}

// Derived data as dates: each observation's stamp and cycle start, and the cycles.
constexpr const char* kDerived = R"(
  const cycles = await all('cycles'), byId = new Map(cycles.map((c) => [c.id, c.startDate]));
  const obs = (await all('observations')).sort((a, b) => a.date < b.date ? -1 : 1);
  const marker = (await all('settings')).some((r) => r.id === 2); // row 2: the evaluation marker
  return { marker, cycles: cycles.map(({ id, ...c }) => c).sort((a, b) => a.startDate < b.startDate ? -1 : 1),
           days: obs.map((o) => [o.date, o.stamp ?? null, byId.get(o.cycleId) ?? null]) };)";

// What start-up left must equal an evaluation from nothing: strip every
// derived field, restart the page and compare.
void expect_fresh_derived(Session& s) {
  json after_start = page(s, kDerived);
  EXPECT_FALSE(after_start["marker"].get<bool>()) << "evaluation still marked pending after start-up";
  page(s, R"(await write((t) => { t.objectStore('cycles').clear(); const o = t.objectStore('observations');
      o.openCursor().onsuccess = (e) => { const c = e.target.result; if (!c) return;
        const { cycleId, stamp, ...rest } = c.value; c.update(rest); c.continue(); }; });)");
  s.navigate(kApp);
  s.wait_for(
      "!!document.querySelector('.fab') && document.querySelector('#main-content')?.getAttribute('aria-busy') !== "
      "'true'",
      60);
  json fresh = page(s, kDerived);
  EXPECT_EQ(after_start["cycles"], fresh["cycles"]);
  EXPECT_EQ(after_start["days"], fresh["days"]);
}

void sigkill_tree(pid_t root) {
  std::vector<pid_t> tree = descendants(root);
  // Stopped first, so that no process sees another die before its own end.
  for (pid_t pid : tree) kill(pid, SIGSTOP);
  for (pid_t pid : tree) kill(pid, SIGKILL);
}

TEST(Faults, KillOfTheWholeProgramLosesNoConfirmedSaveAndStartUpRepairs) {
  Home home = make_home("fault-tree");
  json confirmed = json::array();
  {
    auto s = start(home);
    seed(*s);
    s->navigate(kApp);
    s->wait_for("!!document.querySelector('.fab')", 60);
  }
  for (int run = 0; run < kills(); ++run) {
    SCOPED_TRACE("kill " + std::to_string(run));
    auto s = start(home);
    start_burst(*s, plan(run, 40));
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(rng()() % 8000 + 500);
    json seen = json::array();
    while (std::chrono::steady_clock::now() < deadline) {
      seen = acked(*s);
      std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }
    sigkill_tree(s->browser_pid());
    std::cout << "kill " << run << ": " << seen.size() << " saves confirmed before the kill" << std::endl;
    for (auto& save : seen) confirmed.push_back(save);
    s->close();
    s.reset();

    auto again = start(home);
    expect_saved(*again, confirmed);
    expect_fresh_derived(*again);
  }
}

std::vector<pid_t> descendants_named(pid_t root, const std::string& prefix) {
  std::vector<pid_t> found;
  for (pid_t pid : descendants(root)) {
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    if (std::getline(comm, name) && name.rfind(prefix, 0) == 0) found.push_back(pid);
  }
  return found;
}

pid_t descendant_named(pid_t root, const std::string& prefix) {
  std::vector<pid_t> found = descendants_named(root, prefix);
  return found.empty() ? -1 : found.front();
}

// WebKit keeps the database server in its network process. After that process
// dies the web process cannot reconnect (not even by reloading), so the host
// replaces the web process and reloads the page; WebDriver loses its session
// there, so the check after the recovery runs in a new start of the program.
TEST(Faults, NetworkProcessDeathIsRecoveredByTheHost) {
  Home home = make_home("fault-network");
  json confirmed = json::array();
  for (int run = 0; run < kills(); ++run) {
    SCOPED_TRACE("network kill " + std::to_string(run));
    auto s = start(home);
    if (run == 0) {
      seed(*s);
      s->navigate(kApp);
      s->wait_for("!!document.querySelector('.fab')", 60);
    }
    start_burst(*s, plan(100 + run, 40));
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(rng()() % 6000 + 1000);
    json seen = json::array();
    while (std::chrono::steady_clock::now() < deadline) {
      seen = acked(*s);
      std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }
    pid_t program = s->browser_pid();
    pid_t network = descendant_named(program, "WebKitNetworkP");
    pid_t web = descendant_named(program, "WebKitWebProces");
    ASSERT_GT(network, 0) << "no WebKitNetworkProcess under " << program;
    kill(network, SIGKILL);
    for (auto& save : seen) confirmed.push_back(save);
    // The host notices within a few seconds and starts a new web process.
    pid_t new_web = -1;
    for (int i = 0; i < 100 && (new_web <= 0 || new_web == web); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      new_web = descendant_named(program, "WebKitWebProces");
    }
    EXPECT_GT(new_web, 0);
    EXPECT_NE(new_web, web) << "the host did not replace the web process";
    std::this_thread::sleep_for(std::chrono::seconds(3));
    webdriver::run("import -window root " +
                   (home.root / ("after-network-kill-" + std::to_string(run) + ".png")).string());
    std::cout << "network kill " << run << ": " << seen.size() << " saves confirmed before it" << std::endl;
    s->close();
    s.reset();

    auto again = start(home);
    expect_saved(*again, confirmed);
    json retry = plan(200 + run, 3);
    start_burst(*again, retry);
    EXPECT_EQ(again->wait_for("window.__burstDone", 90), "ok");
    EXPECT_EQ(acked(*again).size(), retry.size()) << again->execute("return window.__failed");
    for (auto& save : acked(*again)) confirmed.push_back(save);
    expect_fresh_derived(*again);
  }
}

// A new WebDriver session on the running program: the session that started
// it ends with the web process the host replaces.
std::unique_ptr<Session> attach(const Home& home, pid_t program) {
  std::ifstream environ("/proc/" + std::to_string(program) + "/environ");
  std::string entry, address;
  const std::string key = "WEBKIT_INSPECTOR_SERVER=";
  while (std::getline(environ, entry, '\0'))
    if (entry.rfind(key, 0) == 0) address = entry.substr(key.size());
  if (address.empty()) throw webdriver::Error("the program has no inspector server");
  return std::make_unique<Session>(TESSARY_AUTOMATION_BINARY, home.env(), home.log() + ".attached",
                                   std::vector<std::string>{},
                                   json{{"webkitgtk:browserOptions", {{"targetAddress", address}}}});
}

// Kills the network process and waits until the host has replaced the web
// process; returns the program's pid.
pid_t kill_network_process(Session& s) {
  pid_t program = s.browser_pid();
  pid_t network = descendant_named(program, "WebKitNetworkP");
  // There may be more than one web process; the page's is among them.
  std::vector<pid_t> web = descendants_named(program, "WebKitWebProces");
  if (network <= 0 || web.empty()) throw webdriver::Error("no WebKit processes under the program");
  // The host looks once a second: it must have seen this network process.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  kill(network, SIGKILL);
  for (int i = 0; i < 100; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    for (pid_t pid : web)
      if (!webdriver::pid_alive(pid)) return program;
  }
  throw webdriver::Error("the host did not replace the web process");
}

constexpr const char* kSheetInput = R"(
  const sheet = document.querySelector('.modal-overlay .obs-form-actions')?.closest('.modal-overlay');
  if (!sheet) return null;
  return { title: sheet.querySelector('h2')?.textContent, date: sheet.querySelector('input[type="date"]')?.value,
           code: sheet.querySelector('.obs-preview-code')?.textContent, notes: sheet.querySelector('textarea')?.value };)";

// The open entry sheet survives the replacement with her input, unsaved;
// Save then stores it, and the sheet never comes back after that.
// Without an open sheet, nothing opens.
TEST(Faults, NetworkProcessDeathKeepsTheOpenSheetsInput) {
  const std::string notes = "kept across the replacement 7f3a\nsecond line";
  for (bool sheet_open : {true, false}) {
    SCOPED_TRACE(sheet_open ? "sheet open" : "no sheet");
    Home home = make_home("fault-sheet");
    auto s = start(home);
    page(*s, "localStorage.setItem('disclaimerDismissed', '1'); localStorage.setItem('cookieConsent', 'declined');");
    s->navigate(kApp);
    s->wait_for(
        "!!document.querySelector('.fab') && document.querySelector('#main-content')?.getAttribute('aria-busy') !== "
        "'true'",
        60);
    json typed = nullptr;
    if (sheet_open) {
      s->execute("document.querySelector('.fab').click(); return true;");
      s->wait_for("!!document.querySelector('.modal-overlay input[type=\"date\"]')");
      s->execute(R"(
        const sheet = document.querySelector('.modal-overlay'), date = sheet.querySelector('input[type="date"]');
        date.value = '2025-03-04'; date.dispatchEvent(new Event('input', { bubbles: true }));
        [...sheet.querySelectorAll('button')].find((b) => b.textContent === 'L - Light').click();
        const notes = sheet.querySelector('textarea'); notes.value = arguments[0]; notes.dispatchEvent(new Event('input'));
        return true;)",
                 json::array({notes}));
      typed = s->execute(kSheetInput);
      ASSERT_EQ(typed["code"], "L");
    }
    auto again = attach(home, kill_network_process(*s));
    again->wait_for(
        "!!document.querySelector('.fab') && document.querySelector('#main-content')?.getAttribute('aria-busy') !== "
        "'true'",
        60);
    if (!sheet_open) {
      std::this_thread::sleep_for(std::chrono::seconds(2));
      EXPECT_EQ(again->execute(kSheetInput), nullptr);
      continue;
    }
    again->wait_for("!!document.querySelector('.modal-overlay .obs-form-actions')", 20);
    EXPECT_EQ(again->execute(kSheetInput), typed);
    EXPECT_EQ(page(*again, "return (await all('observations')).length;"), 0) << "saved behind her back";
    // Her notes were held in memory only: no file under the home has them.
    auto found = webdriver::run("grep -rlF '7f3a' " + home.root.string());
    EXPECT_EQ(webdriver::trim(found.out), "");

    webdriver::run("import -window root " + (home.root.parent_path() / "sheet-after-network-kill.png").string());
    again->execute(
        R"([...document.querySelectorAll('.modal-overlay button')].find((b) => b.textContent === 'Save').click(); return true;)");
    again->wait_for("!document.querySelector('.modal-overlay .obs-form-actions')", 20);
    json stored = page(*again, "return (await all('observations')).map((o) => [o.date, o.bleeding, o.notes]);");
    EXPECT_EQ(stored, json::array({json::array({"2025-03-04", "L", notes})}));
    again->navigate(kApp);
    again->wait_for(
        "!!document.querySelector('.fab') && document.querySelector('#main-content')?.getAttribute('aria-busy') !== "
        "'true'",
        60);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    EXPECT_EQ(again->execute(kSheetInput), nullptr) << "a saved sheet came back";
  }
}

}  // namespace
