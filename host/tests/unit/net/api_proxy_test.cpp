// api_proxy against a real HTTP(S) service on loopback.
#include "net/api_proxy.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "jar_test_util.h"

namespace tessary::net {
namespace {

using namespace testing_util;
using nlohmann::json;

// A small service on 127.0.0.1 with the routes the tests need.
class TestService {
 public:
  // Takes any httplib server so the TLS test can pass an SSLServer. Routes are added before
  // binding, and the constructor returns only once the listening thread reports running, so tests
  // can connect straight away.
  explicit TestService(std::unique_ptr<httplib::Server> server = std::make_unique<httplib::Server>())
      : server_(std::move(server)) {
    auto& s = *server_;
    // Counts every request before routing and returns Unhandled so normal routing continues. Tests
    // use the count to prove that nothing was sent, or exactly how much was.
    s.set_pre_routing_handler([this](const httplib::Request&, httplib::Response&) {
      ++requests_;
      return httplib::Server::HandlerResponse::Unhandled;
    });
    // Echoes the method, raw target, every received header, the body and the client port as JSON,
    // so tests see exactly what the proxy sent and whether it reused a connection.
    auto echo = [](const httplib::Request& req, httplib::Response& res) {
      json headers = json::object();
      for (const auto& [name, value] : req.headers) headers[name] = value;
      json out{{"method", req.method},
               {"target", req.target},
               {"headers", headers},
               {"body", req.body},
               {"port", req.remote_port}};
      res.set_content(out.dump(), "application/json");
    };
    s.Get("/api/echo", echo);
    s.Post("/api/echo", echo);
    s.Put("/api/echo", echo);
    s.Delete("/api/echo", echo);
    s.Patch("/api/echo", echo);
    s.Options("/api/echo", echo);
    s.Get("/api/login", [](const httplib::Request&, httplib::Response& res) {
      // Max-Age is in seconds, so this cookie outlives the test and must persist across a restart
      // of the proxy state.
      res.set_header("Set-Cookie", "sid=abc; HttpOnly; Secure; SameSite=Strict; Path=/; Max-Age=2592000");
      res.set_content("{}", "application/json");
    });
    s.Get("/api/logout", [](const httplib::Request&, httplib::Response& res) {
      // An empty value with Max-Age=0 makes the jar remove sid.
      res.set_header("Set-Cookie", "sid=; Path=/; Max-Age=0");
      res.status = 204;
    });
    // Answers with the status named in the path: /api/status/404 gives 404 with the body 'status
    // body'.
    s.Get(R"(/api/status/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      res.status = std::stoi(req.matches[1]);
      res.set_content("status body", "text/plain");
    });
    // /api/hops/N redirects N times, setting one cookie per hop, then echoes.
    auto hops = [](const httplib::Request& req, httplib::Response& res) {
      int n = std::stoi(req.matches[1]);
      res.set_header("Set-Cookie", "hop" + std::to_string(n) + "=1; Path=/");
      // Example: /api/hops/3 sets hop3 and redirects to /api/hops/2, which sets hop2, then to
      // /api/hops/1, which sets hop1, then to /api/echo. A chain of N therefore costs N redirects
      // plus one echo.
      res.set_redirect(n > 1 ? "/api/hops/" + std::to_string(n - 1) : "/api/echo", 302);
    };
    s.Get(R"(/api/hops/(\d+))", hops);
    // Redirects a POST with the status code taken from the path, so tests can see how each
    // redirect code treats the method and body.
    s.Post(R"(/api/redirect/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      res.set_redirect("/api/echo", std::stoi(req.matches[1]));
    });
    // Redirects to itself without end, to exercise the redirect limit.
    s.Get("/api/loop", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/api/loop", 302); });
    s.Get("/api/bytes", [](const httplib::Request& req, httplib::Response& res) {
      // Body and Content-Type arrive hex-encoded so that any bytes, including ones a URL cannot
      // carry, survive the query string.
      res.body = req.get_param_value("hex").empty() ? "" : unhex(req.get_param_value("hex"));
      if (req.has_param("type")) res.set_header("Content-Type", unhex(req.get_param_value("type")));
    });
    s.set_tcp_nodelay(true);
    // Binds a free port on loopback; listen_after_bind then serves on that port from the thread.
    port_ = s.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~TestService() { stop(); }

  // A second call does nothing because the thread is no longer joinable. The destructor relies on
  // this after tests that call stop themselves.
  void stop() {
    if (thread_.joinable()) {
      server_->stop();
      thread_.join();
    }
  }
  int port() const { return port_; }
  int requests() const { return requests_; }

  // Reads two hex digits per byte and ignores a trailing odd digit: '4869' gives 'Hi'.
  static std::string unhex(const std::string& hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
      out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
  }

 private:
  std::unique_ptr<httplib::Server> server_;
  int port_ = 0;
  std::thread thread_;
  // Atomic because the pre-routing handler runs on server threads while the test thread reads the
  // count.
  std::atomic<int> requests_{0};
};

// Answers every connection with the same bytes, for answers the service
// library would not send (no Content-Type, its own reason phrase).
class CannedResponder {
 public:
  // Binds port 0 on loopback and reads the chosen port back with getsockname. Any failure throws
  // before the thread starts.
  explicit CannedResponder(std::string response) : response_(std::move(response)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd_, 8) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      throw std::runtime_error("cannot listen");
    port_ = ntohs(addr.sin_port);
    // For each connection, reads until the blank line that ends the request headers, writes the
    // fixed bytes, then closes. Closing is also what ends a body that has no Content-Length.
    // accept fails once the destructor shuts the socket down, which ends the loop.
    thread_ = std::thread([this] {
      while (true) {
        int client = ::accept(fd_, nullptr, nullptr);
        if (client < 0) return;
        std::string seen;
        char buf[4096];
        while (seen.find("\r\n\r\n") == std::string::npos) {
          ssize_t n = ::read(client, buf, sizeof buf);
          if (n <= 0) break;
          seen.append(buf, static_cast<std::size_t>(n));
        }
        (void)!::write(client, response_.data(), response_.size());
        ::close(client);
      }
    });
  }
  // shutdown wakes the blocked accept so the thread can leave its loop and be joined.
  ~CannedResponder() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  std::string response_;
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
};

// Lowercase hex, two digits per byte: for 0xE9, 0xE9 >> 4 is 14, giving 'e', and 0xE9 & 15 is 9,
// giving '9'.
std::string hex(std::string_view bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) out += {digits[c >> 4], digits[c & 15]};
  return out;
}

// Builds the api_proxy argument object. The body defaults to JSON null, meaning no body.
json request(std::string method, std::string path, json headers = json::object(), json body = nullptr) {
  return json{{"method", std::move(method)},
              {"path", std::move(path)},
              {"headers", std::move(headers)},
              {"body", std::move(body)}};
}

class ApiProxy : public testing::Test {
 protected:
  // Created lazily, so a test can write the cookie file first. After state_.reset() it is built
  // again, acting as a fresh start that loads the file.
  ProxyState& state() {
    if (!state_) state_ = std::make_unique<ProxyState>(dir_ / "cookies.json", options());
    return *state_;
  }
  // An empty authority text, which the TLS test shows selects the system's certificate store.
  ProxyOptions options() { return ProxyOptions{"http://127.0.0.1:" + std::to_string(service_.port()), "", system_now}; }
  // The answer as parsed JSON; fails the test when the call failed.
  json call(const json& args) {
    CommandResult r = api_proxy(state(), args);
    EXPECT_TRUE(r.ok) << r.value;
    return r.ok ? json::parse(r.value) : json();
  }
  // Unwraps two layers: first the proxy's answer, then the echo route's JSON carried as text in
  // that answer's body.
  json echo_of(const json& args) { return json::parse(call(args)["body"].get<std::string>()); }

  // Members are destroyed in reverse order: state_ goes first, then the service, and the directory
  // last.
  TempDir dir_;
  TestService service_;
  std::unique_ptr<ProxyState> state_;
};

TEST_F(ApiProxy, AnswersWithTheFourKeysInOrder) {
  CommandResult r = api_proxy(state(), request("GET", "/api/status/200"));
  ASSERT_TRUE(r.ok) << r.value;
  // The whole answer text is compared, so the key order and the lower-cased response header name
  // are part of the result.
  EXPECT_EQ(r.value,
            R"({"status":200,"statusText":"OK","headers":{"content-type":"text/plain"},"body":"status body"})");
}

// Every refusal happens before any connection, which requests() staying at 0 confirms. A path must
// start with '/api/' exactly, and dot segments are refused whether plain or percent-encoded in any
// case. A method error names the offending byte in hex and its zero-based position: the space in
// 'GE T' is at 2.
TEST_F(ApiProxy, RefusesBeforeTheNetwork) {
  struct Case {
    json args;
    std::string error;
  } cases[] = {
      {request("GET", "api/auth/me"), "refusing to proxy non-/api path: api/auth/me"},
      {request("GET", "/API/auth/me"), "refusing to proxy non-/api path: /API/auth/me"},
      {request("GET", "/api"), "refusing to proxy non-/api path: /api"},
      {request("GET", "/apix/me"), "refusing to proxy non-/api path: /apix/me"},
      {request("GET", ""), "refusing to proxy non-/api path: "},
      {request("GET", "/api/../updates/x"), "refusing to proxy non-/api path: /api/../updates/x"},
      {request("GET", "/api/%2E%2e/admin"), "refusing to proxy non-/api path: /api/%2E%2e/admin"},
      {request("", "/api/echo"), "bad method: invalid HTTP method: empty"},
      {request("GE T", "/api/echo"), "bad method: invalid HTTP method: byte 0x20 at position 2"},
      {request("GET\r\nX: y", "/api/echo"), "bad method: invalid HTTP method: byte 0x0D at position 3"},
      {request("GET", "/api/echo", {{"bad name", "x"}}), "builder error: invalid HTTP header name"},
      {request("GET", "/api/echo", {{"x-ok", "a\r\nInjected: 1"}}), "builder error: invalid HTTP header value"},
      {request("GET", "/api/echo", {{"x-ok", std::string("a\0b", 3)}}), "builder error: invalid HTTP header value"},
      {json{{"method", "GET"}}, "invalid api_proxy request: path must be text"},
      {request("POST", "/api/echo", json::object(), 5), "invalid api_proxy request: body must be text or null"},
  };
  for (const auto& c : cases) {
    CommandResult r = api_proxy(state(), c.args);
    EXPECT_FALSE(r.ok) << c.args.dump();
    EXPECT_EQ(r.value, c.error) << c.args.dump();
  }
  EXPECT_EQ(service_.requests(), 0);
}

// The query passes through exactly as given. A null body sends nothing: POST still carries
// Content-Length: 0, while GET and DELETE carry none. No Content-Type is ever added.
TEST_F(ApiProxy, PassesMethodPathQueryAndBody) {
  struct Case {
    const char* method;
    const char* path;
    json body;
    const char* seen_body;
    bool content_length;
  } cases[] = {
      {"GET", "/api/echo?since=2027-01-01&x=%20y", nullptr, "", false},
      {"POST", "/api/echo", "{\"a\":\"\xc3\xa9\"}", "{\"a\":\"\xc3\xa9\"}", true},
      {"POST", "/api/echo", nullptr, "", true},  // Content-Length: 0, as browsers send
      {"PUT", "/api/echo", "x", "x", true},
      {"PATCH", "/api/echo", "y", "y", true},
      {"DELETE", "/api/echo", nullptr, "", false},
  };
  for (const auto& c : cases) {
    json seen = echo_of(request(c.method, c.path, json::object(), c.body));
    EXPECT_EQ(seen["method"], c.method);
    EXPECT_EQ(seen["target"], c.path);
    EXPECT_EQ(seen["body"], c.seen_body) << c.method;
    EXPECT_EQ(seen["headers"].contains("Content-Length"), c.content_length) << c.method;
    EXPECT_FALSE(seen["headers"].contains("Content-Type")) << c.method << ": no content type added";
  }
}

// The page's Host, Origin, Referer, Cookie, Connection and Content-Length are dropped whatever
// their case. Host and Content-Length are then set from the real request, with 2 here for '{}',
// and Cookie comes only from the jar. Other headers pass through with their case kept, and the
// proxy sets its own User-Agent.
TEST_F(ApiProxy, DropsTheSixHeadersWhateverTheirCase) {
  json headers{{"Host", "evil.example"},
               {"ORIGIN", "tessary://localhost"},
               {"referer", "tessary://localhost/"},
               {"Cookie", "sid=forged"},
               {"Connection", "close"},
               {"content-LENGTH", "999"},
               {"content-type", "application/json"},
               {"x-request-id", "42"},
               {"accept", "application/json"}};
  json seen = echo_of(request("POST", "/api/echo", headers, "{}"));
  const json& h = seen["headers"];
  EXPECT_EQ(h["Host"], "127.0.0.1:" + std::to_string(service_.port()));
  for (const char* gone : {"Origin", "Referer", "Cookie"}) EXPECT_FALSE(h.contains(gone)) << gone;
  EXPECT_NE(h.value("Connection", ""), "close");
  EXPECT_EQ(h["Content-Length"], "2");
  EXPECT_EQ(h["content-type"], "application/json");
  EXPECT_EQ(h["x-request-id"], "42");
  EXPECT_EQ(h["accept"], "application/json");
  EXPECT_EQ(h["User-Agent"], "Tessary-Desktop/2.4.4");
}

// The status text comes from the standard phrase for the code, and codes without one, such as 299
// and 599, get empty text. Error statuses still return ok with the body.
TEST_F(ApiProxy, StandardReasonPhrasesAndErrorStatusesAnswerNormally) {
  struct Case {
    int status;
    const char* text;
  } cases[] = {{200, "OK"},
               {201, "Created"},
               {401, "Unauthorized"},
               {404, "Not Found"},
               {413, "Content Too Large"},
               {429, "Too Many Requests"},
               {500, "Internal Server Error"},
               {503, "Service Unavailable"},
               {299, ""},
               {599, ""}};
  for (const auto& c : cases) {
    json answer = call(request("GET", "/api/status/" + std::to_string(c.status)));
    EXPECT_EQ(answer["status"], c.status);
    EXPECT_EQ(answer["statusText"], c.text) << c.status;
    EXPECT_EQ(answer["body"], "status body");
  }
}

// Of the response headers, only content-type is passed back. Bodies are converted to UTF-8 using
// the charset in Content-Type: an ISO-8859-1 byte becomes its two-byte UTF-8 form, and each
// invalid UTF-8 byte becomes U+FFFD. A Content-Type containing a non-ASCII byte is left out of the
// headers.
TEST_F(ApiProxy, ContentTypeOnlyAndBodiesByCharset) {
  struct Case {
    std::string name;
    std::string body;
    std::optional<std::string> content_type;
    json headers;
    std::string text;
  } cases[] = {
      {"json", "{\"a\":1}", "application/json", {{"content-type", "application/json"}}, "{\"a\":1}"},
      {"latin-1",
       "caf\xe9",
       "text/plain; charset=iso-8859-1",
       {{"content-type", "text/plain; charset=iso-8859-1"}},
       "caf\xc3\xa9"},
      {"malformed UTF-8",
       "a\xff\xfe"
       "b",
       "text/plain; charset=utf-8",
       {{"content-type", "text/plain; charset=utf-8"}},
       "a\xef\xbf\xbd\xef\xbf\xbd"
       "b"},
      {"content type with a non-ASCII byte", "x", "text/plain; name=\xe9", json::object(), "x"},
  };
  for (const auto& c : cases) {
    // Both values go through hex() so the service's unhex restores the exact bytes.
    std::string path = "/api/bytes?hex=" + hex(c.body);
    if (c.content_type) path += "&type=" + hex(*c.content_type);
    json answer = call(request("GET", path));
    EXPECT_EQ(answer["headers"], c.headers) << c.name;
    EXPECT_EQ(answer["body"], c.text) << c.name;
  }
}

// The file ends up with a single newline-ended line for the one cookie. Its raw_cookie is
// rewritten with the attributes in a fixed order (HttpOnly, SameSite, Secure, Path, Max-Age)
// rather than as received. Only name=value is sent back. After logout's Max-Age=0, the file is
// emptied.
TEST_F(ApiProxy, SignInCookieIsSavedSentAndSurvivesARestart) {
  call(request("GET", "/api/login"));
  std::string file = read_file(dir_ / "cookies.json");
  EXPECT_EQ(std::count(file.begin(), file.end(), '\n'), 1) << file;
  EXPECT_NE(file.find("\"raw_cookie\":\"sid=abc; HttpOnly; SameSite=Strict; Secure; Path=/; Max-Age=2592000\""),
            std::string::npos)
      << file;
  EXPECT_EQ(echo_of(request("GET", "/api/echo"))["headers"]["Cookie"], "sid=abc");

  state_.reset();  // the program ends; the next start loads the file
  EXPECT_EQ(echo_of(request("GET", "/api/echo"))["headers"]["Cookie"], "sid=abc");

  call(request("GET", "/api/logout"));
  EXPECT_EQ(read_file(dir_ / "cookies.json"), "");
  EXPECT_FALSE(echo_of(request("GET", "/api/echo"))["headers"].contains("Cookie"));
}

// The corrupt line is not kept: the file is rewritten from the jar even after a 500 answer.
TEST_F(ApiProxy, SavesAfterErrorStatusesToo) {
  write_file(dir_ / "cookies.json", "corrupt line\n");
  call(request("GET", "/api/status/500"));
  EXPECT_EQ(read_file(dir_ / "cookies.json"), "");
}

// Each hop's cookie is stored before its redirect is followed, so the final echo sees all three,
// in the order they were set. A chain of ten hops, the most allowed, still ends at the echo.
TEST_F(ApiProxy, RedirectsStoreEachHopsCookies) {
  json seen = echo_of(request("GET", "/api/hops/3"));
  EXPECT_EQ(seen["target"], "/api/echo");
  EXPECT_EQ(seen["headers"]["Cookie"], "hop3=1; hop2=1; hop1=1");
  // Each hop already sends the cookies of the hops before it.
  EXPECT_EQ(echo_of(request("GET", "/api/hops/10"))["target"], "/api/echo");
}

// For eleven hops, the proxy sends the first request plus ten followed redirects, 11 in all, then
// fails. The endless loop also stops after 11, for 22 in total.
TEST_F(ApiProxy, MoreThanTenRedirectsFail) {
  CommandResult r = api_proxy(state(), request("GET", "/api/hops/11"));
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.value.find("redirects"), std::string::npos) << r.value;
  r = api_proxy(state(), request("GET", "/api/loop"));
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(service_.requests(), 11 + 11);
}

// 301, 302 and 303 turn the POST into a GET without body or content-type, while 307 and 308 resend
// the same method, body and content-type.
TEST_F(ApiProxy, RedirectMethodRules) {
  struct Case {
    int status;
    const char* method;
    const char* body;
  } cases[] = {{301, "GET", ""}, {302, "GET", ""}, {303, "GET", ""}, {307, "POST", "{}"}, {308, "POST", "{}"}};
  for (const auto& c : cases) {
    json seen = echo_of(
        request("POST", "/api/redirect/" + std::to_string(c.status), {{"content-type", "application/json"}}, "{}"));
    EXPECT_EQ(seen["method"], c.method) << c.status;
    EXPECT_EQ(seen["body"], c.body) << c.status;
    EXPECT_EQ(seen["headers"].contains("content-type"), std::string(c.body) == "{}") << c.status;
  }
}

// Both echoes report the same client port, meaning the second request went over the first one's
// connection.
TEST_F(ApiProxy, ReusesConnections) {
  int first = echo_of(request("GET", "/api/echo"))["port"];
  int second = echo_of(request("GET", "/api/echo"))["port"];
  EXPECT_EQ(first, second);
}

// Six threads making ten calls each share one state. All 60 calls must carry the sign-in cookie,
// and the file must still hold it afterwards.
TEST_F(ApiProxy, ConcurrentCallsShareTheClientAndJar) {
  call(request("GET", "/api/login"));
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  for (int t = 0; t < 6; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 10; ++i) {
        CommandResult r = api_proxy(state(), request("GET", "/api/echo"));
        if (r.ok &&
            json::parse(json::parse(r.value)["body"].get<std::string>())["headers"].value("Cookie", "") == "sid=abc")
          ++good;
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(good, 60);
  EXPECT_NE(read_file(dir_ / "cookies.json").find("sid=abc"), std::string::npos);
}

// With the service stopped, each call fails with text containing 'onnect', which matches either
// 'Connect' or 'connect'. Neither the file nor the in-memory jar loses the cookie.
TEST_F(ApiProxy, ServiceDownFailsAndLeavesJarAndFileAlone) {
  call(request("GET", "/api/login"));
  const std::string before = read_file(dir_ / "cookies.json");
  service_.stop();
  for (const char* path : {"/api/echo", "/api/auth/logout"}) {
    CommandResult r = api_proxy(state(), request("POST", path, json::object(), "{}"));
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.value.find("onnect"), std::string::npos) << r.value;
  }
  EXPECT_EQ(read_file(dir_ / "cookies.json"), before);
  // A different path still receives the cookie, because it was set with Path=/.
  EXPECT_EQ(state().jar().cookie_header(state().origin() + "/api/auth/me"), "sid=abc");
}

// Raw answers show that the server's own reason phrase is replaced by the standard one and that a
// missing Content-Type leaves no headers. A body without Content-Length is read until the
// connection closes, then converted from its charset.
TEST(ApiProxyCanned, OwnReasonPhraseAndNoContentType) {
  struct Case {
    const char* name;
    std::string response;
    int status;
    const char* status_text;
    json headers;
    const char* body;
  } cases[] = {
      {"server's own phrase is not passed on",
       "HTTP/1.1 401 Go Away\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}",
       401,
       "Unauthorized",
       {{"content-type", "application/json"}},
       "{}"},
      {"no content type", "HTTP/1.1 200 Fine\r\nContent-Length: 5\r\n\r\nplain", 200, "OK", json::object(), "plain"},
      {"no phrase, unknown code", "HTTP/1.1 299\r\nContent-Length: 0\r\n\r\n", 299, "", json::object(), ""},
      {"body until close",
       "HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=koi8-r\r\nConnection: close\r\n\r\n\xf0\xd2",
       200,
       "OK",
       {{"content-type", "text/plain; charset=koi8-r"}},
       "\xd0\x9f\xd1\x80"},
  };
  for (const auto& c : cases) {
    CannedResponder responder(c.response);
    TempDir dir;
    // Each case gets its own responder, directory and state, so no cookie or connection carries
    // over between cases.
    ProxyState state(dir / "cookies.json", ProxyOptions{responder.origin(), "", system_now});
    CommandResult r = api_proxy(state, request("GET", "/api/x"));
    ASSERT_TRUE(r.ok) << c.name << ": " << r.value;
    json answer = json::parse(r.value);
    EXPECT_EQ(answer["status"], c.status) << c.name;
    EXPECT_EQ(answer["statusText"], c.status_text) << c.name;
    EXPECT_EQ(answer["headers"], c.headers) << c.name;
    EXPECT_EQ(answer["body"], c.body) << c.name;
  }
}

// Content-Length promises 100 bytes but the connection closes after 5. The call fails, and its
// Set-Cookie is not saved, so the earlier file text stays as it was.
TEST(ApiProxyCanned, BrokenBodyFailsWithoutSaving) {
  CannedResponder responder("HTTP/1.1 200 OK\r\nSet-Cookie: sid=x; Max-Age=60\r\nContent-Length: 100\r\n\r\nshort");
  TempDir dir;
  write_file(dir / "cookies.json", "previous\n");
  ProxyState state(dir / "cookies.json", ProxyOptions{responder.origin(), "", system_now});
  CommandResult r = api_proxy(state, request("GET", "/api/x"));
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(read_file(dir / "cookies.json"), "previous\n");
}

// After add_api_proxy, dispatch reaches the proxy under the name 'api_proxy' with the message's
// args.
TEST(ApiProxyRegistration, CommandTableCallsTheProxy) {
  TempDir dir;
  TestService service;
  auto state = std::make_shared<ProxyState>(
      dir / "cookies.json", ProxyOptions{"http://127.0.0.1:" + std::to_string(service.port()), "", system_now});
  CommandTable commands;
  add_api_proxy(commands, state);
  CommandResult r = commands.dispatch(
      R"({"command":"api_proxy","args":{"method":"GET","path":"/api/status/404","headers":{},"body":null}})");
  ASSERT_TRUE(r.ok) << r.value;
  EXPECT_EQ(json::parse(r.value)["statusText"], "Not Found");
}

// The cookie is stored for the compiled origin, since start_proxy uses that origin. start_proxy
// must load cookies.json from the given directory and register the command.
TEST(ApiProxyRegistration, StartUpLoadsTheJarFromTheDataDirectory) {
  TempDir dir;
  CookieJar previous;
  previous.store(std::string(compiled_proxy_options().origin) + "/api/auth/login", {"sid=abc; Path=/; Max-Age=600"});
  ASSERT_TRUE(previous.save(dir / "cookies.json"));
  CommandTable commands;
  auto state = start_proxy(dir.path(), commands);
  EXPECT_TRUE(commands.contains("api_proxy"));
  EXPECT_EQ(state->cookie_file(), dir / "cookies.json");
  EXPECT_EQ(state->jar().cookie_header(state->origin() + "/api/auth/me"), "sid=abc");
}

// The compiled origin is a scheme and host only: no '/' follows the one in '//'.
TEST(ApiProxyBuild, CompiledOriginIsOneOriginWithoutTrailingSlash) {
  ProxyOptions options = compiled_proxy_options();
  EXPECT_TRUE(options.origin.starts_with("http://") || options.origin.starts_with("https://")) << options.origin;
  EXPECT_FALSE(options.origin.ends_with("/"));
  EXPECT_EQ(options.origin.find('/', options.origin.find("//") + 2), std::string::npos);
}

// HTTPS with a test authority: the Secure sign-in cookie travels over TLS.
TEST(ApiProxyTls, TrustsTheGivenAuthorityOnly) {
  TempDir dir;
  std::string d = dir.path().string();
  std::string cmd =
      "cd '" + d +
      "' && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 "
      "-subj /CN=TestCA -keyout ca.key -out ca.pem >/dev/null 2>&1 && "
      "openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj /CN=127.0.0.1 "
      "-keyout server.key -out server.csr >/dev/null 2>&1 && "
      "printf 'subjectAltName=IP:127.0.0.1\\n' > ext.cnf && "
      "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -extfile ext.cnf "
      "-out server.pem >/dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0) GTEST_SKIP() << "openssl could not make a test certificate";
  TestService service(std::make_unique<httplib::SSLServer>((dir / "server.pem").c_str(), (dir / "server.key").c_str()));
  std::string origin = "https://127.0.0.1:" + std::to_string(service.port());

  // The PEM text given as the second option is the authority this state trusts. The Secure login
  // cookie is then stored and sent back over TLS.
  ProxyState trusted(dir / "cookies.json", ProxyOptions{origin, read_file(dir / "ca.pem"), system_now});
  ASSERT_TRUE(api_proxy(trusted, request("GET", "/api/login")).ok);
  CommandResult r = api_proxy(trusted, request("GET", "/api/echo"));
  ASSERT_TRUE(r.ok) << r.value;
  EXPECT_EQ(json::parse(json::parse(r.value)["body"].get<std::string>())["headers"]["Cookie"], "sid=abc");

  // The system's store does not know the test authority.
  ProxyState system_store(dir / "other.json", ProxyOptions{origin, "", system_now});
  r = api_proxy(system_store, request("GET", "/api/echo"));
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.value.find("certificate"), std::string::npos) << r.value;
}

}  // namespace
}  // namespace tessary::net
