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

void answer(Response& res, const json& body, int status = 200) {
  res.status = status;
  res.set_content(body.dump(), kJsonType);
}

constexpr size_t kCompressFrom = 1024;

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

bool takesBrotli(const Request& req) { return acceptsEncoding(req.get_header_value("Accept-Encoding"), "br"); }

// A JSON answer that may be large (a stored copy): brotli at its fastest
// setting for clients that take it. Sealed copies shrink by about a quarter.
void answerLarge(const Request& req, Response& res, std::string text) {
  res.set_header("Vary", "Accept-Encoding");
  if (text.size() >= kCompressFrom && takesBrotli(req)) {
    if (auto out = brotli(text, 1)) {
      res.set_header("Content-Encoding", "br");
      text = std::move(*out);
    }
  }
  res.set_content(std::move(text), kJsonType);
}

bool compressible(std::string_view type) {
  for (std::string_view kind : {"text/", "json", "javascript", "svg"})
    if (type.find(kind) != std::string_view::npos) return true;
  return false;
}

void fail(Response& res, int status, const std::string& message) { answer(res, {{"error", message}}, status); }

// The body as a JSON object, or nullopt after answering 400.
std::optional<json> objectBody(const Request& req, Response& res) {
  bool tooDeep = false;
  json body = json::parse(
      req.body,
      [&](int depth, json::parse_event_t, json&) {
        if (depth > kMaxJsonDepth) tooDeep = true;
        return !tooDeep;
      },
      false);
  if (tooDeep) {
    fail(res, 400, "The request is nested too deeply");
    return std::nullopt;
  }
  if (body.is_discarded()) {
    fail(res, 400, "The request is not valid JSON");
    return std::nullopt;
  }
  if (!body.is_object()) {
    fail(res, 400, "The request must be a JSON object");
    return std::nullopt;
  }
  return body;
}

// A text field: nullopt after answering 400 when it is missing (and required) or not text.
std::optional<std::string> textField(const json& body, const char* key, Response& res, bool required = true) {
  auto it = body.find(key);
  if (it == body.end() || it->is_null()) {
    if (!required) return std::string();
    fail(res, 400, std::string("Missing ") + key);
    return std::nullopt;
  }
  if (!it->is_string()) {
    fail(res, 400, std::string(key) + " must be text");
    return std::nullopt;
  }
  return it->get<std::string>();
}

json accountJson(const Account& a) {
  return {{"id", std::to_string(a.id)}, {"email", a.email}, {"firstName", a.firstName}, {"emailVerified", a.emailVerified}};
}

json signInJson(const Account& a) {
  json out = accountJson(a);
  out["encryptionSalt"] = a.encryptionSalt;
  return out;
}

const char* kInvalidShare = "This share link is invalid or has been revoked.";

std::string defaultError(int status) {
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

std::shared_ptr<const std::string> CompressedFiles::get(const std::string& path, int64_t version,
                                                        const std::string& data) {
  {
    std::lock_guard lock(mutex_);
    auto it = cache_.find(path);
    if (it != cache_.end() && it->second.first == version) return it->second.second;
  }
  auto out = brotli(data, 9);
  std::shared_ptr<const std::string> made;
  if (out && out->size() < data.size()) made = std::make_shared<const std::string>(std::move(*out));
  std::lock_guard lock(mutex_);
  cache_[path] = {version, made};
  return made;
}

void Background::run() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return stopping_ || !tasks_.empty(); });
      if (tasks_.empty()) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    try {
      task();
    } catch (const std::exception& e) {
      logEvent({{"level", "error"}, {"msg", "a background task failed"}, {"error", e.what()}});
    }
  }
}

Service::Service(const Config& config, Store& store, Mailer& mailer, std::string secret)
    : config_(config),
      store_(store),
      mailer_(mailer),
      secret_(std::move(secret)),
      cost_{config.argon2OpsLimit, static_cast<size_t>(config.argon2MemLimitKib) * 1024},
      limits_(store, secret_) {}

std::string Service::clientAddress(const Request& req) const {
  std::string forwarded;  // every X-Forwarded-For header, in order, as one list
  auto [first, last] = req.headers.equal_range("X-Forwarded-For");
  for (auto it = first; it != last; ++it) forwarded += (it == first ? "" : ",") + it->second;
  return tessary::clientAddress(req.remote_addr, forwarded, config_.trustProxy, config_.trustedProxies);
}

bool Service::allow(Response& res, const std::string& key, int limit, int64_t window) {
  return allow(res, std::vector<RateLimit>{{key, limit, window}});
}

bool Service::allow(Response& res, const std::vector<RateLimit>& limits, LimitCheck* check) {
  LimitCheck taken = limits_.take(limits, nowMs());
  if (check) *check = taken;
  if (taken.allowed) return true;
  res.set_header("Retry-After", std::to_string(taken.retryAfterSeconds));
  fail(res, 429, "Too many attempts. Please wait a while and try again.");
  return false;
}

std::optional<Account> Service::signedIn(const Request& req) {
  std::string token = cookieToken(req.get_header_value("Cookie"));
  if (!isTokenShaped(token)) return std::nullopt;
  return store_.sessionAccount(tokenHash(token), nowMs());
}

std::optional<Account> Service::requireSignIn(const Request& req, Response& res) {
  auto account = signedIn(req);
  if (!account) fail(res, 401, "You are not signed in");
  return account;
}

void Service::startSession(Response& res, const Account& account) {
  std::string token = randomToken();
  store_.addSession(tokenHash(token), account.id, nowMs() + kSessionLifetime);
  res.set_header("Set-Cookie", sessionCookie(token));
}

void Service::sendVerification(const Account& account) {
  std::string token = randomToken();
  store_.addToken(TokenKind::Verify, tokenHash(token), account.id, nowMs() + kVerifyLifetime);
  mailer_.send(verificationMail(account.email, account.firstName, config_.publicOrigin, token));
}

http::Options Service::httpOptions(const Config& config) {
  http::Options o;
  o.address = config.listenAddress;
  o.port = config.listenPort;
  o.tlsCert = config.tlsCert;
  o.tlsKey = config.tlsKey;
  o.workers = config.threads;
  o.heavyWorkers = static_cast<int>(std::max(2u, std::thread::hardware_concurrency()));
  o.deadline = std::chrono::seconds(config.readTimeoutSeconds);
  return o;
}

void Service::install(http::Server& server) {
  http::Headers common{{"X-Content-Type-Options", "nosniff"}, {"Referrer-Policy", "no-referrer"}, {"X-Frame-Options", "DENY"}};
  if (server.tls()) common.emplace("Strict-Transport-Security", "max-age=31536000");
  server.setDefaultHeaders(std::move(common));
  server.setPostRouting([](const Request& req, Response& res) {
    if (req.path.rfind("/api/", 0) == 0) res.set_header("Cache-Control", "no-store");
  });
  server.setErrorHandler([](const Request&, Response& res) {
    if (res.body.empty()) fail(res, res.status, defaultError(res.status));
  });
  server.setExceptionHandler([](const Request& req, Response& res, std::exception_ptr ep) {
    std::string what = "unknown";
    try {
      std::rethrow_exception(ep);
    } catch (const std::exception& e) {
      what = e.what();
    } catch (...) {
    }
    logEvent({{"id", req.id}, {"level", "error"}, {"method", req.method}, {"path", redactPath(req.path)}, {"error", what}});
    fail(res, 500, "The service had a problem. Please try again later.");
  });
  server.setLogger([](const Request& req, const Response& res, std::string_view route, double seconds) {
    logEvent({{"id", req.id},
              {"method", req.method},
              {"route", route},
              {"status", res.status},
              {"ms", std::round(seconds * 10000) / 10}});
  });

  routeSession(server);
  routeProfile(server);
  routeRegistration(server);
  routePasswordReset(server);
  routeFeedback(server);
  routeSync(server);
  routeShare(server);
  routeOperations(server);
  routeFiles(server);
}

void Service::routeOperations(http::Server& server) {
  server.Get("/healthz", [this](const Request&, Response& res) {
    try {
      store_.schemaVersion();
      answer(res, {{"ok", true}});
    } catch (const std::exception& e) {
      logEvent({{"level", "error"}, {"msg", "health check: the database does not answer"}, {"error", e.what()}});
      fail(res, 503, "The database does not answer");
    }
  });
  server.Get("/metrics", [&server](const Request&, Response& res) {
    res.set_header("Cache-Control", "no-store");
    res.set_content(server.metrics().text(), "text/plain; version=0.0.4; charset=utf-8");
  });
}

// Signing in and out, and the signed-in account.
void Service::routeSession(http::Server& server) {
  server.Get("/api/auth/me", [this](const Request& req, Response& res) {
    if (auto account = requireSignIn(req, res)) answer(res, accountJson(*account));
  });

  server.Post("/api/auth/login", [this](const Request& req, Response& res) {
    auto body = objectBody(req, res);
    if (!body) return;
    auto emailText = textField(*body, "email", res);
    if (!emailText) return;
    auto password = textField(*body, "password", res);
    if (!password) return;
    auto email = normalizeEmail(*emailText);
    if (!email) return fail(res, 400, "Please enter a valid email address");
    LimitCheck attempt;
    if (!allow(res, signInLimits(config_, clientAddress(req), *email), &attempt)) return;
    auto account = store_.accountByEmail(*email);
    if (!account) {
      verifyDummyPassword(*password, cost_);
      return fail(res, 401, "Incorrect email or password");
    }
    if (!verifyPassword(account->passwordHash, *password)) return fail(res, 401, "Incorrect email or password");
    limits_.giveBack(attempt);  // only failures count
    startSession(res, *account);
    answer(res, signInJson(*account));
  });

  server.Post("/api/auth/logout", [this](const Request& req, Response& res) {
    std::string token = cookieToken(req.get_header_value("Cookie"));
    if (isTokenShaped(token)) store_.deleteSession(tokenHash(token));
    res.set_header("Set-Cookie", clearedSessionCookie());
    answer(res, {{"ok", true}});
  });
}

// Changing and deleting the signed-in account.
void Service::routeProfile(http::Server& server) {
  server.Put("/api/auth/me", [this](const Request& req, Response& res) {
    auto account = requireSignIn(req, res);
    if (!account) return;
    auto body = objectBody(req, res);
    if (!body) return;
    auto name = textField(*body, "firstName", res);
    if (!name) return;
    std::string firstName = trim(*name);
    if (auto problem = nameProblem(firstName); !problem.empty()) return fail(res, 400, problem);
    store_.setFirstName(account->id, firstName);
    answer(res, {{"ok", true}, {"firstName", firstName}});
  });

  server.Delete("/api/auth/me", [this](const Request& req, Response& res) {
    auto account = requireSignIn(req, res);
    if (!account) return;
    auto body = objectBody(req, res);
    if (!body) return;
    auto password = textField(*body, "password", res);
    if (!password) return;
    if (!allow(res, "delete-account:" + std::to_string(account->id), config_.loginLimitPerAccount, 15 * kMinute)) return;
    if (!verifyPassword(account->passwordHash, *password)) return fail(res, 403, "Incorrect password");
    store_.deleteAccount(account->id);
    res.set_header("Set-Cookie", clearedSessionCookie());
    logLine("account deleted: " + std::to_string(account->id));
    answer(res, {{"ok", true}});
  });
}

// New accounts and the proof of their email address.
void Service::routeRegistration(http::Server& server) {
  server.Post("/api/auth/register", [this](const Request& req, Response& res) {
    auto body = objectBody(req, res);
    if (!body) return;
    auto name = textField(*body, "firstName", res, false);
    if (!name) return;
    auto emailText = textField(*body, "email", res);
    if (!emailText) return;
    auto password = textField(*body, "password", res);
    if (!password) return;
    std::string firstName = trim(*name);
    if (auto problem = nameProblem(firstName); !problem.empty()) return fail(res, 400, problem);
    auto email = normalizeEmail(*emailText);
    if (!email) return fail(res, 400, "Please enter a valid email address");
    if (auto problem = passwordProblem(*password); !problem.empty()) return fail(res, 400, problem);
    if (!allow(res, "register-address:" + clientAddress(req), config_.loginLimitPerAddress, 15 * kMinute)) return;
    Account account{0, *email, firstName, hashPassword(*password, cost_), randomSalt(), false};
    auto created = store_.createAccount(account, nowMs());
    if (!created) return fail(res, 409, "An account with this email already exists");
    startSession(res, *created);
    sendVerification(*created);
    logLine("account registered: " + std::to_string(created->id));
    answer(res, signInJson(*created));
  });

  server.Post("/api/auth/verify-email", [this](const Request& req, Response& res) {
    auto body = objectBody(req, res);
    if (!body) return;
    auto token = textField(*body, "token", res);
    if (!token) return;
    if (!allow(res, "verify-address:" + clientAddress(req), config_.loginLimitPerAddress, 15 * kMinute)) return;
    if (!isTokenShaped(*token) || !store_.verifyEmail(tokenHash(*token), nowMs()))
      return fail(res, 400, "This verification link is invalid or has expired.");
    answer(res, {{"ok", true}, {"emailVerified", true}});
  });

  server.Post("/api/auth/resend-verification", [this](const Request& req, Response& res) {
    auto account = requireSignIn(req, res);
    if (!account) return;
    if (account->emailVerified) return fail(res, 400, "Your email address is already verified.");
    if (!allow(res, "resend-account:" + std::to_string(account->id), config_.resetLimitPerAccount, kHour)) return;
    sendVerification(*account);
    answer(res, {{"ok", true}});
  });
}

// A reset link by mail, and the new password it sets.
void Service::routePasswordReset(http::Server& server) {
  server.Post("/api/auth/forgot-password", [this](const Request& req, Response& res) {
    auto body = objectBody(req, res);
    if (!body) return;
    auto emailText = textField(*body, "email", res);
    if (!emailText) return;
    auto email = normalizeEmail(*emailText);
    if (!email) return fail(res, 400, "Please enter a valid email address");
    if (!allow(res, resetRequestLimits(config_, clientAddress(req), *email))) return;
    // The same answer, in the same time, whether or not the address has an account:
    // the lookup and the mail happen after it.
    bool queued = background_.post([this, email = *email] {
      auto account = store_.accountByEmail(email);
      if (!account) return;
      std::string token = randomToken();
      store_.addToken(TokenKind::Reset, tokenHash(token), account->id, nowMs() + kResetLifetime);
      mailer_.send(resetMail(account->email, account->firstName, config_.publicOrigin, token));
    });
    if (!queued) return fail(res, 503, "The service is busy. Please try again in a few minutes.");
    answer(res, {{"ok", true}, {"message", "If an account exists for this address, a reset link is on its way."}});
  });

  server.Post("/api/auth/reset-password", [this](const Request& req, Response& res) {
    auto body = objectBody(req, res);
    if (!body) return;
    auto token = textField(*body, "token", res);
    if (!token) return;
    auto password = textField(*body, "password", res);
    if (!password) return;
    if (auto problem = passwordProblem(*password); !problem.empty()) return fail(res, 400, problem);
    if (!allow(res, "reset-address:" + clientAddress(req), config_.resetLimitPerAddress, kHour)) return;
    std::optional<Account> account;
    if (isTokenShaped(*token)) account = store_.resetPassword(tokenHash(*token), hashPassword(*password, cost_), nowMs());
    if (!account) return fail(res, 400, "This reset link is invalid or has expired.");
    startSession(res, *account);
    logLine("password reset: account " + std::to_string(account->id) + ", every other session ended");
    answer(res, signInJson(*account));
  });
}

// Messages from users to whoever runs the service.
void Service::routeFeedback(http::Server& server) {
  server.Post("/api/feedback", {.maxBody = kMaxFeedbackBody}, [this](const Request& req, Response& res) {
    auto body = objectBody(req, res);
    if (!body) return;
    auto message = textField(*body, "message", res);
    if (!message) return;
    auto name = textField(*body, "name", res, false);
    if (!name) return;
    auto email = textField(*body, "email", res, false);
    if (!email) return;
    std::string text = trim(*message);
    if (text.empty()) return fail(res, 400, "Please write a message");
    if (text.size() > kMaxFeedbackLength) return fail(res, 400, "The message is too long (at most 20000 characters)");
    if (name->size() > kMaxNameLength) return fail(res, 400, "The name is too long (at most 100 characters)");
    if (email->size() > kMaxEmailLength) return fail(res, 400, "The email address is too long");
    if (!allow(res, "feedback-address:" + clientAddress(req), config_.resetLimitPerAddress, kHour)) return;
    auto account = signedIn(req);
    store_.addFeedback(account ? std::optional(account->id) : std::nullopt, text, trim(*name), trim(*email), nowMs());
    if (!config_.feedbackTo.empty()) mailer_.send(feedbackMail(config_.feedbackTo, trim(*name), trim(*email), text));
    answer(res, {{"ok", true}});
  });
}

void Service::routeSync(http::Server& server) {
  // Only a signed-in account gets to send megabytes. Parsing a copy of megabytes
  // is the heaviest work here: it runs on the heavy pool.
  http::RouteOptions upload{.maxBody = kMaxBodyBytes,
                            .gate = [this](const Request& req, Response& res) { return requireSignIn(req, res).has_value(); },
                            .heavy = true};
  server.Post("/api/sync/upload", upload, [this](const Request& req, Response& res) {
    auto account = requireSignIn(req, res);
    if (!account) return;
    UploadCheck upload;
    if (auto sealed = checkSealedUpload(req.body)) {
      upload = std::move(*sealed);
    } else {
      auto body = objectBody(req, res);
      if (!body) return;
      upload = checkUpload(std::move(*body));
    }
    if (!upload.error.empty()) return fail(res, 400, upload.error);
    int64_t now = nowMs();
    store_.putCopy(account->id, upload.copy, upload.shareData, now);
    answer(res, {{"ok", true}, {"updatedAt", isoTime(now)}});
  });

  server.Get("/api/sync/download", [this](const Request& req, Response& res) {
    auto account = requireSignIn(req, res);
    if (!account) return;
    auto stored = store_.copy(account->id);
    if (!stored) return fail(res, 404, "No synced data found");
    answerLarge(req, res, downloadAnswer(stored->copy, stored->updatedAt));
  });
}

void Service::routeShare(http::Server& server) {
  auto linkUrl = [this](const std::string& nonce) {
    return config_.publicOrigin + "/shared/" + shareToken(secret_, nonce);
  };

  server.Get("/api/share/status", [this, linkUrl](const Request& req, Response& res) {
    auto account = requireSignIn(req, res);
    if (!account) return;
    auto link = store_.shareLink(account->id);
    if (!link || link->expiresAt <= nowMs()) return answer(res, {{"active", false}});
    answer(res, {{"active", true}, {"url", linkUrl(link->nonce)}, {"expiresAt", isoTime(link->expiresAt)}});
  });

  server.Post("/api/share/generate", [this, linkUrl](const Request& req, Response& res) {
    auto account = requireSignIn(req, res);
    if (!account) return;
    std::string nonce = randomToken();
    int64_t expiresAt = nowMs() + config_.shareLinkDays * kDay;
    store_.putShareLink(account->id, tokenHash(shareToken(secret_, nonce)), nonce, expiresAt);
    answer(res, {{"active", true}, {"url", linkUrl(nonce)}, {"expiresAt", isoTime(expiresAt)}});
  });

  server.Delete("/api/share/revoke", [this](const Request& req, Response& res) {
    auto account = requireSignIn(req, res);
    if (!account) return;
    store_.revokeShareLink(account->id);
    answer(res, {{"ok", true}, {"active", false}});
  });

  server.Get(R"(/api/share/view/([^/]*))", {.label = "/api/share/view/{token}"}, [this](const Request& req, Response& res) {
    std::string token = req.matches[1];
    if (!isTokenShaped(token)) return fail(res, 404, kInvalidShare);
    auto link = store_.shareLinkByToken(tokenHash(token));
    if (!link) return fail(res, 404, kInvalidShare);
    if (link->expiresAt <= nowMs()) return fail(res, 410, "This share link has expired. Please ask for a fresh link.");
    SharedCopy shared = store_.sharedCopy(link->accountId);
    json out = {{"shareData", shared.shareData}};
    if (shared.updatedAt) out["updatedAt"] = isoTime(shared.updatedAt);
    answerLarge(req, res, out.dump());
  });
}

void Service::routeFiles(http::Server& server) {
  // Text files go brotli-compressed to clients that take it, from a copy made once per file version.
  auto sendFile = [this](const Request& req, Response& res, const std::string& path, const std::string& urlPath) {
    // The version is read before the data, so a file replaced meanwhile is compressed again next time.
    struct stat info{};
    int64_t version = ::stat(path.c_str(), &info) == 0
                          ? static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec + info.st_size
                          : -1;
    std::ifstream in(path, std::ios::binary);
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof()) return fail(res, 500, "The file could not be read");
    bool hashed = urlPath.rfind("/assets/", 0) == 0;
    res.set_header("Cache-Control", hashed ? "public, max-age=31536000, immutable" : "no-cache");
    std::string type = contentType(path);
    if (compressible(type) && data.size() >= kCompressFrom) {
      res.set_header("Vary", "Accept-Encoding");
      if (takesBrotli(req)) {
        if (auto packed = compressed_.get(path, version, data)) {
          res.set_header("Content-Encoding", "br");
          data = *packed;
        }
      }
    }
    res.set_content(std::move(data), type);
  };

  server.Get(R"(/updates/(.*))", {.label = "/updates/{file}"}, [this, sendFile](const Request& req, Response& res) {
    StaticFile file = resolveStatic(config_.releasesDir, "/" + std::string(req.matches[1]));
    if (file.check == PathCheck::Invalid) return fail(res, 400, "Invalid path");
    if (file.check == PathCheck::Missing) return fail(res, 404, "No update is published here");
    sendFile(req, res, file.path, req.path);
  });

  server.Get(R"(/api/.*)", {.label = "/api/{unknown}"}, [](const Request&, Response& res) { fail(res, 404, "Unknown API path"); });

  server.Get(R"(/.*)", {.label = "/{file}"}, [this, sendFile](const Request& req, Response& res) {
    std::string urlPath = req.path;
    if (urlPath == "/") urlPath = "/index.html";
    if (urlPath.rfind("/shared/", 0) == 0) urlPath = "/shared.html";
    StaticFile file = resolveStatic(config_.webDir, urlPath);
    if (file.check == PathCheck::Invalid) return fail(res, 400, "Invalid path");
    if (file.check == PathCheck::Missing) return fail(res, 404, "Not found");
    sendFile(req, res, file.path, urlPath);
  });
}

}  // namespace tessary
