/*
 * A small HTTP/1.1 server on Boost.Beast, with optional TLS. The accept loop starts one Session
 * per connection on its own strand. The session reads the header, matches a route and refuses an
 * oversized Content-Length. It runs the route's gate on the worker pool, reads the body under a
 * rate-based deadline, and runs the handler on the normal or heavy pool. Results are posted back
 * to the strand to be written. Every answer goes through Impl::complete. After the write,
 * keep-alive loops back to read_header; an answer given before the body was read drains or closes
 * the connection.
 */
#include "http.h"

#include <openssl/ssl.h>
#include <sodium.h>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <csignal>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <stdexcept>
#include <thread>

namespace tessary::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// Compares names ASCII-case-insensitively, so "content-type" and "Content-Type" are equal: neither
// is less than the other.
bool CaseLess::operator()(std::string_view a, std::string_view b) const {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](unsigned char x, unsigned char y) {
    return std::tolower(x) < std::tolower(y);
  });
}

namespace {

std::string header_value(const Headers& headers, std::string_view name) {
  // Gives an empty string when the name is absent, so an absent header and an empty one read the
  // same.
  auto it = headers.find(name);
  return it == headers.end() ? std::string() : it->second;
}

// Percent-escapes decoded; a malformed escape is kept as it stands.
std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // The path is decoded before route matching, so "%2F" becomes "/". For example, "/a%20b" becomes
  // "/a b", while "%zz" or a "%" near the end stays as it is.
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Eight random bytes become 16 lowercase hex digits.
std::string request_id() {
  unsigned char bytes[8];
  randombytes_buf(bytes, sizeof bytes);
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// Rounds down to whole units: 26214400 gives "25 MB" and 65536 gives "64 KB".
std::string size_text(size_t bytes) {
  if (bytes >= 1024 * 1024) return std::to_string(bytes / (1024 * 1024)) + " MB";
  return std::to_string(bytes / 1024) + " KB";
}

constexpr const char* kJsonType = "application/json; charset=utf-8";
// Mozilla's "intermediate" list: forward secrecy and AEAD ciphers only (TLS 1.3 keeps its own).
constexpr const char* kCiphers =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:ECDHE-ECDSA-AES256-GCM-SHA384:"
    "ECDHE-RSA-AES256-GCM-SHA384:ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305:"
    "DHE-RSA-AES128-GCM-SHA256:DHE-RSA-AES256-GCM-SHA384";
// A body left unread after an early answer is read and dropped up to this size, so
// that the client, still sending, gets to read the answer; past it the connection is cut.
constexpr size_t kDrainLimit = 64 * 1024 * 1024;

struct Route {
  std::string method;
  std::string pattern;
  // A literal route is compared as a plain string; its regex is left default-constructed.
  bool literal;
  std::regex regex;
  Handler handler;
  RouteOptions options;
};

}  // namespace

std::string Request::get_header_value(std::string_view name) const { return header_value(headers, name); }
std::string Response::get_header_value(std::string_view name) const { return header_value(headers, name); }

// Removes every existing value before adding the new one, so the header ends up with exactly one
// value.
void Response::set_header(const std::string& name, const std::string& value) {
  headers.erase(name);
  headers.emplace(name, value);
}

void Response::set_content(std::string content, std::string_view type) {
  body = std::move(content);
  set_header("Content-Type", std::string(type));
}

class Server::Impl {
 public:
  explicit Impl(Options o)
      : options(std::move(o)),
        workers(static_cast<size_t>(std::max(1, options.workers))),
        heavy_workers(static_cast<size_t>(std::max(1, options.heavy_workers))) {}

  Options options;
  asio::io_context ioc;
  asio::thread_pool workers;
  asio::thread_pool heavy_workers;
  std::optional<asio::ssl::context> tls;
  tcp::acceptor acceptor{ioc};
  asio::steady_timer retry{ioc};
  std::vector<Route> routes;
  Headers default_headers;
  Handler error_handler, post_routing;
  std::function<void(const Request&, Response&, std::exception_ptr)> exception_handler;
  std::function<void(const Request&, const Response&, std::string_view, double)> logger;
  Metrics metrics;

  const Route* find(const std::string& method, const std::string& path, std::vector<std::string>& matches) const {
    // Routes are tried in registration order, and the first match wins. A literal match sets
    // matches to {path}, so matches[0] is the whole path, as with a regex.
    for (const Route& r : routes) {
      if (r.method != method) continue;
      if (r.literal) {
        if (r.pattern != path) continue;
        matches = {path};
        return &r;
      }
      std::smatch m;
      // regex_match must cover the whole path, not just a part of it.
      if (!std::regex_match(path, m, r.regex)) continue;
      matches.assign(m.begin(), m.end());
      return &r;
    }
    return nullptr;
  }

  // Runs a handler or gate; an exception becomes the exception handler's answer.
  template <class Call>
  void guarded(const Request& req, Response& res, Call&& call) {
    try {
      call();
    } catch (...) {
      // The response is reset to a fresh 500, so headers or a body set before the throw are
      // dropped. Without an exception handler, the 500 goes out with an empty body.
      res = Response{};
      res.status = 500;
      if (exception_handler) exception_handler(req, res, std::current_exception());
    }
  }

  // Every answer passes here once: error body, common headers, metrics and the log.
  void complete(const Request& req, Response& res, std::string_view label, Clock::time_point started) {
    // The error handler runs before post-routing and the default headers, so its answers get them
    // too. Default headers never replace ones the handler set, and X-Request-Id is always set.
    if (res.status >= 400 && error_handler) error_handler(req, res);
    if (post_routing) post_routing(req, res);
    for (const auto& [name, value] : default_headers)
      if (res.headers.find(name) == res.headers.end()) res.headers.emplace(name, value);
    res.set_header("X-Request-Id", req.id);
    double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    metrics.record(label, res.status, seconds);
    if (logger) logger(req, res, label, seconds);
  }

  void accept();
};

// Each async callback holds a shared_ptr to the session, which keeps it alive until the last
// operation ends. Handler results are posted back to the stream's executor before the session
// state is touched.
template <class Stream>
class Session : public std::enable_shared_from_this<Session<Stream>> {
 public:
  Session(Server::Impl& server, Stream stream, std::string remote)
      : server_(server), options_(server.options), stream_(std::move(stream)), remote_(std::move(remote)) {
    // The constructor and destructor keep the connection count that accept compares with
    // max_connections.
    server_.metrics.connection_opened();
  }
  ~Session() { server_.metrics.connection_closed(); }

  void start() {
    asio::dispatch(stream_.get_executor(), [self = this->shared_from_this()] {
      if constexpr (kTls) {
        // The TLS handshake runs under the same deadline as reading a header.
        self->lowest().expires_after(self->options_.deadline);
        self->stream_.async_handshake(asio::ssl::stream_base::server, [self](beast::error_code ec) {
          if (ec) return self->close();
          self->read_header();
        });
      } else {
        self->read_header();
      }
    });
  }

 private:
  static constexpr bool kTls = !std::is_same_v<Stream, beast::tcp_stream>;

  beast::tcp_stream& lowest() { return beast::get_lowest_layer(stream_); }

  std::chrono::microseconds at_rate(size_t bytes) const {
    // With min_rate at 100000 bytes per second, 1000000 bytes add 10 s. A min_rate of 0 is treated
    // as 1.
    return std::chrono::microseconds(bytes * 1000000 / std::max<size_t>(1, options_.min_rate));
  }
  std::chrono::microseconds deadline_for(size_t bytes) const { return options_.deadline + at_rate(bytes); }
  // A transfer that began at `start` must have moved `bytes` at min_rate after the
  // first deadline: each arrival moves the deadline on, a trickle runs into it.
  void keep_up(Clock::time_point start, size_t bytes) { lowest().expires_at(start + deadline_for(bytes)); }

  // The name used for metrics and the log: the route's label if set, else its pattern, or "(none)"
  // when no route matched.
  std::string_view label() const {
    if (!route_) return "(none)";
    return route_->options.label.empty() ? std::string_view(route_->pattern) : std::string_view(route_->options.label);
  }

  void read_header() {
    // A fresh parser is made for each request, since a Beast parser handles only one message.
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(options_.header_bytes));
    parser_->body_limit(boost::none);  // the route's limit is checked once the route is known
    route_ = nullptr;
    lowest().expires_after(options_.deadline);
    bhttp::async_read_header(stream_, buffer_, *parser_,
                             [self = this->shared_from_this()](beast::error_code ec, size_t) { self->on_header(ec); });
  }

  void on_header(beast::error_code ec) {
    // Timing starts when the header has arrived, not when the connection was opened.
    started_ = Clock::now();
    req_ = Request{};
    req_.id = request_id();
    req_.remote_addr = remote_;
    if (ec) {
      // An oversized header gets 431, and other HTTP parse errors get 400. End of stream, a
      // partial message and network errors close the connection without an answer.
      if (ec == bhttp::error::header_limit) return reject(431, "The request's headers are too large");
      if (ec.category() == bhttp::make_error_code(bhttp::error::bad_target).category() &&
          ec != bhttp::error::end_of_stream && ec != bhttp::error::partial_message)
        return reject(400, "The request is not valid HTTP");
      return close();
    }
    const auto& head = parser_->get();
    req_.method = std::string(head.method_string());
    std::string_view target = head.target();
    // The query string is cut off before decoding, so routes only ever see the path.
    req_.path = percent_decode(target.substr(0, target.find('?')));
    size_t fields = 0;
    for (const auto& field : head) {
      if (++fields > options_.header_fields) return reject(431, "The request has too many headers");
      req_.headers.emplace(std::string(field.name_string()), std::string(field.value()));
    }
    // HEAD is matched against GET routes; respond then sends the length without the body.
    route_ = server_.find(req_.method == "HEAD" ? "GET" : req_.method, req_.path, req_.matches);
    if (!route_) return reject(404, "");
    size_t limit = route_->options.max_body;
    // A declared length over the route's limit is refused before any body is read. Chunked bodies
    // are caught later by body_limit.
    if (auto length = parser_->content_length(); length && *length > limit)
      return reject(413, "The request is too large (the limit is " + size_text(limit) + ")");
    if (!route_->options.gate) return read_body();
    // The gate runs on the worker pool, and its verdict is posted back to the connection's
    // executor.
    asio::post(server_.workers, [self = this->shared_from_this()] {
      Response res;
      bool pass = false;
      self->server_.guarded(self->req_, res, [&] { pass = self->route_->options.gate(self->req_, res); });
      asio::post(self->stream_.get_executor(), [self, pass, res = std::move(res)]() mutable {
        if (pass) return self->read_body();
        self->respond(std::move(res), true);
      });
    });
  }

  void read_body() {
    if (parser_->is_done()) return run_handler();
    parser_->body_limit(route_->options.max_body);
    transfer_start_ = Clock::now();
    transferred_ = 0;
    // Without Expect: 100-continue, the body is read at once. With it, 100 Continue is sent only
    // after the length check and the gate have passed, so a refused client never sends the body.
    if (!beast::iequals(req_.get_header_value("Expect"), "100-continue")) return read_some_body();
    auto interim = std::make_shared<bhttp::response<bhttp::empty_body>>(bhttp::status::continue_, 11);
    lowest().expires_after(options_.deadline);
    bhttp::async_write(stream_, *interim, [self = this->shared_from_this(), interim](beast::error_code ec, size_t) {
      if (ec) return self->close();
      // The rate clock restarts after the interim write, so the time spent writing 100 Continue
      // does not count against the body.
      self->transfer_start_ = Clock::now();
      self->read_some_body();
    });
  }

  void read_some_body() {
    // Before each read, the deadline becomes the transfer start plus the base deadline plus the
    // bytes so far at min_rate.
    keep_up(transfer_start_, transferred_);
    bhttp::async_read_some(stream_, buffer_, *parser_,
                           [self = this->shared_from_this()](beast::error_code ec, size_t n) {
                             self->transferred_ += n;
                             if (ec || self->parser_->is_done()) return self->on_body(ec);
                             self->read_some_body();
                           });
  }

  void on_body(beast::error_code ec) {
    // The limit error covers chunked bodies and lengths that were understated. A timeout answers
    // 408, and reject closes the connection afterwards.
    if (ec == bhttp::error::body_limit)
      return reject(413, "The request is too large (the limit is " + size_text(route_->options.max_body) + ")");
    if (ec == beast::error::timeout) return reject(408, "");
    if (ec) return close();
    req_.body = std::move(parser_->get().body());
    run_handler();
  }

  void run_handler() {
    // Heavy routes run on their own pool, so slow parsing does not hold up threads that other
    // requests need.
    auto& pool = route_->options.heavy ? server_.heavy_workers : server_.workers;
    asio::post(pool, [self = this->shared_from_this()] {
      Response res;
      self->server_.guarded(self->req_, res, [&] { self->route_->handler(self->req_, res); });
      asio::post(self->stream_.get_executor(),
                 [self, res = std::move(res)]() mutable { self->respond(std::move(res), false); });
    });
  }

  // An answer before the body was read: the connection closes after it.
  void reject(int status, const std::string& message) {
    Response res;
    res.status = status;
    // With an empty message no body is set, and the error handler can fill one in during complete.
    if (!message.empty()) res.set_content(nlohmann::json{{"error", message}}.dump(), kJsonType);
    respond(std::move(res), true);
  }

  void respond(Response res, bool unread_body) {
    server_.complete(req_, res, label(), started_);
    answer_ = {};
    answer_.version(11);
    answer_.result(static_cast<unsigned>(res.status));
    for (const auto& [name, value] : res.headers) answer_.insert(name, value);
    // When the body was left unread, keep-alive is off and the connection drains instead.
    bool pending = unread_body && parser_ && parser_->is_header_done() && !parser_->is_done();
    // served_ is counted only when the other conditions hold. With keep_alive_requests at 100, the
    // 100th answer closes the connection.
    bool keep = !pending && parser_ && parser_->is_header_done() && parser_->get().keep_alive() &&
                ++served_ < options_.keep_alive_requests;
    answer_.keep_alive(keep);
    size_t size = res.body.size();
    if (req_.method == "HEAD") {
      // HEAD gets the Content-Length of the full body, but no body is sent.
      answer_.content_length(size);
    } else {
      answer_.body() = std::move(res.body);
      answer_.prepare_payload();
    }
    // The write deadline grows with the body size, at min_rate.
    lowest().expires_after(deadline_for(size));
    bhttp::async_write(stream_, answer_,
                       [self = this->shared_from_this(), keep, pending](beast::error_code ec, size_t) {
                         if (ec) return self->close();
                         if (keep) return self->read_header();
                         if (pending) return self->drain();
                         self->close();
                       });
  }

  // Reads and drops the rest of an unread body, within the deadline and the drain limit.
  void drain() {
    // Only plain TCP shuts its sending side here, telling the client the answer is complete.
    if constexpr (!kTls) {
      beast::error_code ignored;
      lowest().socket().shutdown(tcp::socket::shutdown_send, ignored);
    }
    if (drained_ == 0) transfer_start_ = Clock::now();
    keep_up(transfer_start_, drained_);
    stream_.async_read_some(asio::buffer(scratch_), [self = this->shared_from_this()](beast::error_code ec, size_t n) {
      self->drained_ += n;
      // Once more than kDrainLimit bytes have been dropped, or on any error or timeout, the
      // connection closes.
      if (ec || self->drained_ > kDrainLimit) return self->close();
      self->drain();
    });
  }

  void close() {
    beast::error_code ignored;
    lowest().socket().shutdown(tcp::socket::shutdown_both, ignored);
    lowest().close();
  }

  Server::Impl& server_;
  const Options& options_;
  Stream stream_;
  std::string remote_;
  // The buffer's maximum size is 1 MB; the header itself is capped separately by header_bytes.
  beast::flat_buffer buffer_{1024 * 1024};
  std::optional<bhttp::request_parser<bhttp::string_body>> parser_;
  bhttp::response<bhttp::string_body> answer_;
  Request req_;
  const Route* route_ = nullptr;
  Clock::time_point started_;
  int served_ = 0;
  size_t drained_ = 0;
  Clock::time_point transfer_start_;
  size_t transferred_ = 0;
  std::array<char, 16 * 1024> scratch_;
};

void Server::Impl::accept() {
  // Each connection gets its own strand, so its callbacks never run at the same time.
  acceptor.async_accept(asio::make_strand(ioc), [this](beast::error_code ec, tcp::socket socket) {
    // operation_aborted means the acceptor was closed by stop, and the accept loop ends here.
    if (ec == asio::error::operation_aborted) return;
    if (ec) {  // out of descriptors, say: wait a moment rather than spin
      retry.expires_after(std::chrono::milliseconds(50));
      retry.async_wait([this](beast::error_code e) {
        if (!e) accept();
      });
      return;
    }
    beast::error_code problem;
    auto endpoint = socket.remote_endpoint(problem);
    // Beyond max_connections, or when the peer address cannot be read, the socket is dropped when
    // it goes out of scope.
    if (!problem && static_cast<size_t>(metrics.connections()) < options.max_connections) {
      socket.set_option(tcp::no_delay(true), problem);  // small answers would otherwise wait for the delayed ACK
      auto address = endpoint.address();
      if (address.is_v6() && address.to_v6().is_v4_mapped())
        address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
      if (tls) {
        using TlsStream = beast::ssl_stream<beast::tcp_stream>;
        std::make_shared<Session<TlsStream>>(*this, TlsStream(std::move(socket), *tls), address.to_string())->start();
      } else {
        std::make_shared<Session<beast::tcp_stream>>(*this, beast::tcp_stream(std::move(socket)), address.to_string())
            ->start();
      }
    }
    accept();
  });
}

Server::Server(Options options) : impl_(std::make_unique<Impl>(std::move(options))) {
  const Options& o = impl_->options;
  // TLS is set up when either file is given. If only one is given, loading fails and the
  // constructor throws.
  if (o.tls_cert.empty() && o.tls_key.empty()) return;
  auto& tls = impl_->tls.emplace(asio::ssl::context::tls_server);
  tls.set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                  asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 | asio::ssl::context::no_tlsv1_1 |
                  asio::ssl::context::no_compression | asio::ssl::context::single_dh_use);
  // Sets TLS 1.2 as the lowest version through OpenSSL as well.
  SSL_CTX_set_min_proto_version(tls.native_handle(), TLS1_2_VERSION);
  if (SSL_CTX_set_cipher_list(tls.native_handle(), kCiphers) != 1)
    throw std::runtime_error("the TLS library accepts none of the service's ciphers");
  try {
    tls.use_certificate_chain_file(o.tls_cert);
    tls.use_private_key_file(o.tls_key, asio::ssl::context::pem);
  } catch (const std::exception&) {
    throw std::runtime_error("cannot load the TLS certificate or key");
  }
}

Server::~Server() = default;

void Server::route(const char* method, const std::string& pattern, RouteOptions options, Handler handler) {
  // A pattern without regex characters is literal: "/api/auth/me" is, "/api/share/view/([^/]*)" is
  // not, and neither is "/index.html" because of its dot.
  bool literal = pattern.find_first_of("()[]*+?.\\^$|{}") == std::string::npos;
  impl_->routes.push_back(
      {method, pattern, literal, literal ? std::regex() : std::regex(pattern), std::move(handler), std::move(options)});
}

void Server::get(const std::string& p, RouteOptions o, Handler h) { route("GET", p, std::move(o), std::move(h)); }
void Server::post(const std::string& p, RouteOptions o, Handler h) { route("POST", p, std::move(o), std::move(h)); }
void Server::put(const std::string& p, RouteOptions o, Handler h) { route("PUT", p, std::move(o), std::move(h)); }
void Server::del(const std::string& p, RouteOptions o, Handler h) { route("DELETE", p, std::move(o), std::move(h)); }

void Server::set_default_headers(Headers headers) { impl_->default_headers = std::move(headers); }
void Server::set_error_handler(Handler handler) { impl_->error_handler = std::move(handler); }
void Server::set_exception_handler(std::function<void(const Request&, Response&, std::exception_ptr)> handler) {
  impl_->exception_handler = std::move(handler);
}
void Server::set_post_routing(Handler handler) { impl_->post_routing = std::move(handler); }
void Server::set_logger(std::function<void(const Request&, const Response&, std::string_view, double)> logger) {
  impl_->logger = std::move(logger);
}
bool Server::tls() const { return impl_->tls.has_value(); }
Metrics& Server::metrics() { return impl_->metrics; }

int Server::bind() {
  const Options& o = impl_->options;
  std::string where = o.address + ":" + std::to_string(o.port);
  try {
    tcp::resolver resolver(impl_->ioc);
    // Only the first resolved endpoint is used. Returning local_endpoint gives the real port when
    // port 0 lets the system choose one.
    tcp::endpoint endpoint = *resolver.resolve(o.address, std::to_string(o.port)).begin();
    auto& acceptor = impl_->acceptor;
    acceptor.open(endpoint.protocol());
    acceptor.set_option(asio::socket_base::reuse_address(true));
    acceptor.bind(endpoint);
    acceptor.listen(asio::socket_base::max_listen_connections);
    return acceptor.local_endpoint().port();
  } catch (const boost::system::system_error& e) {
    throw std::runtime_error("cannot listen on " + where + ": " + e.code().message());
  }
}

void Server::run() {
  // SIGINT and SIGTERM call stop.
  asio::signal_set signals(impl_->ioc, SIGINT, SIGTERM);
  signals.async_wait([this](beast::error_code ec, int) {
    if (!ec) stop();
  });
  impl_->accept();
  std::vector<std::thread> threads;
  // io_threads minus one extra threads join the calling thread in running the context, and run
  // blocks until stop.
  for (int i = 1; i < impl_->options.io_threads; ++i) threads.emplace_back([this] { impl_->ioc.run(); });
  impl_->ioc.run();
  for (auto& t : threads) t.join();
  // The pools are joined after the context stops, so jobs already posted to them run to completion
  // before run returns.
  impl_->workers.join();  // handlers under way finish their writes
  impl_->heavy_workers.join();
}

void Server::stop() {
  // Posted onto the context so that the acceptor closes on an I/O thread. Closing it aborts the
  // pending accept, and ioc.stop ends every run loop.
  asio::post(impl_->ioc, [this] {
    beast::error_code ignored;
    impl_->acceptor.close(ignored);
    impl_->ioc.stop();
  });
}

}  // namespace tessary::http
