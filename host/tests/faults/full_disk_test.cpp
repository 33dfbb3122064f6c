// The real program with its data directory on a small file system that
// fills: a Save on the full disk says so, once; the chart stays; after space
// is freed a Save works; a start without space says why; and the keys that
// matter come back when WebKit loses the page's key-value store.
//
// Mounting needs root (or CAP_SYS_ADMIN); elsewhere the disk tests skip with
// a message. TESSARY_SCREENSHOT_DIR names where the screenshots go.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "identity.h"
#include "webdriver.h"

namespace {

namespace fs = std::filesystem;
using webdriver::json;
using webdriver::Session;

const std::string kApp = std::string(tessary::identity::kScheme) + "://" + tessary::identity::kHost + "/";
const std::string kFullDiskToast =
    "This day could not be saved because the disk is full. Everything saved before is safe. "
    "Free some disk space, then press Save again.";

struct Home {
  fs::path root;
  fs::path data_home() const { return root / "share"; }
  fs::path data_dir() const { return data_home() / tessary::identity::kAppId; }
  std::map<std::string, std::string> env() const {
    return {{"HOME", root.string()},
            {"XDG_DATA_HOME", data_home().string()},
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
  fs::create_directories(fs::path(pattern) / "share");
  return Home{fs::path(pattern)};
}

void screenshot(const std::string& name) {
  const char* dir = std::getenv("TESSARY_SCREENSHOT_DIR");
  fs::path target = dir && *dir ? fs::path(dir) : fs::temp_directory_path();
  fs::create_directories(target);
  webdriver::run("import -window root " + (target / (name + ".png")).string());
}

// A size-limited tmpfs over the data home (no blocks reserved for root, so
// the program, running as root in CI, fills it too). Unmounted at the end.
class SmallDisk {
 public:
  static std::optional<SmallDisk> mount_over(const fs::path& dir, std::size_t megabytes, std::string& why) {
    const std::string options = "size=" + std::to_string(megabytes) + "m,mode=0755";
    if (::mount("tessary-small-disk", dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
      why = std::strerror(errno);
      return std::nullopt;
    }
    return SmallDisk(dir);
  }
  SmallDisk(SmallDisk&& other) noexcept : dir_(std::move(other.dir_)) { other.dir_.clear(); }
  ~SmallDisk() {
    if (!dir_.empty()) ::umount2(dir_.c_str(), MNT_DETACH);
  }

  // Writes a filler file until the file system refuses another byte.
  void fill() {
    const fs::path file = dir_ / "filler";
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (fd < 0) throw std::runtime_error("cannot create the filler: " + std::string(std::strerror(errno)));
    std::vector<char> block(1 << 20, '\0');
    for (std::size_t size = block.size(); size >= 512; size /= 2)
      while (::write(fd, block.data(), size) == static_cast<ssize_t>(size)) {
      }
    ::close(fd);
  }
  void free_space() { fs::remove(dir_ / "filler"); }
  std::uintmax_t available() const { return fs::space(dir_).available; }

 private:
  explicit SmallDisk(fs::path dir) : dir_(std::move(dir)) {}
  fs::path dir_;
};

constexpr const char* kReady =
    "document.readyState === 'complete' && !!document.querySelector('.fab') && "
    "document.querySelector('#main-content')?.getAttribute('aria-busy') !== 'true'";

std::unique_ptr<Session> start(const Home& home) {
  auto session = std::make_unique<Session>(TESSARY_AUTOMATION_BINARY, home.env(), home.log());
  session->wait_for(kReady, 60);
  return session;
}

// Raw IndexedDB and localStorage access from the page, independent of the app's own code.
constexpr const char* kIdb = R"(
  const idb = () => new Promise((ok, no) => { const r = indexedDB.open('Dayledger'); r.onsuccess = () => ok(r.result); r.onerror = () => no(r.error); });
  const all = async (store) => { const d = await idb(); return new Promise((ok, no) => {
    const r = d.transaction(store).objectStore(store).getAll(); r.onsuccess = () => { d.close(); ok(r.result); }; r.onerror = () => no(r.error); }); };
  const write = async (fn) => { const d = await idb(); return new Promise((ok, no) => {
    const t = d.transaction(['observations'], 'readwrite'); fn(t);
    t.oncomplete = () => { d.close(); ok(true); }; t.onerror = () => no(t.error); }); };
)";

json page(Session& s, const std::string& body) {
  json r = s.execute_async(std::string("const done = arguments[arguments.length - 1];") + kIdb + "(async () => {" +
                           body + "})().then((v) => done({ v: v ?? null }), (e) => done({ error: String(e) }));");
  if (r.contains("error")) throw webdriver::Error("page: " + r["error"].get<std::string>());
  return r["v"];
}

const json kKeys = {
    {"e2eKey", std::string(43, 'k') + "="}, {"shareKey", std::string(43, 's') + "="}, {"syncPending", "true"}};

// 120 days from 2025-01-01, and the keys as an earlier version left them
// (only in the key-value store); the next start copies them.
void seed(Session& s) {
  page(s,
       "localStorage.setItem('disclaimerDismissed', '1'); localStorage.setItem('cookieConsent', 'declined');"
       "for (const [k, v] of Object.entries(" +
           kKeys.dump() +
           ")) localStorage.setItem(k, v);"
           R"(await write((t) => { const o = t.objectStore('observations');
            for (let i = 0; i < 120; i++) {
              const date = new Date(Date.UTC(2025, 0, 1 + i)).toISOString().slice(0, 10);
              o.add({ date, updatedAt: '2025-06-01T00:00:00.000Z', mucusStretch: '0', intercourse: false, notes: 'day ' + i });
            } });)");
  s.navigate(kApp);
  s.wait_for(kReady, 60);
  // That start copied the keys into the chart database.
  for (int i = 0; i < 50 && page(s, "return (await all('settings')).some((r) => r.id === 3);") != true; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

json stored_days(Session& s) {
  return page(s, "return Object.fromEntries((await all('observations')).map((o) => [o.date, o.notes ?? null]));");
}

json stored_keys(Session& s) {
  return page(s,
              "return Object.fromEntries(['e2eKey', 'shareKey', 'syncPending', 'disclaimerDismissed']"
              ".map((k) => [k, localStorage.getItem(k)]));");
}

// Opens the sheet for `date` (a new day) with a bleeding code and notes.
void open_sheet(Session& s, const std::string& date, const std::string& notes) {
  s.execute("document.querySelector('.fab').click(); return true;");
  s.wait_for(
      "!!document.querySelector('.modal-overlay .obs-form-actions input[type=\"date\"], .modal-overlay "
      "input[type=\"date\"]')");
  s.execute(R"(
    const sheet = document.querySelector('.modal-overlay'), date = sheet.querySelector('input[type="date"]');
    date.value = arguments[0]; date.dispatchEvent(new Event('input', { bubbles: true }));
    return true;)",
            json::array({date}));
  s.wait_for("[...document.querySelectorAll('.modal-overlay button')].some((b) => b.textContent === 'L - Light')");
  s.execute(R"(
    const sheet = document.querySelector('.modal-overlay');
    [...sheet.querySelectorAll('button')].find((b) => b.textContent === 'L - Light').click();
    const notes = sheet.querySelector('textarea'); notes.value = arguments[0]; notes.dispatchEvent(new Event('input'));
    return true;)",
            json::array({notes}));
}

// Presses Save and waits until the sheet closed (saved) or gave the button
// back (failed). Returns {saved, toasts: texts of the toasts on screen}.
json press_save(Session& s) {
  return s.execute_async(R"(
    const done = arguments[arguments.length - 1];
    const sheet = () => document.querySelector('.modal-overlay .obs-form-actions')?.closest('.modal-overlay');
    const save = () => [...(sheet()?.querySelectorAll('button') ?? [])].find((b) => b.textContent === 'Save');
    const toasts = () => [...document.querySelectorAll('#toast-container .toast:not(.toast-leaving)')].map((t) => t.textContent);
    save().click();
    const started = Date.now();
    const poll = () => {
      if (!sheet()) return done({ saved: true, toasts: toasts() });
      if (!save().disabled && Date.now() - started > 50) return setTimeout(() => done({ saved: false, toasts: toasts() }), 300);
      if (Date.now() - started > 30000) return done({ saved: false, stuck: true, toasts: toasts() });
      setTimeout(poll, 20);
    };
    setTimeout(poll, 20);)");
}

// Every file of WebKit's local storage under the data directory; the
// program must not be running.
int remove_local_storage(const fs::path& data_dir) {
  std::vector<fs::path> found;
  for (const auto& entry : fs::recursive_directory_iterator(data_dir)) {
    std::string name = entry.path().filename().string();
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (name.find("localstorage") != std::string::npos) found.push_back(entry.path());
  }
  int removed = 0;
  for (const auto& path : found) removed += fs::remove_all(path) > 0;
  return removed;
}

TEST(FullDisk, SaveSaysTheDiskIsFullOnceKeepsTheChartAndSavesAgainOnceThereIsRoom) {
  Home home = make_home("full-disk");
  std::string why;
  auto disk = SmallDisk::mount_over(home.data_home(), 48, why);
  if (!disk) GTEST_SKIP() << "cannot mount a small tmpfs over the data directory (" << why << "; needs root)";

  auto s = start(home);
  seed(*s);
  const json seeded = stored_days(*s);
  ASSERT_EQ(seeded.size(), 120u);

  disk->fill();
  std::cout << "free after filling: " << disk->available() << " bytes" << std::endl;
  // A write may still fit in room the database already holds; new days until one is refused.
  json confirmed = json::object(), outcome;
  std::string date;
  for (int i = 0; i < 30; ++i) {
    date = "2025-06-" + std::string(i + 1 < 10 ? "0" : "") + std::to_string(i + 1);
    open_sheet(*s, date, "on a full disk " + std::to_string(i));
    outcome = press_save(*s);
    if (!outcome["saved"].get<bool>()) break;
    confirmed[date] = "on a full disk " + std::to_string(i);
  }
  ASSERT_FALSE(outcome["saved"].get<bool>()) << "30 saves on a full disk all succeeded";
  std::cout << confirmed.size() << " saves fitted before the first refusal" << std::endl;
  EXPECT_EQ(outcome["toasts"], json::array({kFullDiskToast})) << outcome;

  // Pressing again replaces the toast instead of stacking another.
  for (int i = 0; i < 2; ++i) {
    outcome = press_save(*s);
    EXPECT_FALSE(outcome["saved"].get<bool>());
    EXPECT_EQ(outcome["toasts"], json::array({kFullDiskToast})) << "press " << i + 2 << ": " << outcome;
  }
  screenshot("full-disk-save-toast");
  // WebKit itself gives no cause: the transaction aborts with no error.
  const json raw = page(*s, R"(
    const d = await idb();
    return await new Promise((ok) => {
      const t = d.transaction(['observations'], 'readwrite');
      t.objectStore('observations').put({ date: '2030-01-01', notes: 'x'.repeat(100000) });
      t.oncomplete = () => { d.close(); ok('written'); };
      t.onabort = () => { d.close(); ok(`aborted, error: ${t.error}`); };
    });)");
  std::cout << "a raw write on the full disk: " << raw << std::endl;
  EXPECT_NE(raw, "written");

  // Nothing stored was lost: every seeded day and every confirmed save.
  json days = stored_days(*s);
  for (const auto& [day, notes] : seeded.items()) EXPECT_EQ(days.value(day, json()), notes) << day;
  for (const auto& [day, notes] : confirmed.items()) EXPECT_EQ(days.value(day, json()), notes) << day;
  EXPECT_FALSE(days.contains(date)) << "a refused save was stored";

  disk->free_space();
  outcome = press_save(*s);
  EXPECT_TRUE(outcome["saved"].get<bool>()) << outcome;
  days = stored_days(*s);
  EXPECT_EQ(days.value(date, json()), "on a full disk " + std::to_string(confirmed.size()))
      << "the save after freeing space";
  EXPECT_EQ(days.size(), seeded.size() + confirmed.size() + 1);
  s->close();
  s.reset();

  // A start without room says why; the chart and the keys are there once
  // space is freed (WebKit may drop its key-value store meanwhile).
  disk->fill();
  {
    Session full(TESSARY_AUTOMATION_BINARY, home.env(), home.log());
    json shown = full.wait_for(
        "document.querySelector('.startup-error')?.textContent || "
        "(document.querySelector('.fab') && document.querySelector('#main-content')"
        "?.getAttribute('aria-busy') !== 'true' && 'started')",
        90);
    screenshot("full-disk-startup");
    std::cout << "start on a full disk: " << shown << std::endl;
    if (shown != "started") {
      EXPECT_EQ(shown,
                "Tessary could not startThe disk is full, so the chart data on this device could not be opened. "
                "Free some disk space, then open Tessary again. Your stored chart has not been changed.");
    }
    full.close();
  }
  disk->free_space();
  auto again = start(home);
  EXPECT_EQ(stored_days(*again).size(), days.size());
  json keys = stored_keys(*again);
  for (const auto& [key, value] : kKeys.items()) EXPECT_EQ(keys[key], value) << key;
}

TEST(FullDisk, KeysThatMatterComeBackWhenTheKeyValueStoreIsLost) {
  Home home = make_home("lost-storage");
  {
    auto s = start(home);
    seed(*s);
    s->close();
  }
  ASSERT_GT(remove_local_storage(home.data_dir()), 0) << "found no local storage under " << home.data_dir();

  auto s = start(home);
  json keys = stored_keys(*s);
  EXPECT_EQ(keys["disclaimerDismissed"], nullptr) << "the key-value store was not lost";
  for (const auto& [key, value] : kKeys.items()) EXPECT_EQ(keys[key], value) << key;
  EXPECT_EQ(stored_days(*s).size(), 120u);
}

}  // namespace
