// End-to-end tests of a test build of the program (tessary-automation,
// driven through WebKitWebDriver) against the real service over HTTPS on
// loopback: the API proxy with its cookie jar, and the update from a release
// published by scripts/release.sh. scripts/test-host-e2e.sh builds both
// programs, makes the test authority and keys, and provides the display.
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
#include <regex>
#include <thread>

#include "e2e_support.h"
#include "net/service_origin.h"

namespace {

using namespace e2e;
using Clock = std::chrono::steady_clock;
using webdriver::run;

// --- The API proxy and its cookie jar --------------------------------------------

TEST(Proxy, SignInKeepsOneCookieAcrossRestartsAndFailsCleanlyWithoutTheService) {
  Service service(work_root() / "service-proxy");
  service.start();
  Home home = make_home("proxy");
  const json account = {{"firstName", "Ana"}, {"email", "ana@example.test"}, {"password", "correct horse 1"}};
  std::string jar_after_sign_in;
  {
    Session session(TESSARY_AUTOMATION_BINARY, home.env(), home.log());
    wait_loaded(session);
    EXPECT_EQ(page_fetch(session, "/api/auth/me")["status"], 401);
    json registered = page_fetch(session, "/api/auth/register", post_json(account));
    ASSERT_EQ(registered["status"], 200) << registered.dump();
    EXPECT_EQ(registered["body"]["email"], "ana@example.test");
    // Signing in again replaces the cookie rather than adding one.
    json login = page_fetch(session, "/api/auth/login",
                            post_json({{"email", account["email"]}, {"password", account["password"]}}));
    ASSERT_EQ(login["status"], 200) << login.dump();
    // The page never sees the HttpOnly cookie.
    EXPECT_EQ(session.execute("return document.cookie"), "");
    json me = page_fetch(session, "/api/auth/me");
    EXPECT_EQ(me["status"], 200);
    EXPECT_EQ(me["body"]["email"], "ana@example.test");

    jar_after_sign_in = read_file(home.jar());
    auto lines = lines_of(jar_after_sign_in);
    ASSERT_EQ(lines.size(), 1u) << jar_after_sign_in;
    json record = json::parse(lines[0]);
    const std::string raw = record["raw_cookie"];
    EXPECT_TRUE(raw.starts_with("tessary_session=")) << raw;
    EXPECT_NE(raw.find("; HttpOnly"), std::string::npos) << raw;
    EXPECT_NE(raw.find("; Secure"), std::string::npos) << raw;
    EXPECT_TRUE(record["expires"].contains("AtUtc")) << lines[0];
  }
  {
    // Quit and start again: the jar comes back from cookies.json.
    Session session(TESSARY_AUTOMATION_BINARY, home.env(), home.log());
    wait_loaded(session);
    json me = page_fetch(session, "/api/auth/me");
    EXPECT_EQ(me["status"], 200) << me.dump();
    EXPECT_EQ(me["body"]["firstName"], "Ana");

    // Edge cases of the proxy, seen from the page.
    struct Case {
      std::string name;
      std::string path;
      json init;
      json expected;  // status, or the error text
    };
    const Case cases[] = {
        {"unknown route is the service's JSON 404", "/api/no-such-route", json::object(), 404},
        {"wrong password",
         "/api/auth/me",
         {{"method", "DELETE"},
          {"headers", {{"Content-Type", "application/json"}}},
          {"body", json({{"password", "wrong password"}}).dump()}},
         403},
        {"malformed JSON body",
         "/api/auth/login",
         {{"method", "POST"}, {"headers", {{"Content-Type", "application/json"}}}, {"body", "{\"email\":"}},
         400},
        {"query string passes through", "/api/auth/me?x=%2e%2e", json::object(), 200},
        {"a page-set Cookie header does not replace the jar's",
         "/api/auth/me",
         {{"headers", {{"Cookie", "tessary_session=forged"}}}},
         200},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      json answer = page_fetch(session, c.path, c.init);
      EXPECT_EQ(answer["status"], c.expected) << answer.dump();
    }
    EXPECT_EQ(read_file(home.jar()), jar_after_sign_in);

    // Without the service the page sees the network error; the jar and its
    // file do not change.
    service.stop();
    const auto modified = fs::last_write_time(home.jar());
    for (const std::string path : {"/api/auth/me", "/api/auth/logout"}) {
      SCOPED_TRACE(path);
      json init = path == "/api/auth/logout" ? post_json(json::object()) : json::object();
      EXPECT_EQ(page_fetch(session, path, init), json({{"failed", "Failed to fetch"}}));
    }
    EXPECT_EQ(read_file(home.jar()), jar_after_sign_in);
    EXPECT_EQ(fs::last_write_time(home.jar()), modified);

    // Back again, the same session still answers; sign-out empties the jar.
    service.start();
    EXPECT_EQ(page_fetch(session, "/api/auth/me")["status"], 200);
    EXPECT_EQ(page_fetch(session, "/api/auth/logout", post_json(json::object()))["status"], 200);
    EXPECT_EQ(page_fetch(session, "/api/auth/me")["status"], 401);
    EXPECT_EQ(lines_of(read_file(home.jar())).size(), 0u) << read_file(home.jar());
  }
}

// --- Proxy overhead (bench/proxy-page.sh) ----------------------------------------

// The same request made by the page through api_proxy and directly with
// fetch to the same service (the session accepts the test certificate for
// the direct one; mode no-cors, as the service sends no CORS headers).
// Runs only when TESSARY_E2E_BENCH names the file for the figures.
TEST(ProxyBench, PageRequestThroughTheProxyAgainstDirectFetch) {
  const char* out = std::getenv("TESSARY_E2E_BENCH");
  if (!out || !*out) GTEST_SKIP() << "set TESSARY_E2E_BENCH (bench/proxy-page.sh)";
  Service service(work_root() / "service-bench");
  service.start();
  Home home = make_home("bench");
  Session session(TESSARY_AUTOMATION_BINARY, home.env(), home.log(), {}, {{"acceptInsecureCerts", true}});
  wait_loaded(session);
  json result = session.execute_async(R"(
      const [origin, rounds, done] = arguments;
      // The page's clock ticks in whole milliseconds: each sample is the mean
      // of 10 requests in a row.
      const time = async (request) => { const t = performance.now();
                                        for (let i = 0; i < 10; i++) await (await request()).text();
                                        return (performance.now() - t) / 10; };
      const proxied = () => fetch('/api/auth/me');
      const direct = () => fetch(origin + '/api/auth/me', { mode: 'no-cors', credentials: 'omit' });
      const stats = (xs) => { xs.sort((a, b) => a - b);
        return { median: xs[Math.floor(xs.length / 2)], p99: xs[Math.min(xs.length - 1, Math.floor(xs.length * 0.99))] }; };
      (async () => {
        for (let i = 0; i < 20; i++) { await time(proxied); await time(direct); }
        const p = [], d = [];
        for (let i = 0; i < rounds; i++) { p.push(await time(proxied)); d.push(await time(direct)); }
        return { proxy: stats(p), direct: stats(d), rounds };
      })().then(done, (e) => done({ error: String(e) }));)",
                                      json::array({std::string(tessary::net::kServiceOrigin), 200}));
  ASSERT_FALSE(result.contains("error")) << result.dump();
  char line[400];
  std::snprintf(line, sizeof line,
                "page GET /api/auth/me over HTTPS on loopback, %d interleaved samples of 10 requests each\n"
                "  through api_proxy: median %.2f ms, p99 %.2f ms\n"
                "  direct fetch:      median %.2f ms, p99 %.2f ms\n"
                "  proxy adds at the median: %.2f ms\n",
                result["rounds"].get<int>(), result["proxy"]["median"].get<double>(),
                result["proxy"]["p99"].get<double>(), result["direct"]["median"].get<double>(),
                result["direct"]["p99"].get<double>(),
                result["proxy"]["median"].get<double>() - result["direct"]["median"].get<double>());
  std::cout << line;
  std::ofstream(out) << line;
}

// --- The update ------------------------------------------------------------------

struct Release {
  fs::path releases;
  std::string version;
  fs::path program;
  std::string secret_key;
};

// Publishes PROGRAM as VERSION with scripts/release.sh into RELEASES (one
// run of the script per version and key; later cases copy its output).
void publish(const Release& r) {
  const fs::path made = work_root() / ("published-" + r.version + "-" + fs::path(r.secret_key).stem().string());
  if (!fs::exists(made)) {
    std::string command = "bash " + quote(env_or_fail("TESSARY_SOURCE_DIR") + "/scripts/release.sh") + " --key " +
                          quote(r.secret_key) + " --releases " + quote(made.string()) + " --origin " +
                          std::string(tessary::net::kServiceOrigin) + " --program " + quote(r.program.string()) +
                          " --version " + r.version + " --public-key " +
                          quote(env_or_fail("TESSARY_E2E_SIGNING_PUBLIC_KEY")) + " 2>&1";
    auto [status, out] = run(command);
    if (status != 0) throw std::runtime_error("release.sh failed: " + out);
  }
  fs::remove_all(r.releases);
  fs::copy(made, r.releases, fs::copy_options::recursive);
}

fs::path platform_dir(const fs::path& releases) {
  for (const auto& entry : fs::directory_iterator(releases))
    if (entry.is_directory()) return entry.path();
  throw std::runtime_error("nothing published in " + releases.string());
}

fs::path package_of(const fs::path& releases) {
  for (const auto& entry : fs::directory_iterator(platform_dir(releases)))
    if (entry.path().extension() == ".br") return entry.path();
  throw std::runtime_error("no package in " + releases.string());
}

// A copy of the 2.4.4 program in a folder of its own, which the update may
// replace.
fs::path installed_copy(const std::string& name) {
  fs::path dir = work_root() / ("installed-" + name);
  fs::create_directories(dir);
  fs::path program = dir / "tessary-automation";
  fs::copy_file(TESSARY_AUTOMATION_BINARY, program, fs::copy_options::overwrite_existing);
  return program;
}

class Update : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    service_ = new Service(work_root() / "service-update");
    service_->start();
  }
  static void TearDownTestSuite() {
    delete service_;
    service_ = nullptr;
  }
  static inline Service* service_ = nullptr;
};

TEST_F(Update, InstallReplacesTheProgramAndRestartsIntoTheNewVersion) {
  publish(
      {service_->releases(), "2.5.0", env_or_fail("TESSARY_E2E_NEXT_PROGRAM"), env_or_fail("TESSARY_E2E_SIGNING_KEY")});
  const fs::path program = installed_copy("install");
  Home home = make_home("update-install");
  pid_t pid = -1;
  double install_to_window_ms = 0;
  {
    // Started as a user would (not under WebDriver, which ends the program
    // it launched once its connection goes away with the exec).
    webdriver::Process running({program.string()}, home.env(), home.log());
    pid = running.pid();
    std::string main_window = webdriver::wait_window(pid, "^Tessary$", 20);
    std::string dialog = webdriver::wait_window(pid, "^Update available$", 30);
    // The versions named in the question are seen on this picture only.
    run("import -window root " + quote((work_root() / "update-question.png").string()) + " 2>/dev/null");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // keys before the dialog is ready are lost
    auto pressed = Clock::now();
    webdriver::press_keys(dialog, "Return");  // "Install" is the default
    std::string done = webdriver::wait_window(pid, "^Update complete$", 60);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    webdriver::press_keys(done, "Return");
    // exec keeps the process id (and X may give the new window the old
    // one's id): wait for the exec, then for the new program's window.
    const fs::path exe = "/proc/" + std::to_string(pid) + "/exe";
    std::error_code error;
    while (fs::read_symlink(exe, error) != program && Clock::now() - pressed < std::chrono::seconds(30))
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(fs::read_symlink(exe, error), program) << "no restart; log: " << home.log();
    std::string window = webdriver::wait_window(pid, "^Tessary$", 30);
    install_to_window_ms = std::chrono::duration<double, std::milli>(Clock::now() - pressed).count();
    ASSERT_TRUE(webdriver::pid_alive(pid)) << "the program ended instead of restarting; log: " << home.log();
    // The installed file is the published package's program.
    EXPECT_EQ(run("brotli -d -c " + quote(package_of(service_->releases()).string()) + " | cmp -s - " +
                  quote(program.string()))
                  .status,
              0);
    EXPECT_NE(run("grep -c 'Tessary-Desktop/2.5.0' /proc/" + std::to_string(pid) + "/exe").out, "0\n");
    kill(pid, SIGTERM);
    for (int i = 0; i < 100 && webdriver::pid_alive(pid); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // Includes the 300 ms the test waits before answering "Update complete".
  std::cout << "[ figure ] from \"Install\" to the restarted window: " << install_to_window_ms << " ms\n";
  // The installed program, started again under automation, says 2.5.0.
  Session again(program.string(), home.env(), home.log());
  json version = again.execute_async("window.hostInvoke('test_version', {}).then(arguments[0])");
  EXPECT_EQ(version, json({{"version", "2.5.0"}, {"userAgent", "Tessary-Desktop/2.5.0"}}));
}

// Each case leaves the installed program as it was and shows no error: no
// dialog other than the question, and the program keeps running.
TEST_F(Update, LaterOlderBadOrUnreachableUpdatesLeaveTheProgramUnchanged) {
  const std::string next = env_or_fail("TESSARY_E2E_NEXT_PROGRAM");
  const std::string key = env_or_fail("TESSARY_E2E_SIGNING_KEY");
  const std::string other_key = env_or_fail("TESSARY_E2E_OTHER_KEY");
  struct Case {
    std::string name;
    std::function<void()> prepare;
    bool asks;  // the question comes up and is answered "Install" (or "Later")
  };
  const fs::path releases = service_->releases();
  const Case cases[] = {
      {"later (question dismissed)",
       [&] {
         publish({releases, "2.5.0", next, key});
       },
       true},
      {"equal version",
       [&] {
         publish({releases, "2.4.4", next, key});
       },
       false},
      {"lower version",
       [&] {
         publish({releases, "2.4.3", next, key});
       },
       false},
      {"signed by another key",
       [&] {
         publish({releases, "2.5.0", next, key});
         const fs::path package = package_of(releases), manifest = platform_dir(releases) / "latest.json";
         ASSERT_EQ(run("minisign -S -s " + quote(other_key) + " -m " + quote(package.string()) + " -x " +
                       quote(package.string() + ".other") + " -t other 2>&1")
                       .status,
                   0);
         json doc = json::parse(read_file(manifest));
         for (auto& [platform, entry] : doc["platforms"].items())
           entry["signature"] = run("base64 -w0 " + quote(package.string() + ".other")).out;
         write_file(manifest, doc.dump());
       },
       true},
      {"bit flipped in the package",
       [&] {
         publish({releases, "2.5.0", next, key});
         std::string bytes = read_file(package_of(releases));
         bytes[bytes.size() / 2] ^= 0x01;
         write_file(package_of(releases), bytes);
       },
       true},
      {"truncated download",
       [&] {
         publish({releases, "2.5.0", next, key});
         fs::resize_file(package_of(releases), fs::file_size(package_of(releases)) / 2);
       },
       true},
      {"no network",
       [&] {
         publish({releases, "2.5.0", next, key});
         service_->stop();
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.prepare();
    const fs::path program = installed_copy("unchanged");
    const std::string before = read_file(program);
    Home home = make_home("update-" + std::to_string(&c - cases));
    Session session(program.string(), home.env(), home.log());
    const pid_t pid = session.browser_pid();
    std::string main_window = webdriver::wait_window(pid, "^Tessary$", 20);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    auto windows = webdriver::windows_of(pid, ".");
    std::erase_if(windows, [&](const std::string& id) {
      return webdriver::trim(run("xdotool getwindowname " + id).out).starts_with("Update");
    });
    if (c.asks) {
      std::string dialog = webdriver::wait_window(pid, "^Update available$", 30);
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      if (c.name.starts_with("later")) {
        run("import -window root " + quote((work_root() / "update-later.png").string()) + " 2>/dev/null");
        webdriver::press_keys(dialog, "Escape");  // the question closed without "Install"
      } else
        webdriver::press_keys(dialog, "Return");
    }
    // Give the check time to end, then look: only the main window is shown.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    auto now_shown = webdriver::windows_of(pid, ".");
    EXPECT_EQ(now_shown, windows);
    EXPECT_TRUE(webdriver::pid_alive(pid));
    EXPECT_EQ(session.execute_async("window.hostInvoke('test_version', {}).then(arguments[0])")["version"], "2.4.4");
    EXPECT_TRUE(read_file(program) == before) << "the program file changed";
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(program.parent_path())) left.push_back(entry.path().filename());
    EXPECT_EQ(left, std::vector<std::string>{"tessary-automation"}) << "leftovers beside the program";
    if (c.name == "no network") service_->start();
  }
}

}  // namespace
