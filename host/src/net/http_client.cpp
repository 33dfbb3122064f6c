#include "http_client.h"

#include <curl/header.h>

#include <algorithm>
#include <cstring>

namespace tessary::net {
namespace {

using EasyHandle = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;
using HeaderList = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool has_header(const HttpRequest& r, std::string_view name) {
  return std::any_of(r.headers.begin(), r.headers.end(), [&](const auto& h) { return lower(h.first) == name; });
}

void remove_headers(HttpRequest& r, std::initializer_list<std::string_view> names) {
  std::erase_if(r.headers, [&](const auto& h) {
    std::string n = lower(h.first);
    return std::find(names.begin(), names.end(), n) != names.end();
  });
}

// scheme://host:port, with the scheme's default port filled in.
std::string origin_of(const std::string& url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), curl_url_cleanup);
  if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return url;
  std::string out;
  for (auto part : {CURLUPART_SCHEME, CURLUPART_HOST, CURLUPART_PORT}) {
    char* value = nullptr;
    if (curl_url_get(u.get(), part, &value, CURLU_DEFAULT_PORT) == CURLUE_OK && value) {
      out += lower(value);
      curl_free(value);
    }
    out += '|';
  }
  return out;
}

std::string failure_text(CURLcode code, const char* detail) {
  std::string text = curl_easy_strerror(code);
  std::string extra(detail);
  while (!extra.empty() && (extra.back() == '\n' || extra.back() == '\r')) extra.pop_back();
  if (!extra.empty() && extra != text) text += ": " + extra;
  std::replace(text.begin(), text.end(), '\n', ' ');
  return text;
}

std::size_t append_body(char* data, std::size_t size, std::size_t count, void* target) {
  static_cast<std::string*>(target)->append(data, size * count);
  return size * count;
}

std::vector<std::string> set_cookie_headers(CURL* easy) {
  std::vector<std::string> values;
  curl_header* h = nullptr;
  if (curl_easy_header(easy, "Set-Cookie", 0, CURLH_HEADER, -1, &h) != CURLHE_OK) return values;
  std::size_t amount = h->amount;
  for (std::size_t i = 0; i < amount; ++i)
    if (curl_easy_header(easy, "Set-Cookie", i, CURLH_HEADER, -1, &h) == CURLHE_OK) values.emplace_back(h->value);
  return values;
}

std::optional<std::string> content_type(CURL* easy) {
  curl_header* h = nullptr;
  if (curl_easy_header(easy, "Content-Type", 0, CURLH_HEADER, -1, &h) != CURLHE_OK) return std::nullopt;
  return std::string(h->value);
}

// The method and body of the next hop, as browsers change them.
void follow(HttpRequest& request, long status, std::string location) {
  bool to_get = (status == 303 && request.method != "HEAD") || ((status == 301 || status == 302) && request.method == "POST");
  if (to_get) {
    request.method = "GET";
    request.body.reset();
    remove_headers(request, {"content-type", "content-length", "content-encoding", "transfer-encoding"});
  }
  if (origin_of(location) != origin_of(request.url))
    remove_headers(request, {"authorization", "proxy-authorization", "www-authenticate", "cookie"});
  request.url = std::move(location);
}

}  // namespace

HttpClient::HttpClient(HttpClientOptions options) : options_(std::move(options)) {
  static std::once_flag global_init;
  static CURLcode global_result = CURLE_OK;
  std::call_once(global_init, [] { global_result = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (global_result != CURLE_OK) throw ClientBuildError(curl_easy_strerror(global_result));

  share_ = curl_share_init();
  if (!share_) throw ClientBuildError("could not create the connection pool");
  bool ok = curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &HttpClient::lock) == CURLSHE_OK &&
            curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &HttpClient::unlock) == CURLSHE_OK &&
            curl_share_setopt(share_, CURLSHOPT_USERDATA, this) == CURLSHE_OK &&
            curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT) == CURLSHE_OK &&
            curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) == CURLSHE_OK &&
            curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) == CURLSHE_OK;
  if (!ok) {
    curl_share_cleanup(share_);
    throw ClientBuildError("could not set up the connection pool");
  }
  // Fail now, not on the first request, when TLS or HTTP support is missing.
  curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  if (!info || !(info->features & CURL_VERSION_SSL)) {
    curl_share_cleanup(share_);
    throw ClientBuildError("libcurl was built without TLS support");
  }
}

HttpClient::~HttpClient() { curl_share_cleanup(share_); }

void HttpClient::lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
  static_cast<HttpClient*>(self)->locks_[data].lock();
}

void HttpClient::unlock(CURL*, curl_lock_data data, void* self) { static_cast<HttpClient*>(self)->locks_[data].unlock(); }

HttpResult HttpClient::fetch(HttpRequest request, CookieJar& jar) {
  EasyHandle easy(curl_easy_init(), curl_easy_cleanup);
  if (!easy) return {std::nullopt, "could not create a request"};
  CURL* h = easy.get();
  const std::string empty_body;

  for (int redirects = 0;; ++redirects) {
    curl_easy_reset(h);
    char error[CURL_ERROR_SIZE] = "";
    HttpResponse response;

    HeaderList headers(nullptr, curl_slist_free_all);
    auto add = [&](const std::string& line) {
      curl_slist* next = curl_slist_append(headers.get(), line.c_str());
      if (next) headers.release(), headers.reset(next);
      return next != nullptr;
    };
    bool built = true;
    for (const auto& [name, value] : request.headers)
      built = built && add(value.empty() ? name + ";" : name + ": " + value);
    if (std::string cookies = jar.cookie_header(request.url); !cookies.empty()) built = built && add("Cookie: " + cookies);
    // No Expect: 100-continue pause, and no Content-Type the page did not send.
    if (!has_header(request, "expect")) built = built && add("Expect:");
    // As browsers do, POST and PUT without a body say Content-Length: 0.
    const bool sends_body = request.body || request.method == "POST" || request.method == "PUT";
    if (sends_body && !has_header(request, "content-type")) built = built && add("Content-Type:");
    if (!built) return {std::nullopt, "out of memory while building the request"};

    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(h, CURLOPT_SHARE, share_);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_USERAGENT, options_.user_agent.c_str());
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
    if (!options_.ca_pem.empty()) {
      curl_blob blob{options_.ca_pem.data(), options_.ca_pem.size(), CURL_BLOB_NOCOPY};
      curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &blob);
    }
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, append_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &response.body);
    if (request.method == "HEAD") {
      curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    } else {
      if (sends_body) {
        const std::string& body = request.body ? *request.body : empty_body;
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
      } else {
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
      }
      if (request.method != "GET" || sends_body) curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }

    CURLcode code = curl_easy_perform(h);
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
    if (response.status > 0) jar.store(request.url, set_cookie_headers(h));
    if (code != CURLE_OK) return {std::nullopt, failure_text(code, error)};

    char* location = nullptr;
    bool redirect = response.status == 301 || response.status == 302 || response.status == 303 ||
                    response.status == 307 || response.status == 308;
    if (redirect && curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location) {
      if (redirects >= options_.max_redirects)
        return {std::nullopt, failure_text(CURLE_TOO_MANY_REDIRECTS,
                                           ("Maximum (" + std::to_string(options_.max_redirects) + ") redirects followed").c_str())};
      follow(request, response.status, location);
      continue;
    }
    response.content_type = content_type(h);
    return {std::move(response), {}};
  }
}

}  // namespace tessary::net
