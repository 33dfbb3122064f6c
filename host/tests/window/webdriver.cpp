/*
 * Helpers for window tests that drive the program through WebKitWebDriver: a libcurl HTTP client,
 * shell commands and child processes, /proc scans for children and live processes, a WebDriver
 * session, and X11 window lookup and key presses through xdotool. A Session starts its own driver
 * Process on a free loopback port, waits for it to answer, and opens a session whose browser
 * binary is the program. On destruction it closes the session, ends any browser process it found,
 * then stops the driver, in that order.
 */
#include "webdriver.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace webdriver {

namespace {

using Clock = std::chrono::steady_clock;

void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Binds to port 0 on the loopback address so the kernel picks an unused port, reads it back, and
// closes the socket so the driver can take the port.
int free_port() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    throw Error("cannot find a free port");
  int port = ntohs(addr.sin_port);
  close(fd);
  return port;
}

// libcurl write callback; returning anything other than size * count makes libcurl abort the
// transfer.
size_t collect(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// One HTTP exchange; returns status and body.
std::pair<long, std::string> http(const std::string& method, const std::string& url, const std::string& body,
                                  long timeout_seconds) {
  CURL* curl = curl_easy_init();
  if (!curl) throw Error("curl_easy_init failed");
  std::string response;
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  // Only POST carries a body; other methods are sent with their verb and no payload.
  if (method == "POST") curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &response);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, timeout_seconds);
  // NOSIGNAL keeps libcurl's timeout handling from using signals, which matters in a process with
  // threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  CURLcode code = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  // Only transport errors throw here; an HTTP error status is returned for the caller to judge.
  if (code != CURLE_OK) throw Error(method + " " + url + ": " + curl_easy_strerror(code));
  return {status, response};
}

}  // namespace

CommandOutput run(const std::string& command) {
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) throw Error("cannot run " + command);
  std::string out;
  std::array<char, 4096> buffer;
  while (size_t n = fread(buffer.data(), 1, buffer.size(), pipe)) out.append(buffer.data(), n);
  int status = pclose(pipe);
  // The exit code is returned when the command exited normally, and -1 when it was ended by a
  // signal.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

// Strips whitespace from both ends, the end first.
std::string trim(std::string text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  size_t start = 0;
  while (start < text.size() && std::isspace(static_cast<unsigned char>(text[start]))) ++start;
  return text.substr(start);
}

// --- Process -----------------------------------------------------------------

Process::Process(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                 const std::string& log_path) {
  pid_ = fork();
  if (pid_ < 0) throw Error("fork failed");
  if (pid_ == 0) {
    // This runs only in the child: an empty value removes the variable, any other value sets or
    // replaces it.
    for (const auto& [key, value] : env) {
      if (value.empty())
        unsetenv(key.c_str());
      else
        setenv(key.c_str(), value.c_str(), 1);
    }
    // The child's output is appended to the log file; if the file cannot be opened, the child
    // keeps the parent's streams.
    int fd = open(log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (fd >= 0) {
      dup2(fd, STDOUT_FILENO);
      dup2(fd, STDERR_FILENO);
      close(fd);
    }
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    // Reached only when execvp fails; 127 follows the shell's code for a command that cannot be
    // run.
    _exit(127);
  }
}

Process::~Process() { stop(); }

bool Process::running() {
  // A status_ other than -1 means an exit was already collected, so the process is not waited on
  // again.
  if (pid_ <= 0 || status_ != -1) return false;
  int status;
  // With WNOHANG, waitpid returns pid_ once the child has exited, reaping it and keeping its raw
  // status; it returns 0 while the child runs and -1 on error, which also counts as not running.
  pid_t r = waitpid(pid_, &status, WNOHANG);
  if (r == pid_) {
    status_ = status;
    return false;
  }
  return r == 0;
}

// Polls every 50 ms; returns -1 on timeout, otherwise the raw wait status kept by running().
int Process::wait_exit(double seconds) {
  auto start = Clock::now();
  while (running()) {
    if (seconds_since(start) > seconds) return -1;
    sleep_ms(50);
  }
  return status_;
}

void Process::stop() {
  if (!running()) return;
  kill(pid_, SIGTERM);
  // SIGTERM gets five seconds, then SIGKILL another five.
  if (wait_exit(5) == -1) {
    kill(pid_, SIGKILL);
    wait_exit(5);
  }
}

std::vector<pid_t> children_named(pid_t parent, const std::string& name) {
  std::vector<pid_t> found;
  DIR* proc = opendir("/proc");
  if (!proc) return found;
  while (dirent* entry = readdir(proc)) {
    pid_t pid = std::atoi(entry->d_name);
    if (pid <= 0) continue;
    std::ifstream stat("/proc/" + std::string(entry->d_name) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // The command name sits in parentheses and may itself contain ')', so the last one ends it;
    // the state and parent pid follow after the ') ' pair.
    size_t open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::string comm = line.substr(open + 1, close - open - 1);
    std::istringstream rest(line.substr(close + 2));
    char state;
    pid_t ppid;
    rest >> state >> ppid;
    // The kernel keeps at most 15 characters of a command name, so only that prefix of name is
    // matched; zombies are skipped.
    if (ppid == parent && comm.rfind(name.substr(0, 15), 0) == 0 && state != 'Z') found.push_back(pid);
  }
  closedir(proc);
  return found;
}

bool pid_alive(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  size_t close = line.rfind(')');
  // The state letter two characters after the last ')' decides: a zombie counts as gone, as does a
  // process whose stat file cannot be read.
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

// --- Session -----------------------------------------------------------------

namespace {
std::string driver_base(int port) { return "http://127.0.0.1:" + std::to_string(port); }
}  // namespace

// driver_ reads port_, so port_ must be declared before driver_ in the class for this initializer
// list to see a value.
Session::Session(const std::string& binary, const std::map<std::string, std::string>& env, const std::string& log_path,
                 const std::vector<std::string>& args, const json& extra_capabilities)
    : port_(free_port()),
      driver_({"WebKitWebDriver", "--port=" + std::to_string(port_)}, env, log_path),
      base_(driver_base(port_)) {
  auto start = Clock::now();
  for (;;) {
    try {
      // Connection failures while the driver starts up are swallowed; the loop gives up only when
      // the driver exits or 20 seconds pass.
      auto [status, body] = http("GET", base_ + "/status", "", 5);
      if (status == 200) break;
    } catch (const Error&) {
    }
    if (!driver_.running() || seconds_since(start) > 20) throw Error("WebKitWebDriver is not answering");
    sleep_ms(50);
  }
  json capabilities = {
      {"capabilities", {{"alwaysMatch", {{"webkitgtk:browserOptions", {{"binary", binary}, {"args", args}}}}}}}};
  // Extra capabilities are merged at the top level of alwaysMatch, so a key given there replaces
  // the whole entry of the same name, browser options included.
  capabilities["capabilities"]["alwaysMatch"].update(extra_capabilities);
  json value = request("POST", "/session", capabilities);
  id_ = value.at("sessionId").get<std::string>();
  // Script and page-load timeouts are set to 30 seconds, given in milliseconds.
  request("POST", "/session/" + id_ + "/timeouts", {{"script", 30000}, {"pageLoad", 30000}});
  // The browser is taken to be the first child of the driver whose name starts with tessary; if
  // none is found, browser_pid_ keeps the value it had.
  auto browsers = children_named(driver_.pid(), "tessary");
  if (!browsers.empty()) browser_pid_ = browsers.front();
}

Session::~Session() {
  try {
    close();
  } catch (...) {
  }
  // The program may have restarted itself out of the driver's hands: it is
  // ended here, and waited for, so that the next test meets no window of it.
  if (browser_pid_ > 0 && pid_alive(browser_pid_)) {
    kill(browser_pid_, SIGTERM);
    // Up to 100 checks 50 ms apart, about five seconds, before SIGKILL.
    for (int i = 0; i < 100 && pid_alive(browser_pid_); ++i) sleep_ms(50);
    if (pid_alive(browser_pid_)) kill(browser_pid_, SIGKILL);
  }
  driver_.stop();
}

json Session::request(const std::string& method, const std::string& path, const json& body) {
  // A null body is sent as {}; the 90-second limit is longer than the 30-second script and
  // page-load timeouts set at session start.
  auto [status, text] = http(method, base_ + path, body.is_null() ? "{}" : body.dump(), 90);
  json reply = json::parse(text, nullptr, false);
  if (reply.is_discarded()) throw Error(method + " " + path + ": not JSON: " + text);
  json value = reply.value("value", json());
  // Either a non-200 status or an error field inside value throws, with the value text in the
  // message.
  if (status != 200 || (value.is_object() && value.contains("error")))
    throw Error(method + " " + path + ": " + std::to_string(status) + " " + value.dump());
  return value;
}

json Session::execute(const std::string& script, const json& args) {
  return request("POST", "/session/" + id_ + "/execute/sync", {{"script", script}, {"args", args}});
}

json Session::execute_async(const std::string& script, const json& args) {
  return request("POST", "/session/" + id_ + "/execute/async", {{"script", script}, {"args", args}});
}

void Session::navigate(const std::string& url) { request("POST", "/session/" + id_ + "/url", {{"url", url}}); }

std::string Session::url() { return request("GET", "/session/" + id_ + "/url").get<std::string>(); }

std::string Session::title() { return request("GET", "/session/" + id_ + "/title").get<std::string>(); }

json Session::wait_for(const std::string& expression, double seconds) {
  auto start = Clock::now();
  for (;;) {
    json value = execute("return (" + expression + ");");
    // Null, false, 0 and the empty string all mean keep waiting, as they would be falsy in
    // JavaScript; the first other value is returned, polling every 100 ms.
    if (!value.is_null() && value != false && value != 0 && value != "") return value;
    if (seconds_since(start) > seconds) throw Error("timed out waiting for " + expression);
    sleep_ms(100);
  }
}

pid_t Session::browser_pid() { return browser_pid_; }

void Session::close() {
  if (id_.empty()) return;
  std::string id = id_;
  // The id is cleared before the request, so a failing DELETE is not tried again by the
  // destructor.
  id_.clear();
  // If the browser process is already gone there is no window for the driver to close, so no
  // request is sent.
  if (browser_pid_ > 0 && !pid_alive(browser_pid_)) return;
  request("DELETE", "/session/" + id);
}

// --- X11 -----------------------------------------------------------------------

std::vector<std::string> windows_of(pid_t pid, const std::string& name_regex) {
  // xdotool's exit status is ignored, so no match yields an empty list rather than an error.
  auto [status, out] =
      run("xdotool search --onlyvisible --pid " + std::to_string(pid) + " --name '" + name_regex + "' 2>/dev/null");
  std::vector<std::string> ids;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);)
    if (!trim(line).empty()) ids.push_back(trim(line));
  return ids;
}

std::string wait_window(pid_t pid, const std::string& name_regex, double seconds, const std::string& except) {
  auto start = Clock::now();
  for (;;) {
    // except lets a caller wait for a second window with the same name while the first is still
    // open.
    for (const auto& id : windows_of(pid, name_regex))
      if (id != except) return id;
    if (seconds_since(start) > seconds) throw Error("no window named " + name_regex + " appeared");
    sleep_ms(100);
  }
}

void press_keys(const std::string& window, const std::string& keys) {
  // --sync waits until focus has moved before the keys are sent, and stderr is folded into the
  // output so it can appear in the error message.
  auto [status, out] = run("xdotool windowfocus --sync " + window + " key --clearmodifiers " + keys + " 2>&1");
  if (status != 0) throw Error("xdotool failed: " + out);
}

}  // namespace webdriver
