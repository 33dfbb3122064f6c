// The proxy's HTTP client over libcurl: built once, shared by every call,
// connections and TLS sessions reused through one share handle. Redirects are
// followed here, hop by hop, so that the jar sees every response.
#pragma once

#include <curl/curl.h>

#include <array>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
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
  std::string user_agent;
  // PEM of the certificate authorities to trust instead of the system's
  // store; empty for the system's store.
  std::string ca_pem;
  int max_redirects = 10;
};

class HttpClient {
 public:
  explicit HttpClient(HttpClientOptions options);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Sends the request and follows redirects; the jar supplies each hop's
  // cookies and stores each response's. Safe to call from several threads.
  HttpResult fetch(HttpRequest request, CookieJar& jar);

 private:
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self);
  static void unlock(CURL*, curl_lock_data data, void* self);

  HttpClientOptions options_;
  CURLSH* share_ = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks_;
};

}  // namespace tessary::net
