// The host's one HTTP client over libcurl, used by the API proxy and the
// updater. Built once and shared: one thread drives every transfer through
// one curl multi handle (its connection pool and TLS sessions), so a call
// that waits on a slow service holds no thread of the caller's.
//
// Every call is bounded: a connect timeout, a total timeout across all its
// redirects and a size cap on the answer. It only reaches the client's
// origin: a URL elsewhere is refused, and a redirect elsewhere is not
// followed (the call fails), so neither a body nor a header the caller set
// ever goes to another origin. Redirects are followed here, hop by hop, so
// that the jar sees every response.
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "cookie_jar.h"

namespace tessary::net {

// The client cannot be built; what() is the reason.
struct ClientBuildError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct HttpRequest {
  std::string method;
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;  // already checked
  std::optional<std::string> body;
  // This call's own limits; 0 takes the client's.
  std::size_t max_response_bytes = 0;
  std::chrono::milliseconds total_timeout{0};
};

struct HttpResponse {
  long status = 0;
  std::optional<std::string> content_type;  // first Content-Type, raw bytes
  std::string body;
};

// Either a response or the client's one-line description of the failure.
struct HttpResult {
  std::optional<HttpResponse> response;
  std::string error;
};

struct HttpClientOptions {
  // scheme://host[:port]: the only origin requests and redirects may reach.
  std::string origin;
  std::string user_agent;
  // PEM of the certificate authorities to trust instead of the system's
  // store; empty for the system's store.
  std::string ca_pem;
  int max_redirects = 10;
  std::chrono::milliseconds connect_timeout{10'000};
  // A whole call, every redirect included.
  std::chrono::milliseconds total_timeout{120'000};
  // Decoded answer bodies above this fail the call.
  std::size_t max_response_bytes = 32 * 1024 * 1024;
  // A transfer slower than this many bytes per second for this long fails.
  long low_speed_bytes = 1;
  std::chrono::seconds low_speed_time{60};
};

using HttpDone = std::function<void(HttpResult)>;

class HttpClient {
 public:
  // Throws ClientBuildError when libcurl cannot serve (no TLS, no memory)
  // or the origin is not an http(s) origin.
  explicit HttpClient(HttpClientOptions options);
  // Ends every call still running with a failure, then stops the thread.
  // Not from a DONE callback.
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Starts the request and returns at once; DONE runs exactly once, on the
  // client's thread (keep it short: other transfers wait meanwhile), or
  // before start returns when the URL is off the origin. JAR,
  // when given, supplies each hop's cookies and stores each response's; it
  // must outlive the call.
  void start(HttpRequest request, CookieJar* jar, HttpDone done);

  // The same, waiting for the result. Not from a DONE callback.
  HttpResult fetch(HttpRequest request, CookieJar& jar);
  HttpResult fetch(HttpRequest request);

  const HttpClientOptions& options() const { return options_; }

 private:
  struct Transfer;
  void run();
  bool begin_hop(Transfer& t);
  void finish_hop(CURL* easy, CURLcode code);
  void complete(std::unique_ptr<Transfer> t, HttpResult result);

  HttpClientOptions options_;
  CURLM* multi_ = nullptr;
  std::mutex mutex_;
  std::deque<std::unique_ptr<Transfer>> incoming_;  // under mutex_
  bool stopping_ = false;  // under mutex_
  std::map<CURL*, std::unique_ptr<Transfer>> active_;  // the client's thread only
  std::thread thread_;
};

// scheme|host|port of URL (lower case, the scheme's default port filled
// in), or nothing when libcurl cannot parse it.
std::optional<std::string> origin_key(const std::string& url);

// True if URL is on ORIGIN: same scheme, host and port.
bool same_origin(const std::string& url, const std::string& origin);

}  // namespace tessary::net
