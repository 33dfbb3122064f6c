// The HTTP layer: an event-driven server (Boost.Beast on Asio) that reads each
// request's headers first, checks the route's limits and gate, and only then
// reads the body. Handlers run on a worker pool, so a slow client costs a
// socket and a buffer, never a thread.
#pragma once
#include <chrono>
#include <cstddef>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "metrics.h"

namespace tessary::http {

struct CaseLess {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const;
};
using Headers = std::multimap<std::string, std::string, CaseLess>;

struct Request {
  std::string id;  // made per request, sent back as X-Request-Id
  std::string method;
  std::string path;  // percent-decoded, without the query
  std::string remote_addr;
  Headers headers;
  std::string body;
  std::vector<std::string> matches;  // the route pattern's groups; [0] is the whole path

  std::string get_header_value(std::string_view name) const;
};

struct Response {
  int status = 200;
  Headers headers;
  std::string body;

  void set_header(const std::string& name, const std::string& value);  // replaces a header of that name
  void set_content(std::string content, std::string_view type);
  std::string get_header_value(std::string_view name) const;
};

using Handler = std::function<void(const Request&, Response&)>;

struct RouteOptions {
  std::size_t max_body = 8 * 1024;
  // Runs on the headers alone, before the body is read; false after answering.
  std::function<bool(const Request&, Response&)> gate;
  std::string label;  // the route's name in logs and metrics; the pattern when empty
  // Runs on the small pool for heavy work, in arrival order, so that many at once
  // finish in turn instead of all slowing together and holding every worker.
  bool heavy = false;
};

struct Options {
  std::string address = "127.0.0.1";
  int port = 8080;
  std::string tls_cert, tls_key;  // both empty: plain HTTP
  int workers = 32;  // threads that run handlers
  int heavy_workers = 2;  // threads that run heavy handlers
  int io_threads = 2;
  std::chrono::seconds deadline{20};  // TLS handshake, a request's headers, an idle keep-alive
  std::size_t min_rate = 32 * 1024;  // bytes per second a body or an answer must keep up after that
  std::size_t header_bytes = 16 * 1024;
  std::size_t header_fields = 64;
  std::size_t max_connections = 4096;
  int keep_alive_requests = 1000;
};

class Server {
 public:
  explicit Server(Options options);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  void get(const std::string& pattern, Handler handler) { get(pattern, {}, std::move(handler)); }
  void get(const std::string& pattern, RouteOptions options, Handler handler);
  void post(const std::string& pattern, Handler handler) { post(pattern, {}, std::move(handler)); }
  void post(const std::string& pattern, RouteOptions options, Handler handler);
  void put(const std::string& pattern, Handler handler) { put(pattern, {}, std::move(handler)); }
  void put(const std::string& pattern, RouteOptions options, Handler handler);
  void del(const std::string& pattern, Handler handler) { del(pattern, {}, std::move(handler)); }
  void del(const std::string& pattern, RouteOptions options, Handler handler);

  void set_default_headers(Headers headers);
  // Runs for every answer with status >= 400, after the handler.
  void set_error_handler(Handler handler);
  void set_exception_handler(std::function<void(const Request&, Response&, std::exception_ptr)> handler);
  // Runs for every answer, after the handler and the error handler.
  void set_post_routing(Handler handler);
  // Called once per answer: the route's label and the time from headers to answer.
  void set_logger(std::function<void(const Request&, const Response&, std::string_view route, double seconds)> logger);

  // Binds the listening socket (throws on failure) and returns the bound port.
  int bind();
  // Serves until stop(), SIGINT or SIGTERM.
  void run();
  void stop();
  bool tls() const;
  Metrics& metrics();

 private:
  class Impl;
  template <class Stream>
  friend class Session;
  void route(const char* method, const std::string& pattern, RouteOptions options, Handler handler);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tessary::http
