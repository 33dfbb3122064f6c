/*
 * Implements the helpers the end-to-end tests share: environment lookups, shell quoting,
 * whole-file reads and writes, one temporary folder per run, and isolated homes for the program.
 * Service launches the server with settings derived from the compiled-in loopback origin and polls
 * it until it answers. Device opens a WebDriver session on a fresh home, waits for the page to
 * load, then executes page.js so that later run calls can use window.tessaryTest.
 */
#include "e2e_support.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <thread>

#include "identity.h"
#include "net/service_origin.h"

namespace e2e {

namespace {

using Clock = std::chrono::steady_clock;

// The port of the compiled-in service origin (https://127.0.0.1:PORT).
int service_port() {
  std::smatch m;
  std::string origin(tessary::net::kServiceOrigin);
  if (!std::regex_match(origin, m, std::regex("https://127\\.0\\.0\\.1:(\\d+)")))
    throw std::runtime_error("this build's service origin is not a loopback test origin: " + origin);
  return std::stoi(m[1]);
}

}  // namespace

std::string env_or_fail(const char* name) {
  const char* value = std::getenv(name);
  // An empty value counts as unset.
  if (!value || !*value) throw std::runtime_error(std::string(name) + " is not set (run scripts/test-host-e2e.sh)");
  return value;
}

std::string quote(const std::string& text) {
  std::string out = "'";
  // Each single quote becomes '\'' (close, escaped quote, reopen), so it's becomes 'it'\''s'.
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened reads as an empty string.
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) lines.push_back(line);
  return lines;
}

fs::path work_root() {
  // Created once per process, so every home and service of a run shares this folder; mkdtemp
  // rewrites the XXXXXX in place, hence the writable buffer.
  static const fs::path root = [] {
    const char* base = std::getenv("TESSARY_TEST_TMP");
    fs::path dir = base && *base ? fs::path(base) : fs::temp_directory_path();
    std::string pattern = (dir / "e2e-tests.XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    return fs::path(pattern);
  }();
  return root;
}

std::map<std::string, std::string> Home::env() const {
  // Every XDG folder points inside the home, so two homes never share data, cache or
  // configuration.
  return {{"HOME", root.string()},
          {"XDG_DATA_HOME", (root / "share").string()},
          {"XDG_CACHE_HOME", (root / "cache").string()},
          {"XDG_CONFIG_HOME", (root / "config").string()},
          {"GTK_A11Y", "none"}};
}

fs::path Home::jar() const { return root / "share" / tessary::identity::kAppId / "cookies.json"; }

Home make_home(const std::string& name) {
  Home home{work_root() / name};
  fs::create_directories(home.root);
  return home;
}

Service::Service(const fs::path& dir) : dir_(dir) {
  fs::create_directories(dir_ / "releases");
  fs::create_directories(dir_ / "outbox");
}

void Service::start() {
  // Stopping first lets start also serve as a restart after stop.
  stop();
  std::map<std::string, std::string> env = {
      {"TESSARY_LISTEN_PORT", std::to_string(service_port())},
      {"TESSARY_DATABASE", "sqlite:" + (dir_ / "tessary.db").string()},
      {"TESSARY_TLS_CERT", env_or_fail("TESSARY_E2E_CERT")},
      {"TESSARY_TLS_KEY", env_or_fail("TESSARY_E2E_KEY")},
      {"TESSARY_PUBLIC_ORIGIN", std::string(tessary::net::kServiceOrigin)},
      {"TESSARY_WEB_DIR", env_or_fail("TESSARY_WEB_DIR")},
      {"TESSARY_RELEASES_DIR", releases().string()},
      {"TESSARY_OUTBOX_DIR", (dir_ / "outbox").string()},
      {"TESSARY_SECRET_FILE", (dir_ / "secret.key").string()},
      {"TESSARY_ARGON2_OPS_LIMIT", "1"},
      {"TESSARY_ARGON2_MEM_LIMIT_KIB", "8"},
  };
  process_ = std::make_unique<webdriver::Process>(std::vector<std::string>{env_or_fail("TESSARY_E2E_SERVER")}, env,
                                                  (dir_ / "service.log").string());
  // The probe prints only the status code; /api/auth/me without a cookie answers 401, which counts
  // as ready.
  const std::string probe = "curl -s -o /dev/null -w '%{http_code}' --cacert " + quote(env_or_fail("TESSARY_E2E_CA")) +
                            " " + std::string(tessary::net::kServiceOrigin) + "/api/auth/me";
  auto start = Clock::now();
  // Polls every 100 ms for up to 20 s, and gives up early once the process has exited.
  while (Clock::now() - start < std::chrono::seconds(20)) {
    if (webdriver::run(probe).out == "401") return;
    if (!process_->running()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  throw std::runtime_error("the service did not start; see " + (dir_ / "service.log").string());
}

void Service::stop() {
  if (process_) process_->stop();
  // After the reset, a second stop does nothing.
  process_.reset();
}

void wait_loaded(Session& session) { session.wait_for("document.readyState === 'complete'"); }

json page_fetch(Session& session, const std::string& path, const json& init) {
  // If the body is not JSON, body is null and the status is still reported; a rejected fetch
  // reports only the error's message under failed.
  return session.execute_async(R"(
      const [path, init, done] = arguments;
      fetch(path, init).then(async (r) => done({ status: r.status, body: await r.json().catch(() => null) }),
                             (e) => done({ failed: String(e.message) }));)",
                               json::array({path, init}));
}

json post_json(const json& body) {
  return {{"method", "POST"}, {"headers", {{"Content-Type", "application/json"}}}, {"body", body.dump()}};
}

Device::Device(const std::string& name) : home_(make_home(name)) {
  session_ = std::make_unique<Session>(TESSARY_AUTOMATION_BINARY, home_.env(), home_.log());
  wait_loaded(*session_);
  // Static, so the file is read once and shared by every later Device.
  static const std::string page_js = read_file(fs::path(env_or_fail("TESSARY_E2E_PAGE_MODULES")) / "page.js");
  session_->execute(page_js);
}

json Device::run(const std::string& body, const json& arg) {
  // BODY becomes the inside of an async function; an undefined result is sent back as null, and a
  // rejection comes back as pageError.
  json answer = session_->execute_async(
      "const [arg, done] = arguments; const t = window.tessaryTest;\n"
      "(async () => {\n" +
          body +
          "\n})().then((value) => done({ value: value === undefined ? null : value }),\n"
          "  (e) => done({ pageError: `${e && e.name}: ${e && e.message}` }));",
      json::array({arg}));
  // The page's error is rethrown here as a C++ exception.
  if (answer.contains("pageError")) throw webdriver::Error("in the page: " + answer["pageError"].get<std::string>());
  return answer["value"];
}

}  // namespace e2e
