// The HTTP layer against misbehaving clients: bodies over a route's limit, too
// many or too large headers, deep JSON, clients that send slowly; and what it
// writes to the log, /healthz, /metrics and the TLS it accepts.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "harness.h"

using namespace harness;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// A TLS connection that sends exactly the bytes it is given.
class Raw {
 public:
  // Opens TCP to loopback and then a TLS handshake. The context sets no verification, so the test
  // certificate is accepted. connected_ is true only if both steps succeed.
  explicit Raw(int port) : ctx_(SSL_CTX_new(TLS_client_method())) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ssl_ = SSL_new(ctx_);
    SSL_set_fd(ssl_, fd_);
    connected_ = connected_ && SSL_connect(ssl_) == 1;
  }
  ~Raw() {
    SSL_free(ssl_);
    SSL_CTX_free(ctx_);
    close(fd_);
  }
  Raw(const Raw&) = delete;
  Raw& operator=(const Raw&) = delete;

  bool connected() const { return connected_; }
  // Success means the whole buffer was written in one SSL_write. A connection the service has
  // already closed makes this false, and that is how the trickle threads stop.
  bool send(const std::string& data) {
    return SSL_write(ssl_, data.data(), static_cast<int>(data.size())) == static_cast<int>(data.size());
  }
  // What the service sends until it closes the connection or `limit` passes;
  // `closed` tells which.
  std::string receive(std::chrono::milliseconds limit, bool* closed = nullptr) {
    // SO_RCVTIMEO ends a read that gets no data within limit. The timeout applies to each read, so
    // a service that keeps sending can keep the loop going past limit.
    timeval t{static_cast<time_t>(limit.count() / 1000), static_cast<suseconds_t>(limit.count() % 1000 * 1000)};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
    auto start = Clock::now();
    std::string out;
    char buffer[4096];
    int n;
    while ((n = SSL_read(ssl_, buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<size_t>(n));
    // Closure is inferred from elapsed time. With limit 3 s, a read that returns after 1.2 s means
    // the service closed the connection; a return near 3 s means the timeout fired. The 50 ms
    // margin allows for the timer being slightly late.
    if (closed) *closed = Clock::now() - start < limit - 50ms;
    return out;
  }

 private:
  SSL_CTX* ctx_;
  SSL* ssl_ = nullptr;
  int fd_ = -1;
  bool connected_ = false;
};

int status_of(const std::string& answer) {
  // For an answer such as "HTTP/1.1 413 Payload Too Large", the three characters from offset 9
  // give 413. Anything that does not start with the status line, including an empty answer, gives
  // 0.
  return answer.rfind("HTTP/1.1 ", 0) == 0 ? std::stoi(answer.substr(9, 3)) : 0;
}

std::string body_of(const std::string& answer) {
  size_t at = answer.find("\r\n\r\n");
  return at == std::string::npos ? "" : answer.substr(at + 4);
}

std::string request(const std::string& method, const std::string& path, const std::string& headers,
                    const std::string& body = "") {
  // Every line passed in headers must end with "\r\n". Content-Type and Content-Length are added
  // only for a non-empty body.
  return method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers +
         (body.empty() ? ""
                       : "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n") +
         "\r\n" + body;
}

class HttpTest : public ::testing::Test {
 protected:
  void SetUp() override { dir = make_temp_dir("http"); }
  // Each call starts another service with a fresh SQLite database in the test's directory. Entries
  // in extra replace the matching base settings.
  Service& service(std::map<std::string, std::string> extra = {}) {
    auto settings = base_settings(dir, fresh_database("sqlite", dir));
    for (auto& [k, v] : extra) settings[k] = v;
    services.push_back(std::make_unique<Service>(dir, settings));
    return *services.back();
  }
  std::string dir;
  std::vector<std::unique_ptr<Service>> services;
};

TEST_F(HttpTest, EachRouteReadsNoMoreThanItsLimit) {
  Service& s = service();
  Client a = s.client();
  ASSERT_EQ(a.post("/api/auth/register", {{"email", "ida@example.org"}, {"password", "correct horse"}}).status, 200);
  auto padded = [](size_t size) {
    return "{\"email\": \"ida@example.org\", \"password\": \"" + std::string(size, 'x') + "\"}";
  };
  struct Case {
    std::string path;
    std::string body;
    int status;
    std::string limit_text;
  };
  // The 20 KB and 9 KB passwords exceed the 8 KB limit of the sign-in routes. The 30000-byte
  // message fits under the feedback limit but is still refused with 400, while the 200 KB message
  // passes that 128 KB limit. The 200 KB upload is accepted.
  const Case cases[] = {
      {"/api/auth/login", padded(20 * 1024), 413, "8 KB"},
      {"/api/auth/register", padded(20 * 1024), 413, "8 KB"},
      {"/api/auth/forgot-password", padded(9 * 1024), 413, "8 KB"},
      {"/api/feedback", "{\"message\": \"" + std::string(30000, 'm') + "\"}", 400, ""},  // under the route's limit
      {"/api/feedback", "{\"message\": \"" + std::string(200 * 1024, 'm') + "\"}", 413, "128 KB"},
      {"/api/sync/upload", "{\"encryptedData\": \"" + std::string(200 * 1024, 'e') + "\"}", 200, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " with " + std::to_string(c.body.size()) + " bytes");
    Response r = a.send("POST", c.path, c.body);
    EXPECT_EQ(r.status, c.status) << r.raw.substr(0, 200);
    if (!c.limit_text.empty()) {
      EXPECT_NE(r.body.value("error", "").find(c.limit_text), std::string::npos) << r.raw;
    }
  }

  // A chunked body has no length to check up front: it is cut at the limit.
  Raw chunked(s.port());
  ASSERT_TRUE(chunked.connected());
  std::string chunk(4096, 'x');
  std::string head =
      request("POST", "/api/auth/login", "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n");
  chunked.send(head);
  // "1000" is hex for 4096, so four chunks announce 16 KB in total. That is over the 8 KB login
  // limit without any Content-Length for the service to check first.
  for (int i = 0; i < 4; ++i) chunked.send("1000\r\n" + chunk + "\r\n");
  EXPECT_EQ(status_of(chunked.receive(3s)), 413);
}

TEST_F(HttpTest, AnUploadIsRefusedBeforeItsBodyWithoutASignIn) {
  Service& s = service();
  Raw raw(s.port());
  ASSERT_TRUE(raw.connected());
  // Headers only: the answer must come without the 20 MB announced.
  raw.send(request("POST", "/api/sync/upload", "Content-Type: application/json\r\nContent-Length: 20000000\r\n"));
  bool closed = false;
  // Only the status matters here. closed is filled but never checked.
  std::string answer = raw.receive(3s, &closed);
  EXPECT_EQ(status_of(answer), 401) << answer;
  EXPECT_NE(body_of(answer).find("\"error\""), std::string::npos);
}

TEST_F(HttpTest, HeadersAreBoundedInCountAndSize) {
  Service& s = service();
  std::string many;
  for (int i = 0; i < 100; ++i) many += "X-Filler-" + std::to_string(i) + ": 1\r\n";
  struct Case {
    const char* name;
    std::string headers;
    int status;
  };
  const Case cases[] = {
      {"a few headers", "Accept: */*\r\n", 401},
      {"100 headers", many, 431},
      {"one header of 20 KB", "X-Big: " + std::string(20 * 1024, 'b') + "\r\n", 431},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Raw raw(s.port());
    ASSERT_TRUE(raw.connected());
    // Connection: close lets receive() end when the service closes the connection, not at the 3 s
    // limit.
    raw.send(request("GET", "/api/auth/me", c.headers + "Connection: close\r\n"));
    std::string answer = raw.receive(3s);
    EXPECT_EQ(status_of(answer), c.status) << answer.substr(0, 200);
    EXPECT_NE(body_of(answer).find("\"error\""), std::string::npos) << answer.substr(0, 300);
  }
}

TEST_F(HttpTest, DeeplyNestedJsonIsRefusedAndTheServiceStaysUp) {
  Service& s = service();
  Client a = s.client();
  ASSERT_EQ(a.post("/api/auth/register", {{"email", "jo@example.org"}, {"password", "correct horse"}}).status, 200);
  for (const char* path : {"/api/sync/upload", "/api/auth/login", "/api/feedback"}) {
    // The upload gets 100000 levels of nesting and the other routes get 4000, so each one stays
    // under its own body limit. The final /api/auth/me proves the process survived parsing them.
    std::string deep = std::string(path) == "/api/sync/upload" ? std::string(100000, '[') + std::string(100000, ']')
                                                               : std::string(4000, '[') + std::string(4000, ']');
    Response r = a.send("POST", path, "{\"observations\": " + deep + "}");
    EXPECT_EQ(r.status, 400) << path << ": " << r.raw.substr(0, 200);
  }
  EXPECT_EQ(a.get("/api/auth/me").status, 200) << "the service stopped";
}

TEST_F(HttpTest, SlowClientsAreDroppedAndDoNotHoldOthers) {
  // With a 1 s read timeout, each of the 64 stalled connections, which announce 1000 bytes and
  // send four, should be closed well inside the 4 s that receive() waits below.
  Service& s = service({{"TESSARY_READ_TIMEOUT_SECONDS", "1"}});
  std::vector<std::unique_ptr<Raw>> slow;
  for (int i = 0; i < 64; ++i) {
    auto raw = std::make_unique<Raw>(s.port());
    ASSERT_TRUE(raw->connected());
    // Headers of an upload and the start of its body, then nothing.
    raw->send(request("POST", "/api/auth/login", "Content-Type: application/json\r\nContent-Length: 1000\r\n") +
              "{\"em");
    slow.push_back(std::move(raw));
  }
  // Two that trickle a byte at a time, each read well within any per-read timeout:
  // headers, and a signed-in upload's body that announces megabytes.
  Client c = s.client();
  ASSERT_EQ(c.post("/api/auth/register", {{"email", "max@example.org"}, {"password", "correct horse"}}).status, 200);
  struct Trickle {
    std::string at_once, byte_by_byte;
  };
  // Each trickle sends 200 bytes at 50 ms apart, about 10 s in all, and every gap is far below the
  // 1 s read timeout. Only a deadline over the whole request can close these within the 5 s
  // receive window.
  const Trickle trickled[] = {
      {"", "GET /api/auth/me HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: " + std::string(200, 's')},
      {request(
           "POST", "/api/sync/upload",
           "Content-Type: application/json\r\nContent-Length: 5000000\r\nCookie: tessary_session=" + c.cookie + "\r\n"),
       std::string(200, ' ')},
  };
  std::vector<std::unique_ptr<Raw>> trickles;
  std::vector<std::thread> tricklers;
  for (const Trickle& t : trickled) {
    trickles.push_back(std::make_unique<Raw>(s.port()));
    ASSERT_TRUE(trickles.back()->connected());
    // The thread borrows the connection and the table entry. Both outlive it, because the threads
    // are joined before the vectors go out of scope.
    tricklers.emplace_back([&raw = *trickles.back(), &t] {
      if (!t.at_once.empty()) raw.send(t.at_once);
      for (char byte : t.byte_by_byte) {
        if (!raw.send(std::string(1, byte))) break;
        std::this_thread::sleep_for(50ms);
      }
    });
  }
  EXPECT_EQ(c.get("/api/auth/me").status, 200) << "a normal request waited behind the slow ones";
  for (auto& raw : slow) {
    bool closed = false;
    raw->receive(4s, &closed);
    EXPECT_TRUE(closed) << "a slow body was not dropped";
  }
  for (size_t i = 0; i < trickles.size(); ++i) {
    bool closed = false;
    trickles[i]->receive(5s, &closed);
    EXPECT_TRUE(closed) << "a trickle was not dropped at the deadline: "
                        << (trickled[i].at_once + trickled[i].byte_by_byte).substr(0, 30);
  }
  for (auto& t : tricklers) t.join();
  EXPECT_EQ(c.get("/api/auth/me").status, 200);
}

TEST_F(HttpTest, TheLogIsOneJsonObjectPerLineWithoutAddressesOrSecrets) {
  Service& s = service();
  Client a = s.client();
  ASSERT_EQ(a.post("/api/auth/register", {{"email", "kit@example.org"}, {"password", "correct horse"}}).status, 200);
  Raw raw(s.port());
  ASSERT_TRUE(raw.connected());
  // The path carries an encoded newline followed by text that looks like a log entry. The service
  // must answer 404, and none of the path's text may show up as its own log line.
  raw.send(request("GET", "/x%0A2026-01-01T00:00:00.000Z%20account%20deleted:%2042", "Connection: close\r\n"));
  std::string answer = raw.receive(3s);
  EXPECT_EQ(status_of(answer), 404);
  size_t id_at = answer.find("X-Request-Id: ");
  ASSERT_NE(id_at, std::string::npos) << answer;
  // This takes the 16 characters after the "X-Request-Id: " header name, which is 14 characters
  // long.
  std::string id = answer.substr(id_at + 14, 16);
  // The short sleep gives the service time to write the log line for the request before the log is
  // read.
  std::this_thread::sleep_for(100ms);

  std::istringstream lines(s.log());
  std::string line;
  bool saw_forged = false;
  int requests = 0;
  while (std::getline(lines, line)) {
    json event = json::parse(line, nullptr, false);
    ASSERT_TRUE(event.is_object()) << "not a JSON line: " << line;
    ASSERT_TRUE(event["time"].is_string()) << line;
    // Only lines that carry a status count as request lines. At least two are expected: the
    // registration and the forged path.
    if (event.contains("status")) {
      ++requests;
      for (const char* key : {"id", "method", "route", "status", "ms"}) EXPECT_TRUE(event.contains(key)) << line;
      EXPECT_EQ(line.find("127.0.0.1"), std::string::npos) << "an address in " << line;
      EXPECT_EQ(line.find("kit@example.org"), std::string::npos) << line;
      EXPECT_EQ(line.find(a.cookie), std::string::npos) << line;
      if (event["id"] == id) saw_forged = true;
    }
    EXPECT_EQ(line.find("account deleted"), std::string::npos) << "the path's text reached the log: " << line;
  }
  EXPECT_TRUE(saw_forged) << "no log line for request " << id << " in\n" << s.log();
  EXPECT_GE(requests, 2);
}

TEST_F(HttpTest, HealthAndMetrics) {
  Service& s = service();
  Client c = s.client();
  EXPECT_EQ(c.get("/healthz").body, json({{"ok", true}}));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(c.get("/api/auth/me").status, 401);
  Response m = c.get("/metrics");
  ASSERT_EQ(m.status, 200);
  EXPECT_EQ(m.content_type.rfind("text/plain; version=0.0.4", 0), 0u) << m.content_type;
  for (const char* expected :
       {"tessary_http_requests_total{route=\"/api/auth/me\",status=\"401\"} ",
        "tessary_http_requests_total{route=\"/healthz\",status=\"200\"} 1\n",
        "# TYPE tessary_http_request_duration_seconds histogram\n",
        "tessary_http_request_duration_seconds_bucket{le=\"+Inf\"} ", "tessary_http_connections "})
    EXPECT_NE(m.raw.find(expected), std::string::npos) << expected << " missing in\n" << m.raw;
}

TEST_F(HttpTest, TlsIsModernAndStrict) {
  Service& s = service();
  std::string target = "127.0.0.1:" + std::to_string(s.port());
  struct Case {
    std::string options;
    bool accepted;
  };
  const Case cases[] = {
      {"-tls1_3", true},
      {"-tls1_2 -cipher ECDHE-RSA-AES128-GCM-SHA256:ECDHE-ECDSA-AES128-GCM-SHA256", true},
      {"-tls1_2 -cipher AES128-SHA", false},
      {"-tls1_2 -cipher AES256-GCM-SHA384", false},
      {"-tls1_1 -cipher DEFAULT@SECLEVEL=0", false},
  };
  for (const Case& c : cases) {
    std::string out = run_command("openssl s_client -brief -connect " + target + " " + c.options + " </dev/null 2>&1");
    EXPECT_EQ(out.find("CONNECTION ESTABLISHED") != std::string::npos, c.accepted) << c.options << ": " << out;
  }
  Raw raw(s.port());
  raw.send(request("HEAD", "/api/auth/me", "Connection: close\r\n"));
  std::string answer = raw.receive(3s);
  EXPECT_EQ(status_of(answer), 401);
  EXPECT_NE(answer.find("Strict-Transport-Security: max-age=31536000"), std::string::npos) << answer;
  // A HEAD request must still carry the status and the HSTS header of the GET it stands for, with
  // nothing after the blank line.
  EXPECT_EQ(body_of(answer), "") << "a HEAD answer carries no body";
}

TEST_F(HttpTest, TextFilesGoCompressedToClientsThatTakeIt) {
  Service& s = service();
  auto get = [&](const std::string& path, const char* accept_encoding) {
    return get_as_sent(s.port(), path, accept_encoding);
  };
  std::string script;
  for (int i = 0; i < 2000; ++i) script += "console.log(" + std::to_string(i) + ");\n";
  std::string image(4096, '\x89');
  std::ofstream(dir + "/web/assets/app.js") << script;
  std::ofstream(dir + "/web/icon.png") << image;

  struct Case {
    std::string path;
    const char* accept_encoding;
    const char* content_encoding;
  };
  // Brotli is expected only when the client offers br. Offering gzip alone, or nothing, gets the
  // file uncompressed, and the PNG is never compressed.
  const Case cases[] = {
      {"/assets/app.js", "gzip, deflate, br", "br"},
      {"/assets/app.js", "gzip", ""},
      {"/assets/app.js", nullptr, ""},
      {"/icon.png", "br", ""},  // not text
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " with " + (c.accept_encoding ? c.accept_encoding : "(none)"));
    httplib::Response res = get(c.path, c.accept_encoding);
    EXPECT_EQ(res.status, 200);
    EXPECT_EQ(res.get_header_value("Content-Encoding"), c.content_encoding);
    EXPECT_EQ(decoded_body(res), c.path == "/icon.png" ? image : script);
  }
  // A file replaced in place is not answered from the old compressed copy.
  std::this_thread::sleep_for(10ms);
  std::ofstream(dir + "/web/assets/app.js") << script << "// second build\n";
  EXPECT_EQ(decoded_body(get("/assets/app.js", "br")), script + "// second build\n");
}

TEST_F(HttpTest, LargeUploadsThatWaitForContinueGoThrough) {
  Service& s = service();
  Client a = s.client();
  ASSERT_EQ(a.post("/api/auth/register", {{"email", "lee@example.org"}, {"password", "correct horse"}}).status, 200);
  std::string file = dir + "/copy.json";
  // The stored JSON carries 3 MB of data, well over curl's 1 MB threshold, so curl sends Expect:
  // 100-continue. It then waits up to 10 s for the interim answer before it sends the body.
  std::ofstream(file) << json{{"encryptedData", std::string(3 * 1024 * 1024, 'c')}}.dump();
  // curl asks "Expect: 100-continue" for bodies over 1 MB and waits for the interim answer.
  std::string out =
      run_command("curl -s -w '%{http_code}' -o /dev/null --cacert " + world().ca_cert +
                  " -H 'Content-Type: application/json' -H 'Cookie: tessary_session=" + a.cookie + "' --data-binary @" +
                  file + " --expect100-timeout 10 https://127.0.0.1:" + std::to_string(s.port()) + "/api/sync/upload");
  EXPECT_EQ(out, "200");
  // The download must return all 3 * 1024 * 1024 characters, which shows that the body sent after
  // 100 Continue was stored whole.
  EXPECT_EQ(a.get("/api/sync/download").body["encryptedData"].get<std::string>().size(), 3u * 1024 * 1024);
}

}  // namespace
