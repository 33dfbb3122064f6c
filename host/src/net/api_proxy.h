// The host command api_proxy: performs the page's /api/ requests against the
// service with the host's client and cookie jar.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "commands.h"
#include "net/cookie_jar.h"
#include "net/http_client.h"

namespace tessary::net {

struct ProxyOptions {
  std::string origin;  // kServiceOrigin in the program
  std::string ca_pem;  // "" for the system's certificate authorities
  Clock clock = system_now;
  // A whole call, redirects included, and the largest answer body (the
  // service takes copies of up to 25 MB).
  std::chrono::milliseconds total_timeout{120'000};
  std::size_t max_response_bytes = 32 * 1024 * 1024;
};

// The options the program is built with: kServiceOrigin and, in test builds,
// the system's store plus the compiled-in test authority.
ProxyOptions compiled_proxy_options();

// One per program: the client, the jar and where the jar is saved. Built at
// start-up after the data directory exists.
class ProxyState {
 public:
  // Loads the jar from `cookie_file` and builds the client. Throws
  // ClientBuildError when the client cannot be built.
  explicit ProxyState(std::filesystem::path cookie_file, ProxyOptions options = compiled_proxy_options());

  HttpClient& client() { return client_; }
  CookieJar& jar() { return jar_; }
  const std::filesystem::path& cookie_file() const { return cookie_file_; }
  const std::string& origin() const { return options_.origin; }

 private:
  ProxyOptions options_;
  std::filesystem::path cookie_file_;
  CookieJar jar_;
  // Last, so that it ends its calls (whose replies use the jar) first.
  HttpClient client_;
};

// Runs one ProxyRequest {method, path, headers, body}; the result is the
// ProxyResponse {status, statusText, headers, body} or an error text.
CommandResult api_proxy(ProxyState& state, const nlohmann::json& request);
// The same without waiting: REPLY gets the result on the client's thread.
// STATE must outlive the call (its client ends every call before it goes).
void api_proxy_async(ProxyState& state, const nlohmann::json& request, CommandReply reply);

// Registers "api_proxy" on the command table, bound to `state`; it answers
// asynchronously, holding no thread while it waits on the service.
void add_api_proxy(CommandTable& commands, std::shared_ptr<ProxyState> state);

inline constexpr const char* kCookieFileName = "cookies.json";

// Start-up: loads the jar from DATA_DIR/cookies.json, builds the client with
// the compiled-in options and registers api_proxy. Throws ClientBuildError.
std::shared_ptr<ProxyState> start_proxy(const std::filesystem::path& data_dir, CommandTable& commands);

// The standard reason phrase of an HTTP status, or "".
std::string_view reason_phrase(long status);

// Why `method` is not an HTTP method token; nullopt when it is one.
std::optional<std::string> method_fault(std::string_view method);

}  // namespace tessary::net
