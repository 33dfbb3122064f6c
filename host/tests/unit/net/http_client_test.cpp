// The host's HTTP client against real servers on loopback: timeouts, the
// size cap, redirects that stay on the service origin, and waiting calls
// that hold no pool thread.
#include "net/http_client.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "jar_test_util.h"
#include "net/api_proxy.h"
#include "task_pool.h"

namespace tessary::net {
namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;
using nlohmann::json;

// Accepts connections, reads the request, sends PREFIX and then holds the
// connection open without another byte until destroyed.
class StalledServer {
 public:
  // Binds to port 0 on loopback so the kernel picks a free port, which getsockname then reads back
  // into addr. Any failure throws before the accept thread starts.
  explicit StalledServer(std::string prefix = "") : prefix_(std::move(prefix)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd_, 16) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      throw std::runtime_error("cannot listen");
    port_ = ntohs(addr.sin_port);
    // For each client, the thread does one read of up to 4096 bytes, sends the prefix, and keeps
    // the socket open in clients_. The client therefore sees a silent peer rather than a closed
    // connection. The loop ends when accept fails.
    thread_ = std::thread([this] {
      while (true) {
        int client = ::accept(fd_, nullptr, nullptr);
        if (client < 0) return;
        char buf[4096];
        (void)!::read(client, buf, sizeof buf);
        (void)!::write(client, prefix_.data(), prefix_.size());
        // clients_ is guarded by mutex_.
        std::lock_guard lock(mutex_);
        clients_.push_back(client);
      }
    });
  }
  // Shutting down the listening socket makes the blocked accept fail, so the thread returns and
  // can be joined. Client sockets are closed only after that, so a stalled client's connection
  // stays open for as long as the server object lives.
  ~StalledServer() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
    for (int c : clients_) ::close(c);
  }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  std::string prefix_;
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<int> clients_;
};

// An httplib server on 127.0.0.1 that counts what reaches it.
class Service {
 public:
  Service() {
    // Every request that reaches the server is logged as "METHOD path". The redirect test relies
    // on this log to show that nothing arrived.
    server_.set_logger([this](const httplib::Request& req, const httplib::Response&) {
      std::lock_guard lock(mutex_);
      seen_.push_back(req.method + " " + req.path);
    });
  }
  // Binding before the thread starts makes port_ known at once. The sleep loop keeps callers from
  // connecting before listen_after_bind is running.
  void listen() {
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(1ms);
  }
  ~Service() {
    server_.stop();
    thread_.join();
  }
  httplib::Server& server() { return server_; }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int port() const { return port_; }
  // Returns a copy taken under the lock, since the logger appends from server threads.
  std::vector<std::string> seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::string> seen_;
};

// The origin set here bounds which URLs the client will fetch, as RedirectsStayOnTheServiceOrigin
// shows.
HttpClientOptions options_for(const std::string& origin) {
  HttpClientOptions options;
  options.origin = origin;
  options.user_agent = "Tessary-test";
  return options;
}

// Each case stalls at a different point: before any reply, partway through a Content-Length body,
// and partway through a chunked stream. The total timeout must end all three, so it bounds the
// whole exchange and not just a single read. The 350 ms lower bound leaves slack under the 400 ms
// limit.
TEST(HttpClient, AStalledServerTimesOut) {
  struct Case {
    const char* name;
    std::string prefix;
  } cases[] = {
      {"no answer at all", ""},
      {"headers, then part of the body", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nabc"},
      {"a chunk, then nothing", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n"},
  };
  for (const auto& c : cases) {
    StalledServer stalled(c.prefix);
    auto options = options_for(stalled.origin());
    options.total_timeout = 400ms;
    HttpClient client(options);
    auto started = Steady::now();
    // The request fields are method, URL, headers and an optional body. Failure comes back as an
    // empty response plus result.error, not as an exception.
    HttpResult result = client.fetch({"GET", stalled.origin() + "/api/x", {}, std::nullopt});
    auto took = Steady::now() - started;
    EXPECT_FALSE(result.response) << c.name;
    EXPECT_NE(result.error.find("no complete answer within 400 ms"), std::string::npos)
        << c.name << ": " << result.error;
    EXPECT_GE(took, 350ms) << c.name;
    EXPECT_LT(took, 3s) << c.name;
  }
  // A call's own limit, and a client that goes away ends its calls at once.
  StalledServer stalled;
  auto client = std::make_unique<HttpClient>(options_for(stalled.origin()));
  HttpRequest request{"GET", stalled.origin() + "/api/x", {}, std::nullopt};
  // The request's own total_timeout replaces the client option, and the error text carries the
  // request's 200 ms.
  request.total_timeout = 200ms;
  EXPECT_NE(client->fetch(request).error.find("within 200 ms"), std::string::npos);
  std::promise<HttpResult> pending;
  // start returns at once and hands the result to the callback later; the promise turns that
  // callback into a future.
  client->start({"GET", stalled.origin() + "/api/x", {}, std::nullopt}, nullptr,
                [&](HttpResult r) { pending.set_value(std::move(r)); });
  // Gives the call time to connect and start waiting before the client is destroyed.
  std::this_thread::sleep_for(50ms);
  auto started = Steady::now();
  // Destroying the client must finish the pending call with the shutdown error during reset
  // itself. The zero-length wait right after proves the result was already set, and the 2 s bound
  // shows no timeout was waited out.
  client.reset();
  auto ended = pending.get_future();
  ASSERT_EQ(ended.wait_for(0s), std::future_status::ready);
  EXPECT_EQ(ended.get().error, "the HTTP client is shutting down");
  EXPECT_LT(Steady::now() - started, 2s);
}

// The cap is tested three ways: a Content-Length above it is refused, a chunked body that grows
// past it is refused while streaming, and a gzip body is measured after decoding. Exactly kCap
// bytes is accepted in every form.
TEST(HttpClient, AnAnswerOverTheCapIsRefused) {
  constexpr std::size_t kCap = 64 * 1024;
  Service service;
  service.server().Get("/api/sized", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(std::string(std::stoul(req.get_param_value("n")), 'x'), "application/octet-stream");
  });
  service.server().Get("/api/chunked", [](const httplib::Request& req, httplib::Response& res) {
    std::size_t n = std::stoul(req.get_param_value("n"));
    // Each call writes up to 4096 bytes starting at offset and calls done once offset plus the
    // chunk reaches n. For n = 65537 that is seventeen calls, the last one carrying a single byte.
    res.set_chunked_content_provider("text/plain", [n](std::size_t offset, httplib::DataSink& sink) {
      std::string chunk(std::min<std::size_t>(4096, n - offset), 'x');
      sink.write(chunk.data(), chunk.size());
      if (offset + chunk.size() >= n) sink.done();
      return true;
    });
  });
  service.listen();
  auto options = options_for(service.origin());
  options.max_response_bytes = kCap;
  HttpClient client(options);
  struct Case {
    std::string path;
    bool accepted;
  } cases[] = {
      {"/api/sized?n=" + std::to_string(kCap), true},
      {"/api/sized?n=" + std::to_string(kCap + 1), false},  // announced length
      {"/api/chunked?n=" + std::to_string(kCap), true},
      {"/api/chunked?n=" + std::to_string(kCap + 1), false},  // unannounced
      // Compressed on the wire (httplib gzips for curl), 64 times the cap once decoded.
      {"/api/sized?n=" + std::to_string(kCap * 64), false},
  };
  for (const auto& c : cases) {
    HttpResult result = client.fetch({"GET", service.origin() + c.path, {}, std::nullopt});
    EXPECT_EQ(result.response.has_value(), c.accepted) << c.path << ": " << result.error;
    if (result.response) {
      // Every accepted case asks for exactly kCap bytes, so the body must arrive whole.
      EXPECT_EQ(result.response->body.size(), kCap) << c.path;
    } else {
      // The message states the cap in bytes: 64 * 1024 = 65536.
      EXPECT_EQ(result.error, "the answer is larger than 65536 bytes and was refused") << c.path;
    }
  }
  // A call's own cap.
  HttpRequest small{"GET", service.origin() + "/api/sized?n=100", {}, std::nullopt};
  // A per-request cap replaces the client's 64 KiB, so a 100-byte body against 99 is refused.
  small.max_response_bytes = 99;
  EXPECT_FALSE(client.fetch(small).response);
}

// A redirect to another origin is not followed: the body (a password) and
// the caller's headers never reach it, whatever the status.
TEST(HttpClient, RedirectsStayOnTheServiceOrigin) {
  // elsewhere listens on its own port, which makes it another origin on the same address. Its log
  // records anything that reaches it.
  Service elsewhere;
  elsewhere.server().Post(
      "/api/sink", [](const httplib::Request&, httplib::Response& res) { res.set_content("got it", "text/plain"); });
  elsewhere.server().Get(
      "/api/sink", [](const httplib::Request&, httplib::Response& res) { res.set_content("got it", "text/plain"); });
  elsewhere.listen();
  Service service;
  // Redirects to the url parameter with the status parameter, so one route covers every status and
  // target pair.
  service.server().Post("/api/to", [](const httplib::Request& req, httplib::Response& res) {
    res.set_redirect(req.get_param_value("url"), std::stoi(req.get_param_value("status")));
  });
  // The same-origin sink echoes the body and X-Page, so the test can see that both survived the
  // redirect.
  service.server().Post("/api/sink", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(req.body + " " + req.get_header_value("X-Page"), "text/plain");
  });
  service.listen();
  HttpClient client(options_for(service.origin()));

  // Three ways off the origin: another port, another host name for the same port, and another
  // scheme for the same address and port.
  const std::string other_port = elsewhere.origin() + "/api/sink";
  const std::string other_host = "http://localhost:" + std::to_string(service.port()) + "/api/sink";
  const std::string other_scheme = "https://127.0.0.1:" + std::to_string(service.port()) + "/api/sink";
  // All five redirect statuses are refused the same way, whether they keep the method and body
  // (307, 308) or may turn the POST into a bodiless GET (301, 302, 303).
  for (int status : {301, 302, 303, 307, 308}) {
    for (const auto& target : {other_port, other_host, other_scheme}) {
      const std::string url = service.origin() + "/api/to?status=" + std::to_string(status) +
                              "&url=" + httplib::detail::encode_query_param(target);
      HttpResult result = client.fetch({"POST", url, {{"X-Page", "secret"}}, std::string("password=hunter2")});
      EXPECT_FALSE(result.response) << status << " to " << target;
      EXPECT_EQ(result.error, "redirect to another origin not followed (status " + std::to_string(status) + ")");
    }
  }
  // Neither the POST nor any GET that a redirect might have produced reached the other server.
  EXPECT_TRUE(elsewhere.seen().empty());
  // Within the origin a 307 keeps its body and headers.
  HttpResult same = client.fetch({"POST",
                                  service.origin() + "/api/to?status=307&url=" +
                                      httplib::detail::encode_query_param(service.origin() + "/api/sink"),
                                  {{"X-Page", "secret"}},
                                  std::string("password=hunter2")});
  // A same-origin 307 is followed, and the echoed text proves that both the body and the caller's
  // header arrived.
  ASSERT_TRUE(same.response) << same.error;
  EXPECT_EQ(same.response->body, "password=hunter2 secret");
  // A URL off the origin is refused before the network.
  EXPECT_EQ(client.fetch({"POST", other_port, {}, std::string("password=hunter2")}).error,
            "refusing a URL outside the service origin");
  // The URL off the origin was refused before any connection, so elsewhere still saw nothing.
  EXPECT_TRUE(elsewhere.seen().empty());
}

// Four api_proxy calls waiting on a stalled route leave the four pool
// threads free: a fifth call, and any other command, still answer.
TEST(HttpClient, StalledCallsDoNotFillTheTaskPool) {
  // Shared with the /api/stall handler: stalled counts the handlers that have entered, and release
  // lets them return.
  std::mutex mutex;
  std::condition_variable changed;
  int stalled = 0;
  bool release = false;
  Service service;
  // Eight server worker threads, so that four stalled handlers still leave threads free to answer
  // /api/me.
  service.server().new_task_queue = [] { return new httplib::ThreadPool(8); };
  service.server().Get("/api/stall", [&](const httplib::Request&, httplib::Response& res) {
    std::unique_lock lock(mutex);
    ++stalled;
    changed.notify_all();
    // Each handler waits at most 20 s for release, so a failing test still ends.
    changed.wait_for(lock, 20s, [&] { return release; });
    res.set_content("{}", "application/json");
  });
  service.server().Get(
      "/api/me", [](const httplib::Request&, httplib::Response& res) { res.set_content("{}", "application/json"); });
  service.listen();

  testing_util::TempDir dir;
  // The cookie file lives in dir, which is declared first and so outlives state.
  auto state = std::make_shared<ProxyState>(dir / "cookies.json", ProxyOptions{service.origin(), "", system_now});
  CommandTable commands;
  add_api_proxy(commands, state);
  commands.add("ping", [](const json&) { return CommandResult::success("pong"); });
  // Four pool threads, as many as stalled calls. If a waiting api_proxy call kept its pool thread,
  // the fifth call and ping would queue with no thread to run them.
  TaskPool pool(4);
  // call posts the dispatch to the pool and returns a future. The promise sits in a shared_ptr
  // because the completion callback may run after the posted task has returned.
  auto call = [&](const std::string& message) {
    auto answer = std::make_shared<std::promise<CommandResult>>();
    auto future = answer->get_future();
    pool.post([&commands, message, answer] {
      commands.dispatch_async(message, [answer](CommandResult r) { answer->set_value(std::move(r)); });
    });
    return future;
  };
  const std::string stall =
      R"({"command":"api_proxy","args":{"method":"GET","path":"/api/stall","headers":{},"body":null}})";
  std::vector<std::future<CommandResult>> waiting;
  for (int i = 0; i < 4; ++i) waiting.push_back(call(stall));
  {
    std::unique_lock lock(mutex);
    // Waits until all four requests are inside the handler, so they are truly in flight before the
    // fifth call is sent.
    ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return stalled == 4; }));
  }
  auto fifth = call(R"({"command":"api_proxy","args":{"method":"GET","path":"/api/me","headers":{},"body":null}})");
  auto ping = call(R"({"command":"ping","args":{}})");
  ASSERT_EQ(fifth.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(json::parse(fifth.get().value)["status"], 200);
  ASSERT_EQ(ping.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(ping.get().ok);
  // The four stalled calls are still pending, so the fifth call and ping were answered while those
  // four were waiting.
  for (auto& w : waiting) EXPECT_EQ(w.wait_for(0s), std::future_status::timeout);
  {
    // Setting release under the lock keeps a handler that is checking its predicate from missing
    // the change.
    std::lock_guard lock(mutex);
    release = true;
  }
  changed.notify_all();
  // After release, each stalled call completes successfully.
  for (auto& w : waiting) {
    ASSERT_EQ(w.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(w.get().ok);
  }
}

}  // namespace
}  // namespace tessary::net
