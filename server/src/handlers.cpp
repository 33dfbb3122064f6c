/*
 * Registers the service's routes on an http::Server: the JSON API for sessions, profiles,
 * registration, password resets, feedback, sync and share links, plus health, metrics and static
 * files. A handler usually reads the body through object_body and text_field, which answer 400
 * themselves. It then counts the attempt with allow, which answers 429, and calls Store and
 * Mailer. The server takes the first registered route that matches, so install adds the catch-all
 * file route last. CompressedFiles keeps one brotli copy per static file version, and Background
 * runs reset mails after the answer is sent.
 */
#include "handlers.h"

#include <brotli/encode.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <thread>

#include "log.h"
#include "static_files.h"

namespace tessary {
namespace {

using http::Request;
using http::Response;

constexpr const char* kJsonType = "application/json; charset=utf-8";
// A feedback message of 20000 characters, JSON-escaped, and its sender.
constexpr size_t kMaxFeedbackBody = 128 * 1024;
// Deeper than any record the app sends; nesting beyond it is refused unparsed.
constexpr int kMaxJsonDepth = 32;

// Serializes the body with dump() and sets the status, which defaults to 200.
void answer(Response& res, const json& body, int status = 200) {
  res.status = status;
  res.set_content(body.dump(), kJsonType);
}

// Answers and files under 1024 bytes are always sent uncompressed, both by answer_large and by
// send_file.
constexpr size_t kCompressFrom = 1024;

// Sizes the buffer for the worst case, then shrinks it to the size the encoder reports. Returns
// nullopt when the encoder fails. Quality is 1 for per-request answers and 9 for cached files.
std::optional<std::string> brotli(std::string_view text, int quality) {
  std::string out(BrotliEncoderMaxCompressedSize(text.size()), '\0');
  size_t size = out.size();
  if (BrotliEncoderCompress(quality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, text.size(),
                            reinterpret_cast<const uint8_t*>(text.data()), &size,
                            reinterpret_cast<uint8_t*>(out.data())) != BROTLI_TRUE)
    return std::nullopt;
  out.resize(size);
  return out;
}

// True when accepts_encoding finds "br" in the request's Accept-Encoding header.
bool takes_brotli(const Request& req) { return accepts_encoding(req.get_header_value("Accept-Encoding"), "br"); }

// A JSON answer that may be large (a stored copy): brotli at its fastest
// setting for clients that take it. Sealed copies shrink by about a quarter.
void answer_large(const Request& req, Response& res, std::string text) {
  // Vary is set before the size and encoding checks, so caches keep plain and encoded answers
  // apart even when this answer goes out plain.
  res.set_header("Vary", "Accept-Encoding");
  if (text.size() >= kCompressFrom && takes_brotli(req)) {
    // If the encoder fails, the plain text is sent without a Content-Encoding header.
    if (auto out = brotli(text, 1)) {
      res.set_header("Content-Encoding", "br");
      text = std::move(*out);
    }
  }
  res.set_content(std::move(text), kJsonType);
}

// A substring test on the content type. "application/json; charset=utf-8" matches "json" and
// "image/svg+xml" matches "svg", but "image/png" matches nothing.
bool compressible(std::string_view type) {
  for (std::string_view kind : {"text/", "json", "javascript", "svg"})
    if (type.find(kind) != std::string_view::npos) return true;
  return false;
}

// Every error answer has the shape {"error": message}, sent with the given status.
void fail(Response& res, int status, const std::string& message) { answer(res, {{"error", message}}, status); }

// The body as a JSON object, or nullopt after answering 400.
std::optional<json> object_body(const Request& req, Response& res) {
  bool too_deep = false;
  // The third argument turns off exceptions, so invalid JSON comes back as a discarded value
  // instead of throwing.
  json body = json::parse(
      req.body,
      [&](int depth, json::parse_event_t, json&) {
        // Once set, the flag makes every later event return false, so the rest of the document is
        // dropped too. The flag, not the parse result, is what reports the depth.
        if (depth > kMaxJsonDepth) too_deep = true;
        return !too_deep;
      },
      false);
  // Depth is checked first because a document cut off by the callback may also look discarded.
  if (too_deep) {
    fail(res, 400, "The request is nested too deeply");
    return std::nullopt;
  }
  if (body.is_discarded()) {
    fail(res, 400, "The request is not valid JSON");
    return std::nullopt;
  }
  // Valid JSON such as [1,2] or "x" is refused here.
  if (!body.is_object()) {
    fail(res, 400, "The request must be a JSON object");
    return std::nullopt;
  }
  return body;
}

// A text field: nullopt after answering 400 when it is missing (and required) or not text.
std::optional<std::string> text_field(const json& body, const char* key, Response& res, bool required = true) {
  auto it = body.find(key);
  // A null value counts as missing. An optional field that is absent or null comes back as an
  // empty string, so callers cannot tell it apart from "".
  if (it == body.end() || it->is_null()) {
    if (!required) return std::string();
    fail(res, 400, std::string("Missing ") + key);
    return std::nullopt;
  }
  // A number such as 5 gets "<key> must be text".
  if (!it->is_string()) {
    fail(res, 400, std::string(key) + " must be text");
    return std::nullopt;
  }
  return it->get<std::string>();
}

// The mails' language the request asks for in "language"; English when it
// names none the catalogue has.
std::string requested_language(const json& body) {
  auto it = body.find("language");
  // A non-text "language" value is treated like an absent one.
  return mail_language(it != body.end() && it->is_string() ? it->get_ref<const std::string&>() : "");
}

// The same where the body is optional (older pages send none): English
// unless it is a small JSON object naming a language.
std::string optional_body_language(const Request& req) {
  constexpr size_t kLargest = 1024;
  // Bodies over 1024 bytes are not parsed at all. An empty or invalid body parses to a discarded
  // value, which is not an object.
  if (req.body.size() > kLargest) return mail_language("");
  json body = json::parse(req.body, nullptr, false);
  return body.is_object() ? requested_language(body) : mail_language("");
}

json account_json(const Account& a) {
  // The id goes out as a decimal string: 42 becomes "42".
  return {{"id", std::to_string(a.id)},
          {"email", a.email},
          {"firstName", a.first_name},
          {"emailVerified", a.email_verified}};
}

// Only the sign-in answers (login, register and reset) carry the encryption salt; /api/auth/me
// does not.
json sign_in_json(const Account& a) {
  json out = account_json(a);
  out["encryptionSalt"] = a.encryption_salt;
  return out;
}

// The same text is used for a malformed token and for an unknown one, so those two 404s look the
// same.
constexpr const char* kInvalidShare = "This share link is invalid or has been revoked.";

// Used only when the error handler finds an empty body. Any 5xx gets the service-problem text;
// other codes, such as 403, get "The request failed".
std::string default_error(int status) {
  switch (status) {
    case 400: return "The request is not valid";
    case 401: return "You are not signed in";
    case 404: return "Not found";
    case 405: return "This method is not allowed here";
    case 408: return "The request took too long";
    case 413: return "The request is too large (the limit is 25 MB)";
    case 414: return "The address is too long";
    case 429: return "Too many requests. Please wait and try again.";
    default: return status >= 500 ? "The service had a problem. Please try again later." : "The request failed";
  }
}

}  // namespace

// Looks up the cache under the lock but compresses at quality 9 outside it, so two threads missing
// the same path may both compress, and the last one stores its result. Only one version per path
// is kept.
std::shared_ptr<const std::string> CompressedFiles::get(const std::string& path, int64_t version,
                                                        const std::string& data) {
  {
    std::lock_guard lock(mutex_);
    auto it = cache_.find(path);
    // A hit needs the same version. The hit may be a cached nullptr, meaning compression did not
    // help for this version.
    if (it != cache_.end() && it->second.first == version) return it->second.second;
  }
  auto out = brotli(data, 9);
  std::shared_ptr<const std::string> made;
  // A result that is not smaller is cached as nullptr, so the file is not compressed again until
  // its version changes.
  if (out && out->size() < data.size()) made = std::make_shared<const std::string>(std::move(*out));
  std::lock_guard lock(mutex_);
  cache_[path] = {version, made};
  return made;
}

// The worker loop: it waits until a task arrives or stopping is asked for, and takes tasks from
// the front of the queue.
void Background::run() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return stopping_ || !tasks_.empty(); });
      // The queue is empty here only when stopping_ is set, so queued tasks still run before the
      // thread returns.
      if (tasks_.empty()) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    try {
      // A task's std::exception is logged and the loop goes on to the next task.
      task();
    } catch (const std::exception& e) {
      log_event({{"level", "error"}, {"msg", "a background task failed"}, {"error", e.what()}});
    }
  }
}

// The memory limit goes from KiB to bytes, so 65536 becomes 67108864. limits_ is declared after
// secret_, so it receives the member that already holds the secret, not the moved-from parameter.
Service::Service(const Config& config, Store& store, Mailer& mailer, std::string secret)
    : config_(config),
      store_(store),
      mailer_(mailer),
      secret_(std::move(secret)),
      cost_{config.argon2_ops_limit, static_cast<size_t>(config.argon2_mem_limit_kib) * 1024},
      limits_(store, secret_) {}

std::string Service::client_address(const Request& req) const {
  std::string forwarded;  // every X-Forwarded-For header, in order, as one list
  // Several X-Forwarded-For headers are joined with commas: "a" and "b, c" become "a,b, c".
  // tessary::client_address then chooses the address from the configured proxy settings.
  auto [first, last] = req.headers.equal_range("X-Forwarded-For");
  for (auto it = first; it != last; ++it) forwarded += (it == first ? "" : ",") + it->second;
  return tessary::client_address(req.remote_addr, forwarded, config_.trust_proxy, config_.trusted_proxies);
}

bool Service::allow(Response& res, const std::string& key, int limit, int64_t window) {
  return allow(res, std::vector<RateLimit>{{key, limit, window}});
}

bool Service::allow(Response& res, const std::vector<RateLimit>& limits, LimitCheck* check) {
  // The check is copied out so a caller can hand the attempt back later, as login does after a
  // correct password.
  LimitCheck taken = limits_.take(limits, now_ms());
  if (check) *check = taken;
  if (taken.allowed) return true;
  // Retry-After is sent in whole seconds, as take reports it.
  res.set_header("Retry-After", std::to_string(taken.retry_after_seconds));
  fail(res, 429, "Too many attempts. Please wait a while and try again.");
  return false;
}

std::optional<Account> Service::signed_in(const Request& req) {
  std::string token = cookie_token(req.get_header_value("Cookie"));
  // Only a token-shaped value is hashed and looked up. The store sees the hash, never the raw
  // token.
  if (!is_token_shaped(token)) return std::nullopt;
  return store_.session_account(token_hash(token), now_ms());
}

std::optional<Account> Service::require_sign_in(const Request& req, Response& res) {
  auto account = signed_in(req);
  // The 401 is already answered here, so callers just return on nullopt.
  if (!account) fail(res, 401, "You are not signed in");
  return account;
}

void Service::start_session(Response& res, const Account& account) {
  // The cookie carries the raw token while the store keeps only its hash, with an expiry of now
  // plus kSessionLifetime.
  std::string token = random_token();
  store_.add_session(token_hash(token), account.id, now_ms() + kSessionLifetime);
  res.set_header("Set-Cookie", session_cookie(token));
}

void Service::send_verification(const Account& account, const std::string& language) {
  // As with sessions, the raw token goes into the mail and only its hash into the store.
  std::string token = random_token();
  store_.add_token(TokenKind::Verify, token_hash(token), account.id, now_ms() + kVerifyLifetime);
  mailer_.send(verification_mail(account.email, account.first_name, config_.public_origin, token, language));
}

http::Options Service::http_options(const Config& config) {
  http::Options o;
  o.address = config.listen_address;
  o.port = config.listen_port;
  o.tls_cert = config.tls_cert;
  o.tls_key = config.tls_key;
  o.workers = config.threads;
  // The heavy pool gets at least 2 threads, even when hardware_concurrency reports 0 or 1.
  o.heavy_workers = static_cast<int>(std::max(2u, std::thread::hardware_concurrency()));
  o.deadline = std::chrono::seconds(config.read_timeout_seconds);
  return o;
}

void Service::install(http::Server& server) {
  http::Headers common{
      {"X-Content-Type-Options", "nosniff"}, {"Referrer-Policy", "no-referrer"}, {"X-Frame-Options", "DENY"}};
  // Strict-Transport-Security is added only when the server runs TLS.
  if (server.tls()) common.emplace("Strict-Transport-Security", "max-age=31536000");
  server.set_default_headers(std::move(common));
  server.set_post_routing([](const Request& req, Response& res) {
    // The rfind at position 0 is a prefix test, so only paths starting with "/api/" get no-store.
    if (req.path.rfind("/api/", 0) == 0) res.set_header("Cache-Control", "no-store");
  });
  server.set_error_handler([](const Request&, Response& res) {
    // The server calls this for status 400 and above. It fills the body only when the handler left
    // it empty, so a specific fail() message stands.
    if (res.body.empty()) fail(res, res.status, default_error(res.status));
  });
  // Exceptions that do not derive from std::exception are logged as "unknown". The path is passed
  // through redact_path before it is logged.
  server.set_exception_handler([](const Request& req, Response& res, std::exception_ptr ep) {
    std::string what = "unknown";
    try {
      std::rethrow_exception(ep);
    } catch (const std::exception& e) {
      what = e.what();
    } catch (...) {
    }
    log_event(
        {{"id", req.id}, {"level", "error"}, {"method", req.method}, {"path", redact_path(req.path)}, {"error", what}});
    fail(res, 500, "The service had a problem. Please try again later.");
  });
  server.set_logger([](const Request& req, const Response& res, std::string_view route, double seconds) {
    log_event({{"id", req.id},
               {"method", req.method},
               {"route", route},
               {"status", res.status},
               {"ms", std::round(seconds * 10000) / 10}});
  });

  // route_files must stay last: it registers the catch-all routes, and the first match wins.
  route_session(server);
  route_profile(server);
  route_registration(server);
  route_password_reset(server);
  route_feedback(server);
  route_sync(server);
  route_share(server);
  route_operations(server);
  route_files(server);
}

void Service::route_operations(http::Server& server) {
  server.get("/healthz", [this](const Request&, Response& res) {
    try {
      // The call's result is not used. It only shows that the database answers, and any
      // std::exception becomes a 503.
      store_.schema_version();
      answer(res, {{"ok", true}});
    } catch (const std::exception& e) {
      log_event({{"level", "error"}, {"msg", "health check: the database does not answer"}, {"error", e.what()}});
      fail(res, 503, "The database does not answer");
    }
  });
  // The route holds the server by reference, so the server must outlive its routes. /metrics is
  // outside /api/, so no-store is set here explicitly.
  server.get("/metrics", [&server](const Request&, Response& res) {
    res.set_header("Cache-Control", "no-store");
    res.set_content(server.metrics().text(), "text/plain; version=0.0.4; charset=utf-8");
  });
}

// Signing in and out, and the signed-in account.
void Service::route_session(http::Server& server) {
  server.get("/api/auth/me", [this](const Request& req, Response& res) {
    if (auto account = require_sign_in(req, res)) answer(res, account_json(*account));
  });

  server.post("/api/auth/login", [this](const Request& req, Response& res) {
    auto body = object_body(req, res);
    if (!body) return;
    auto email_text = text_field(*body, "email", res);
    if (!email_text) return;
    auto password = text_field(*body, "password", res);
    if (!password) return;
    // The address is normalized before the limits are checked, so the per-email limit keys on the
    // normalized form.
    auto email = normalize_email(*email_text);
    if (!email) return fail(res, 400, "Please enter a valid email address");
    LimitCheck attempt;
    // Malformed requests return earlier and are not counted. The address limit and the email limit
    // are both checked here.
    if (!allow(res, sign_in_limits(config_, client_address(req), *email), &attempt)) return;
    auto account = store_.account_by_email(*email);
    if (!account) {
      // An unknown address still runs a password check at the same cost, so it takes about as long
      // to refuse as a wrong password.
      verify_dummy_password(*password, cost_);
      return fail(res, 401, "Incorrect email or password");
    }
    if (!verify_password(account->password_hash, *password)) return fail(res, 401, "Incorrect email or password");
    limits_.give_back(attempt);  // only failures count
    start_session(res, *account);
    answer(res, sign_in_json(*account));
  });

  // Always clears the cookie and answers ok, even when there is no session or the token is
  // malformed.
  server.post("/api/auth/logout", [this](const Request& req, Response& res) {
    std::string token = cookie_token(req.get_header_value("Cookie"));
    if (is_token_shaped(token)) store_.delete_session(token_hash(token));
    res.set_header("Set-Cookie", cleared_session_cookie());
    answer(res, {{"ok", true}});
  });
}

// Changing and deleting the signed-in account.
void Service::route_profile(http::Server& server) {
  server.put("/api/auth/me", [this](const Request& req, Response& res) {
    auto account = require_sign_in(req, res);
    if (!account) return;
    auto body = object_body(req, res);
    if (!body) return;
    auto name = text_field(*body, "firstName", res);
    if (!name) return;
    // The name is trimmed before name_problem sees it, and the trimmed form is stored and echoed
    // back.
    std::string first_name = trim(*name);
    if (auto problem = name_problem(first_name); !problem.empty()) return fail(res, 400, problem);
    store_.set_first_name(account->id, first_name);
    answer(res, {{"ok", true}, {"firstName", first_name}});
  });

  server.del("/api/auth/me", [this](const Request& req, Response& res) {
    auto account = require_sign_in(req, res);
    if (!account) return;
    auto body = object_body(req, res);
    if (!body) return;
    auto password = text_field(*body, "password", res);
    if (!password) return;
    // The limit is keyed by account id, within a 15-minute window. A wrong password gives 403, not
    // 401, because the caller is signed in.
    if (!allow(res, "delete-account:" + std::to_string(account->id), config_.login_limit_per_account, 15 * kMinute))
      return;
    if (!verify_password(account->password_hash, *password)) return fail(res, 403, "Incorrect password");
    store_.delete_account(account->id);
    res.set_header("Set-Cookie", cleared_session_cookie());
    log_line("account deleted: " + std::to_string(account->id));
    answer(res, {{"ok", true}});
  });
}

// New accounts and the proof of their email address.
void Service::route_registration(http::Server& server) {
  server.post("/api/auth/register", [this](const Request& req, Response& res) {
    auto body = object_body(req, res);
    if (!body) return;
    // firstName is optional: missing becomes "", and name_problem decides whether that is allowed.
    auto name = text_field(*body, "firstName", res, false);
    if (!name) return;
    auto email_text = text_field(*body, "email", res);
    if (!email_text) return;
    auto password = text_field(*body, "password", res);
    if (!password) return;
    std::string first_name = trim(*name);
    if (auto problem = name_problem(first_name); !problem.empty()) return fail(res, 400, problem);
    auto email = normalize_email(*email_text);
    if (!email) return fail(res, 400, "Please enter a valid email address");
    if (auto problem = password_problem(*password); !problem.empty()) return fail(res, 400, problem);
    // The limit is counted only after every field is valid, so rejected forms do not use up the
    // address's attempts.
    if (!allow(res, "register-address:" + client_address(req), config_.login_limit_per_address, 15 * kMinute)) return;
    // After create_account, only the account it returns is used, not this local one.
    Account account{0, *email, first_name, hash_password(*password, cost_), random_salt(), false};
    auto created = store_.create_account(account, now_ms());
    // A nullopt from create_account is answered as 409, an address already in use.
    if (!created) return fail(res, 409, "An account with this email already exists");
    start_session(res, *created);
    send_verification(*created, requested_language(*body));
    log_line("account registered: " + std::to_string(created->id));
    answer(res, sign_in_json(*created));
  });

  server.post("/api/auth/verify-email", [this](const Request& req, Response& res) {
    auto body = object_body(req, res);
    if (!body) return;
    auto token = text_field(*body, "token", res);
    if (!token) return;
    // The limit is counted before the token is checked, so every guess counts, including malformed
    // ones.
    if (!allow(res, "verify-address:" + client_address(req), config_.login_limit_per_address, 15 * kMinute)) return;
    if (!is_token_shaped(*token) || !store_.verify_email(token_hash(*token), now_ms()))
      return fail(res, 400, "This verification link is invalid or has expired.");
    answer(res, {{"ok", true}, {"emailVerified", true}});
  });

  server.post("/api/auth/resend-verification", [this](const Request& req, Response& res) {
    auto account = require_sign_in(req, res);
    if (!account) return;
    if (account->email_verified) return fail(res, 400, "Your email address is already verified.");
    // Limited per account per hour with reset_limit_per_account. The body is optional, so its
    // language is read by optional_body_language.
    if (!allow(res, "resend-account:" + std::to_string(account->id), config_.reset_limit_per_account, kHour)) return;
    send_verification(*account, optional_body_language(req));
    answer(res, {{"ok", true}});
  });
}

// A reset link by mail, and the new password it sets.
void Service::route_password_reset(http::Server& server) {
  server.post("/api/auth/forgot-password", [this](const Request& req, Response& res) {
    auto body = object_body(req, res);
    if (!body) return;
    auto email_text = text_field(*body, "email", res);
    if (!email_text) return;
    auto email = normalize_email(*email_text);
    if (!email) return fail(res, 400, "Please enter a valid email address");
    if (!allow(res, reset_request_limits(config_, client_address(req), *email))) return;
    // The same answer, in the same time, whether or not the address has an account:
    // the lookup and the mail happen after it.
    bool queued = background_.post([this, email = *email, language = requested_language(*body)] {
      auto account = store_.account_by_email(email);
      if (!account) return;
      std::string token = random_token();
      store_.add_token(TokenKind::Reset, token_hash(token), account->id, now_ms() + kResetLifetime);
      mailer_.send(reset_mail(account->email, account->first_name, config_.public_origin, token, language));
    });
    // A false from post means the queue took no task, and the client gets 503 instead of the usual
    // answer.
    if (!queued) return fail(res, 503, "The service is busy. Please try again in a few minutes.");
    answer(res, {{"ok", true}, {"message", "If an account exists for this address, a reset link is on its way."}});
  });

  server.post("/api/auth/reset-password", [this](const Request& req, Response& res) {
    auto body = object_body(req, res);
    if (!body) return;
    auto token = text_field(*body, "token", res);
    if (!token) return;
    auto password = text_field(*body, "password", res);
    if (!password) return;
    if (auto problem = password_problem(*password); !problem.empty()) return fail(res, 400, problem);
    // The password rules are checked before the limit, so rejected passwords do not use up
    // attempts.
    if (!allow(res, "reset-address:" + client_address(req), config_.reset_limit_per_address, kHour)) return;
    std::optional<Account> account;
    // The password is hashed only for a token-shaped token. Otherwise the account stays empty and
    // the answer is the same 400.
    if (is_token_shaped(*token))
      account = store_.reset_password(token_hash(*token), hash_password(*password, cost_), now_ms());
    if (!account) return fail(res, 400, "This reset link is invalid or has expired.");
    start_session(res, *account);
    log_line("password reset: account " + std::to_string(account->id) + ", every other session ended");
    answer(res, sign_in_json(*account));
  });
}

// Messages from users to whoever runs the service.
void Service::route_feedback(http::Server& server) {
  // This route uses its own body limit of kMaxFeedbackBody instead of the default.
  server.post("/api/feedback", {.max_body = kMaxFeedbackBody}, [this](const Request& req, Response& res) {
    auto body = object_body(req, res);
    if (!body) return;
    auto message = text_field(*body, "message", res);
    if (!message) return;
    auto name = text_field(*body, "name", res, false);
    if (!name) return;
    auto email = text_field(*body, "email", res, false);
    if (!email) return;
    std::string text = trim(*message);
    if (text.empty()) return fail(res, 400, "Please write a message");
    // The message length is checked after trimming; the name and email lengths are checked before
    // trimming.
    if (text.size() > kMaxFeedbackLength) return fail(res, 400, "The message is too long (at most 20000 characters)");
    if (name->size() > kMaxNameLength) return fail(res, 400, "The name is too long (at most 100 characters)");
    if (email->size() > kMaxEmailLength) return fail(res, 400, "The email address is too long");
    // Shares reset_limit_per_address, per hour and keyed per address.
    if (!allow(res, "feedback-address:" + client_address(req), config_.reset_limit_per_address, kHour)) return;
    auto account = signed_in(req);
    // Anonymous feedback is accepted; the account id is attached only when a session exists.
    store_.add_feedback(account ? std::optional(account->id) : std::nullopt, text, trim(*name), trim(*email), now_ms());
    // Mail goes out only when feedback_to is set. The feedback is stored either way.
    if (!config_.feedback_to.empty()) mailer_.send(feedback_mail(config_.feedback_to, trim(*name), trim(*email), text));
    answer(res, {{"ok", true}});
  });
}

// The gate runs after the headers and before the body is read, so an upload without a session is
// refused before its megabytes arrive.
void Service::route_sync(http::Server& server) {
  // Only a signed-in account gets to send megabytes. Parsing a copy of megabytes
  // is the heaviest work here: it runs on the heavy pool.
  http::RouteOptions upload{
      .max_body = kMaxBodyBytes,
      .gate = [this](const Request& req, Response& res) { return require_sign_in(req, res).has_value(); },
      .heavy = true};
  server.post("/api/sync/upload", upload, [this](const Request& req, Response& res) {
    // The gate has already checked the session, but the handler needs the account itself, so it
    // looks it up again.
    auto account = require_sign_in(req, res);
    if (!account) return;
    UploadCheck upload;
    // The sealed form is tried first. Only when it does not apply is the body parsed as a JSON
    // object.
    if (auto sealed = check_sealed_upload(req.body)) {
      upload = std::move(*sealed);
    } else {
      auto body = object_body(req, res);
      if (!body) return;
      upload = check_upload(std::move(*body));
    }
    // A non-empty error from either check is answered as 400, and nothing is stored.
    if (!upload.error.empty()) return fail(res, 400, upload.error);
    int64_t now = now_ms();
    store_.put_copy(account->id, upload.copy, upload.share_data, now);
    answer(res, {{"ok", true}, {"updatedAt", iso_time(now)}});
  });

  server.get("/api/sync/download", [this](const Request& req, Response& res) {
    auto account = require_sign_in(req, res);
    if (!account) return;
    auto stored = store_.copy(account->id);
    if (!stored) return fail(res, 404, "No synced data found");
    answer_large(req, res, download_answer(stored->copy, stored->updated_at));
  });
}

void Service::route_share(http::Server& server) {
  // The URL carries share_token(secret_, nonce), while the store keeps its hash and the nonce, so
  // status can rebuild the same URL later.
  auto link_url = [this](const std::string& nonce) {
    return config_.public_origin + "/shared/" + share_token(secret_, nonce);
  };

  server.get("/api/share/status", [this, link_url](const Request& req, Response& res) {
    auto account = require_sign_in(req, res);
    if (!account) return;
    auto link = store_.share_link(account->id);
    // A link whose expiry equals the current time already counts as inactive.
    if (!link || link->expires_at <= now_ms()) return answer(res, {{"active", false}});
    answer(res, {{"active", true}, {"url", link_url(link->nonce)}, {"expiresAt", iso_time(link->expires_at)}});
  });

  server.post("/api/share/generate", [this, link_url](const Request& req, Response& res) {
    auto account = require_sign_in(req, res);
    if (!account) return;
    std::string nonce = random_token();
    // The lifetime is share_link_days times kDay milliseconds. put_share_link is given a fresh
    // nonce each time.
    int64_t expires_at = now_ms() + config_.share_link_days * kDay;
    store_.put_share_link(account->id, token_hash(share_token(secret_, nonce)), nonce, expires_at);
    answer(res, {{"active", true}, {"url", link_url(nonce)}, {"expiresAt", iso_time(expires_at)}});
  });

  server.del("/api/share/revoke", [this](const Request& req, Response& res) {
    auto account = require_sign_in(req, res);
    if (!account) return;
    store_.revoke_share_link(account->id);
    answer(res, {{"ok", true}, {"active", false}});
  });

  // [^/]* also matches an empty token; is_token_shaped refuses it with 404.
  server.get(R"(/api/share/view/([^/]*))", {.label = "/api/share/view/{token}"},
             [this](const Request& req, Response& res) {
               std::string token = req.matches[1];
               if (!is_token_shaped(token)) return fail(res, 404, kInvalidShare);
               auto link = store_.share_link_by_token(token_hash(token));
               if (!link) return fail(res, 404, kInvalidShare);
               // An expired link gets 410, which keeps it distinct from the 404 for an unknown
               // one.
               if (link->expires_at <= now_ms())
                 return fail(res, 410, "This share link has expired. Please ask for a fresh link.");
               SharedCopy shared = store_.shared_copy(link->account_id);
               json out = {{"shareData", shared.share_data}};
               // An updated_at of 0 leaves updatedAt out of the answer.
               if (shared.updated_at) out["updatedAt"] = iso_time(shared.updated_at);
               answer_large(req, res, out.dump());
             });
}

void Service::route_files(http::Server& server) {
  // Text files go brotli-compressed to clients that take it, from a copy made once per file version.
  auto send_file = [this](const Request& req, Response& res, const std::string& path, const std::string& url_path) {
    // The version is read before the data, so a file replaced meanwhile is compressed again next time.
    struct stat info {};
    // The version is the mtime in nanoseconds plus the size. For mtime 100 s and 5 ns with 2000
    // bytes, that is 100000002005. A failed stat gives -1.
    int64_t version = ::stat(path.c_str(), &info) == 0
                          ? static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec + info.st_size
                          : -1;
    std::ifstream in(path, std::ios::binary);
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Reaching end of file is normal; any other read failure answers 500.
    if (!in.good() && !in.eof()) return fail(res, 500, "The file could not be read");
    // The rewritten url_path is checked, not the file path. Paths under /assets/ get long
    // immutable caching; everything else is revalidated.
    bool hashed = url_path.rfind("/assets/", 0) == 0;
    res.set_header("Cache-Control", hashed ? "public, max-age=31536000, immutable" : "no-cache");
    std::string type = content_type(path);
    if (compressible(type) && data.size() >= kCompressFrom) {
      res.set_header("Vary", "Accept-Encoding");
      if (takes_brotli(req)) {
        // A nullptr means brotli did not make the file smaller, so the plain data is sent.
        if (auto packed = compressed_.get(path, version, data)) {
          res.set_header("Content-Encoding", "br");
          data = *packed;
        }
      }
    }
    res.set_content(std::move(data), type);
  };

  server.get(R"(/updates/(.*))", {.label = "/updates/{file}"}, [this, send_file](const Request& req, Response& res) {
    // A "/" is put in front of the captured rest before resolve_static checks it against
    // releases_dir.
    StaticFile file = resolve_static(config_.releases_dir, "/" + std::string(req.matches[1]));
    if (file.check == PathCheck::Invalid) return fail(res, 400, "Invalid path");
    if (file.check == PathCheck::Missing) return fail(res, 404, "No update is published here");
    send_file(req, res, file.path, req.path);
  });

  // Registered before the catch-all, so an unknown /api/ path gets a JSON 404 instead of a file
  // lookup.
  server.get(R"(/api/.*)", {.label = "/api/{unknown}"},
             [](const Request&, Response& res) { fail(res, 404, "Unknown API path"); });

  server.get(R"(/.*)", {.label = "/{file}"}, [this, send_file](const Request& req, Response& res) {
    std::string url_path = req.path;
    // "/" serves index.html, and every /shared/... address serves shared.html.
    if (url_path == "/") url_path = "/index.html";
    if (url_path.rfind("/shared/", 0) == 0) url_path = "/shared.html";
    StaticFile file = resolve_static(config_.web_dir, url_path);
    if (file.check == PathCheck::Invalid) return fail(res, 400, "Invalid path");
    if (file.check == PathCheck::Missing) return fail(res, 404, "Not found");
    send_file(req, res, file.path, url_path);
  });
}

}  // namespace tessary
