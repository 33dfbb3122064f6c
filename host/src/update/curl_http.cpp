#include <curl/curl.h>

#include <cctype>
#include <memory>

#include "update/http.h"

namespace tessary::update {
namespace {

constexpr int kMaxRedirects = 5;
constexpr long kConnectTimeoutSeconds = 15;
constexpr long kTotalTimeoutSeconds = 900;
// A transfer slower than this for the given time is given up.
constexpr long kLowSpeedBytesPerSecond = 512;
constexpr long kLowSpeedSeconds = 30;

struct CurlDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
  void operator()(char* text) const { curl_free(text); }
};
template <typename T>
using CurlPtr = std::unique_ptr<T, CurlDeleter>;

struct Origin {
  std::string scheme, host, port;
};

std::optional<Origin> origin_of(const std::string& url) {
  CurlPtr<CURLU> parsed(curl_url());
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return std::nullopt;
  auto part = [&](CURLUPart which, unsigned flags) -> std::optional<std::string> {
    char* value = nullptr;
    if (curl_url_get(parsed.get(), which, &value, flags) != CURLUE_OK) return std::nullopt;
    CurlPtr<char> owned(value);
    return std::string(value);
  };
  auto scheme = part(CURLUPART_SCHEME, 0);
  auto host = part(CURLUPART_HOST, 0);
  auto port = part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!scheme || !host || !port) return std::nullopt;
  for (auto& c : *host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return Origin{*scheme, *host, *port};
}

struct Body {
  std::string data;
  std::size_t limit = 0;
};

std::size_t append(char* bytes, std::size_t size, std::size_t count, void* user) {
  auto* body = static_cast<Body*>(user);
  std::size_t n = size * count;
  if (body->data.size() + n > body->limit) return 0;  // aborts the transfer
  body->data.append(bytes, n);
  return n;
}

// One request, no redirect followed; the redirect target, if any, in LOCATION.
std::optional<HttpResponse> fetch_once(const std::string& url, const HttpRequest& request,
                                       const std::string& user_agent, const std::string& ca_pem,
                                       std::string& location) {
  CurlPtr<CURL> curl(curl_easy_init());
  if (!curl) return std::nullopt;
  CURL* h = curl.get();
  CurlPtr<curl_slist> headers;
  if (!request.accept.empty()) {
    headers.reset(curl_slist_append(nullptr, ("Accept: " + request.accept).c_str()));
    if (!headers) return std::nullopt;
  }
  Body body{{}, request.max_bytes};
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_USERAGENT, user_agent.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.max_bytes));
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
  curl_easy_setopt(h, CURLOPT_TIMEOUT, kTotalTimeoutSeconds);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, kLowSpeedBytesPerSecond);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, kLowSpeedSeconds);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, append);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
  if (!ca_pem.empty()) {
    curl_blob blob{const_cast<char*>(ca_pem.data()), ca_pem.size(), CURL_BLOB_NOCOPY};
    curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &blob);
  }
  if (curl_easy_perform(h) != CURLE_OK) return std::nullopt;

  long status = 0;
  char* redirect = nullptr;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &redirect);
  location = redirect ? redirect : "";
  return HttpResponse{status, std::move(body.data)};
}

}  // namespace

bool same_origin(const std::string& url, const std::string& origin) {
  auto a = origin_of(url), b = origin_of(origin);
  return a && b && a->scheme == b->scheme && a->host == b->host && a->port == b->port;
}

HttpGet curl_http_get(std::string origin, std::string user_agent, std::string ca_pem) {
  return [origin = std::move(origin), user_agent = std::move(user_agent), ca_pem = std::move(ca_pem)](
             const HttpRequest& request) -> std::optional<HttpResponse> {
    std::string url = request.url;
    for (int hop = 0; hop <= kMaxRedirects; ++hop) {
      if (!same_origin(url, origin)) return std::nullopt;
      std::string location;
      auto response = fetch_once(url, request, user_agent, ca_pem, location);
      if (!response) return std::nullopt;
      if (response->status < 300 || response->status > 399 || location.empty()) return response;
      url = std::move(location);
    }
    return std::nullopt;
  };
}

}  // namespace tessary::update
