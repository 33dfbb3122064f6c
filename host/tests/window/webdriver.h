// A small WebDriver client for driving the real window through
// WebKitWebDriver, plus process and X11 helpers for the window tests.
#pragma once

#include <sys/types.h>

#include <map>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

namespace webdriver {

using nlohmann::json;

struct Error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Runs a shell command; returns its exit status and standard output.
struct CommandOutput {
  int status;
  std::string out;
};
CommandOutput run(const std::string& command);
std::string trim(std::string text);

// A child process with its own environment additions; killed (TERM, then
// KILL) and reaped on destruction.
class Process {
 public:
  Process(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
          const std::string& log_path);
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t pid() const { return pid_; }
  bool running();
  // Waits up to `seconds` for the exit; returns the wait status or -1.
  int wait_exit(double seconds);
  void stop();

 private:
  pid_t pid_ = -1;
  int status_ = -1;
};

// Children of `parent` whose command name starts with `name`.
std::vector<pid_t> children_named(pid_t parent, const std::string& name);
bool pid_alive(pid_t pid);

// One WebKitWebDriver and one session on a freshly launched browser binary.
class Session {
 public:
  // `args` are passed to the browser binary; `extra_capabilities` join the
  // session's capabilities (e.g. acceptInsecureCerts).
  Session(const std::string& binary, const std::map<std::string, std::string>& env, const std::string& log_path,
          const std::vector<std::string>& args = {}, const json& extra_capabilities = json::object());
  ~Session();

  json execute(const std::string& script, const json& args = json::array());
  // The script calls arguments[arguments.length - 1](result) when done.
  json execute_async(const std::string& script, const json& args = json::array());
  void navigate(const std::string& url);
  std::string url();
  std::string title();
  // Polls `expression` (a JS expression) until it is truthy.
  json wait_for(const std::string& expression, double seconds = 20);
  // The browser process (the program under test).
  pid_t browser_pid();
  // Ends the session; tolerates a browser that has already quit.
  void close();

 private:
  json request(const std::string& method, const std::string& path, const json& body = nullptr);

  int port_;
  Process driver_;
  std::string base_;
  std::string id_;
  pid_t browser_pid_ = -1;
};

// X11 helpers (xdotool, xwininfo, xprop) for the display in $DISPLAY.
std::vector<std::string> windows_of(pid_t pid, const std::string& name_regex);
std::string wait_window(pid_t pid, const std::string& name_regex, double seconds, const std::string& except = "");
void press_keys(const std::string& window, const std::string& keys);

}  // namespace webdriver
