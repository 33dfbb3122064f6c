/*
 * Runs HTTP requests against one configured origin on a worker thread that drives a libcurl multi
 * handle. start() wraps a request in a Transfer, refuses URLs outside the origin, queues it under
 * the mutex and wakes the worker. run() turns queued transfers into easy handles through
 * begin_hop() and hands finished ones to finish_hop(). finish_hop() either starts a same-origin
 * redirect on the same handle or ends the call through complete(). That runs on the caller's
 * thread when start() refuses, otherwise on the worker. A jar, when given, supplies cookies to
 * each hop and receives each answer's Set-Cookie headers.
 */
#include "http_client.h"

#include <curl/header.h>

#include <algorithm>
#include <cstring>
#include <future>

#include "ascii.h"

namespace tessary::net {
namespace {

using Steady = std::chrono::steady_clock;
using HeaderList = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

bool has_header(const HttpRequest& r, std::string_view name) {
  return std::any_of(r.headers.begin(), r.headers.end(), [&](const auto& h) { return lower(h.first) == name; });
}

void remove_headers(HttpRequest& r, std::initializer_list<std::string_view> names) {
  std::erase_if(r.headers, [&](const auto& h) {
    std::string n = lower(h.first);
    return std::find(names.begin(), names.end(), n) != names.end();
  });
}

// POST and PUT always send a body (Content-Length: 0 when there is none).
bool sends_a_body(const HttpRequest& request) {
  return request.body || request.method == "POST" || request.method == "PUT";
}

// The request's header lines, with the jar's cookies for its URL; false
// (and OUT untouched) when a line cannot be added.
bool build_headers(const HttpRequest& request, CookieJar* jar, HeaderList& out) {
  // Lines go into a local list that replaces out only at the end, so a failed append leaves the
  // caller's list alone.
  HeaderList headers(nullptr, curl_slist_free_all);
  auto add = [&](const std::string& line) {
    curl_slist* next = curl_slist_append(headers.get(), line.c_str());
    // For a non-empty list, append returns the head already held. Calling release() first keeps
    // reset() from freeing the list it is being handed back.
    if (next) headers.release(), headers.reset(next);
    return next != nullptr;
  };
  bool built = true;
  for (const auto& [name, value] : request.headers)
    built = built && add(value.empty() ? name + ";" : name + ": " + value);
  // Cookies are read from the jar at each hop, so a redirect target gets the cookies the previous
  // answer just set.
  if (jar)
    if (std::string cookies = jar->cookie_header(request.url); !cookies.empty())
      built = built && add("Cookie: " + cookies);
  // No Expect: 100-continue pause, and no Content-Type the caller did not set.
  if (!has_header(request, "expect")) built = built && add("Expect:");
  if (sends_a_body(request) && !has_header(request, "content-type")) built = built && add("Content-Type:");
  if (!built) return false;
  out = std::move(headers);
  return true;
}

// Trailing line breaks are trimmed and a detail equal to libcurl's own text is not repeated. Inner
// newlines become spaces so the message stays on one line.
std::string failure_text(CURLcode code, const char* detail) {
  std::string text = curl_easy_strerror(code);
  std::string extra(detail);
  while (!extra.empty() && (extra.back() == '\n' || extra.back() == '\r')) extra.pop_back();
  if (!extra.empty() && extra != text) text += ": " + extra;
  std::replace(text.begin(), text.end(), '\n', ' ');
  return text;
}

std::vector<std::string> set_cookie_headers(CURL* easy) {
  std::vector<std::string> values;
  curl_header* h = nullptr;
  // The first lookup gives amount, the number of Set-Cookie headers. Request -1 selects the
  // handle's last request, and each hop has only one because libcurl follows no redirect here.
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

// The method and body of the next hop, as browsers change them. Only ever
// within the origin, so the headers stay.
void follow(HttpRequest& request, long status, std::string location) {
  // 303 turns every method except HEAD into GET; 301 and 302 do so only for POST. A PUT answered
  // with 302 stays a PUT with its body, as do all 307 and 308 hops.
  bool to_get =
      (status == 303 && request.method != "HEAD") || ((status == 301 || status == 302) && request.method == "POST");
  if (to_get) {
    request.method = "GET";
    request.body.reset();
    remove_headers(request, {"content-type", "content-length", "content-encoding", "transfer-encoding"});
  }
  request.url = std::move(location);
}

std::string too_large_text(std::size_t limit) {
  return "the answer is larger than " + std::to_string(limit) + " bytes and was refused";
}

}  // namespace

std::optional<std::string> origin_key(const std::string& url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), curl_url_cleanup);
  if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return std::nullopt;
  std::string out;
  for (auto part : {CURLUPART_SCHEME, CURLUPART_HOST, CURLUPART_PORT}) {
    char* value = nullptr;
    if (curl_url_get(u.get(), part, &value, CURLU_DEFAULT_PORT) != CURLUE_OK || !value) return std::nullopt;
    out += lower(value);
    curl_free(value);
    out += '|';
  }
  return out;
}

bool same_origin(const std::string& url, const std::string& origin) {
  auto a = origin_key(url), b = origin_key(origin);
  return a && b && *a == *b;
}

// One call: its request as it stands for the current hop, and that hop's
// easy handle, headers and answer.
struct HttpClient::Transfer {
  HttpRequest request;
  CookieJar* jar = nullptr;
  HttpDone done;
  Steady::time_point deadline;
  std::size_t max_bytes = 0;
  int redirects = 0;

  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy{nullptr, curl_easy_cleanup};
  HeaderList headers{nullptr, curl_slist_free_all};
  // Points at options_.ca_pem without a copy, so that string must stay alive while the handle uses
  // it.
  curl_blob ca{};
  std::string body;
  bool too_large = false;
  char error[CURL_ERROR_SIZE] = "";
  // Gives POSTFIELDS a buffer that lives as long as the transfer when a POST or PUT has no body.
  const std::string empty_body;

  static std::size_t write(char* data, std::size_t size, std::size_t count, void* self) {
    auto* t = static_cast<Transfer*>(self);
    std::size_t n = size * count;
    // Checked before appending, so body never grows past max_bytes. Returning the error code
    // aborts the hop, and too_large tells finish_hop why.
    if (t->body.size() + n > t->max_bytes) {
      t->too_large = true;
      return CURL_WRITEFUNC_ERROR;
    }
    t->body.append(data, n);
    return n;
  }
};

HttpClient::HttpClient(HttpClientOptions options) : options_(std::move(options)) {
  static std::once_flag global_init;
  static CURLcode global_result = CURLE_OK;
  // libcurl's global setup runs once per process; its result is kept, so every later construction
  // throws the same error.
  std::call_once(global_init, [] { global_result = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (global_result != CURLE_OK) throw ClientBuildError(curl_easy_strerror(global_result));
  // Fail now, not on the first request, when TLS support is missing.
  curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  if (!info || !(info->features & CURL_VERSION_SSL)) throw ClientBuildError("libcurl was built without TLS support");
  auto key = origin_key(options_.origin);
  if (!key || !(key->starts_with("http|") || key->starts_with("https|")))
    throw ClientBuildError("not an http or https origin: " + options_.origin);

  multi_ = curl_multi_init();
  if (!multi_) throw ClientBuildError("could not create the connection pool");
  thread_ = std::thread([this] { run(); });
}

HttpClient::~HttpClient() {
  {
    std::lock_guard lock(mutex_);
    // Set under the lock, so start() either sees it or has queued its transfer before run() takes
    // its final batch.
    stopping_ = true;
  }
  curl_multi_wakeup(multi_);
  thread_.join();
  curl_multi_cleanup(multi_);
}

void HttpClient::start(HttpRequest request, CookieJar* jar, HttpDone done) {
  auto t = std::make_unique<Transfer>();
  t->request = std::move(request);
  t->jar = jar;
  t->done = std::move(done);
  auto timeout = t->request.total_timeout.count() > 0 ? t->request.total_timeout : options_.total_timeout;
  t->deadline = Steady::now() + timeout;
  t->max_bytes = t->request.max_response_bytes > 0 ? t->request.max_response_bytes : options_.max_response_bytes;
  if (!same_origin(t->request.url, options_.origin)) {
    complete(std::move(t), {std::nullopt, "refusing a URL outside the service origin"});
    return;
  }
  {
    std::lock_guard lock(mutex_);
    if (!stopping_) {
      incoming_.push_back(std::move(t));
    }
  }
  // The transfer is moved out only when it was queued; still holding it means the client was
  // stopping.
  if (t) {
    complete(std::move(t), {std::nullopt, "the HTTP client is shutting down"});
    return;
  }
  // Wakes curl_multi_poll(), so the worker picks the transfer up at once rather than after its
  // one-second wait.
  curl_multi_wakeup(multi_);
}

HttpResult HttpClient::fetch(HttpRequest request, CookieJar& jar) {
  std::promise<HttpResult> result;
  auto answer = result.get_future();
  // Blocks on the future until the callback sets it. Called from inside a callback, it would wait
  // on the worker thread that has to answer it.
  start(std::move(request), &jar, [&result](HttpResult r) { result.set_value(std::move(r)); });
  return answer.get();
}

HttpResult HttpClient::fetch(HttpRequest request) {
  std::promise<HttpResult> result;
  auto answer = result.get_future();
  start(std::move(request), nullptr, [&result](HttpResult r) { result.set_value(std::move(r)); });
  return answer.get();
}

void HttpClient::complete(std::unique_ptr<Transfer> t, HttpResult result) {
  // The transfer, with its handle and header list, is freed before the callback runs.
  HttpDone done = std::move(t->done);
  t.reset();
  try {
    done(std::move(result));
  } catch (...) {
    // A callback owns its error handling; the client keeps running.
  }
}

// Sets up the transfer's easy handle for its current request; false when
// it cannot be built (out of memory) or time is already up.
bool HttpClient::begin_hop(Transfer& t) {
  // Each hop gets the time left of the whole call: with 30000 ms in total and 12000 ms spent on
  // the first hop, the redirect gets 18000 ms.
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(t.deadline - Steady::now());
  if (left.count() <= 0) return false;
  if (!t.easy) t.easy.reset(curl_easy_init());
  if (!t.easy) return false;
  CURL* h = t.easy.get();
  curl_easy_reset(h);
  t.body.clear();
  t.too_large = false;
  t.error[0] = '\0';
  HttpRequest& request = t.request;
  // As browsers do, POST and PUT without a body say Content-Length: 0.
  const bool sends_body = sends_a_body(request);
  // The previous hop's header list is freed here, after its handle was removed from multi_.
  if (!build_headers(request, t.jar, t.headers)) return false;

  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, t.error);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  // Only http and https are allowed, and libcurl follows no redirect, because finish_hop() checks
  // each Location against the origin and sets the method itself.
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_USERAGENT, options_.user_agent.c_str());
  curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options_.connect_timeout.count()));
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, options_.low_speed_bytes);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(options_.low_speed_time.count()));
  // An announced length above the cap fails before any byte is read.
  curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(t.max_bytes));
  if (!options_.ca_pem.empty()) {
    t.ca = curl_blob{options_.ca_pem.data(), options_.ca_pem.size(), CURL_BLOB_NOCOPY};
    curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &t.ca);
  }
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, t.headers.get());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Transfer::write);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  if (request.method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else {
    if (sends_body) {
      // libcurl does not copy POSTFIELDS, so the data lives in the transfer: request.body or
      // empty_body.
      const std::string& body = request.body ? *request.body : t.empty_body;
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
    } else {
      curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    }
    // Any method other than GET names itself. A GET with a body needs this as well, since
    // POSTFIELDS alone makes libcurl send POST.
    if (request.method != "GET" || sends_body) curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  return curl_multi_add_handle(multi_, h) == CURLM_OK;
}

void HttpClient::finish_hop(CURL* easy, CURLcode code) {
  curl_multi_remove_handle(multi_, easy);
  auto it = active_.find(easy);
  if (it == active_.end()) return;
  std::unique_ptr<Transfer> t = std::move(it->second);
  active_.erase(it);

  // The text is made before the transfer is handed over.
  auto fail = [&](std::string text) { complete(std::move(t), {std::nullopt, std::move(text)}); };
  HttpResponse response;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &response.status);
  // Cookies are stored whenever a status arrived, even when the hop then fails for size. This
  // happens before a redirect, so the next hop sends them.
  if (response.status > 0 && t->jar) t->jar->store(t->request.url, set_cookie_headers(easy));
  if (t->too_large || code == CURLE_FILESIZE_EXCEEDED) return fail(too_large_text(t->max_bytes));
  // A timeout within 5 ms of the overall deadline is reported as the total timeout; connect and
  // low-speed timeouts get the plain text below.
  if (code == CURLE_OPERATION_TIMEDOUT && Steady::now() >= t->deadline - std::chrono::milliseconds(5)) {
    auto total = t->request.total_timeout.count() > 0 ? t->request.total_timeout : options_.total_timeout;
    return fail("no complete answer within " + std::to_string(total.count()) + " ms: " + failure_text(code, t->error));
  }
  if (code != CURLE_OK) return fail(failure_text(code, t->error));

  char* location = nullptr;
  bool redirect = response.status == 301 || response.status == 302 || response.status == 303 ||
                  response.status == 307 || response.status == 308;
  // libcurl reports the Location target without following it. A redirect status without Location
  // is returned as a normal response.
  if (redirect && curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location) {
    if (!same_origin(location, options_.origin))
      return fail("redirect to another origin not followed (status " + std::to_string(response.status) + ")");
    // With max_redirects 5, five redirects are followed and the sixth fails.
    if (t->redirects >= options_.max_redirects)
      return fail(
          failure_text(CURLE_TOO_MANY_REDIRECTS,
                       ("Maximum (" + std::to_string(options_.max_redirects) + ") redirects followed").c_str()));
    ++t->redirects;
    follow(t->request, response.status, location);
    if (!begin_hop(*t)) return fail("could not start the redirected request (or no time was left)");
    CURL* next = t->easy.get();
    active_.emplace(next, std::move(t));
    return;
  }
  response.content_type = content_type(easy);
  response.body = std::move(t->body);
  complete(std::move(t), {std::move(response), {}});
}

void HttpClient::run() {
  for (;;) {
    std::deque<std::unique_ptr<Transfer>> arrived;
    bool stop = false;
    {
      std::lock_guard lock(mutex_);
      arrived.swap(incoming_);
      stop = stopping_;
    }
    if (stop) {
      for (auto& t : arrived) complete(std::move(t), {std::nullopt, "the HTTP client is shutting down"});
      for (auto& [easy, t] : active_) {
        curl_multi_remove_handle(multi_, easy);
        complete(std::move(t), {std::nullopt, "the HTTP client is shutting down"});
      }
      active_.clear();
      return;
    }
    for (auto& t : arrived) {
      if (!begin_hop(*t)) {
        complete(std::move(t), {std::nullopt, "could not start the request (or no time was left)"});
        continue;
      }
      CURL* easy = t->easy.get();
      active_.emplace(easy, std::move(t));
    }
    int running = 0;
    curl_multi_perform(multi_, &running);
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
      if (message->msg == CURLMSG_DONE) finish_hop(message->easy_handle, message->data.result);
    }
    // Waits up to one second, or until curl_multi_wakeup() from start() or the destructor.
    curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
  }
}

}  // namespace tessary::net
