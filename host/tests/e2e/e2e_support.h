// Shared by the end-to-end tests and benchmarks of the desktop program
// against the real service: isolated homes, the service process, and calls
// into the page. scripts/test-host-e2e.sh sets the environment they read.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "webdriver.h"

namespace e2e {

namespace fs = std::filesystem;
using webdriver::json;
using webdriver::Session;

// The value of an environment variable the test script sets; throws when unset.
std::string env_or_fail(const char* name);
// TEXT as one single-quoted shell word.
std::string quote(const std::string& text);
std::string read_file(const fs::path& path);
void write_file(const fs::path& path, const std::string& text);
std::vector<std::string> lines_of(const std::string& text);

// A fresh folder for this run of the tests (under TESSARY_TEST_TMP).
fs::path work_root();

// A program's own home: its data, cache, configuration and cookie jar.
struct Home {
  fs::path root;
  std::map<std::string, std::string> env() const;
  fs::path jar() const;
  std::string log() const { return (root / "program.log").string(); }
};
Home make_home(const std::string& name);

// The real service on the compiled-in origin, SQLite in its own folder.
class Service {
 public:
  explicit Service(const fs::path& dir);
  ~Service() { stop(); }
  fs::path releases() const { return dir_ / "releases"; }
  void start();
  void stop();

 private:
  fs::path dir_;
  std::unique_ptr<webdriver::Process> process_;
};

void wait_loaded(Session& session);

// fetch(path, init) from the page; the answer's status and JSON body, or
// `failed` with the error's message.
json page_fetch(Session& session, const std::string& path, const json& init = json::object());
json post_json(const json& body);

// The test build of the program on its own home, its page loaded, with the
// account layer of the front end beside the app (window.tessaryTest, from
// TESSARY_E2E_PAGE_MODULES/page.js): the same storage, the same API proxy.
class Device {
 public:
  explicit Device(const std::string& name);
  Session& session() { return *session_; }
  // Runs BODY as an async function of `t` (the account layer) and `arg`; its
  // result, or throws with the page's error as "Name: message".
  json run(const std::string& body, const json& arg = nullptr);

 private:
  Home home_;
  std::unique_ptr<Session> session_;
};

}  // namespace e2e
