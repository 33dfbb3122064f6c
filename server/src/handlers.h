// The HTTP side: parses each request, applies the rules, answers JSON.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "background.h"
#include "config.h"
#include "http.h"
#include "mail.h"
#include "rate_limits.h"
#include "rules.h"
#include "store.h"

namespace tessary {

// Brotli copies of static text files, one per file and version: a front-end
// bundle of a megabyte takes a good part of a second at the quality used.
class CompressedFiles {
 public:
  // nullptr when compressing does not make the file smaller.
  std::shared_ptr<const std::string> get(const std::string& path, int64_t version, const std::string& data);

 private:
  std::mutex mutex_;
  std::map<std::string, std::pair<int64_t, std::shared_ptr<const std::string>>> cache_;
};

class Service {
 public:
  Service(const Config& config, Store& store, Mailer& mailer, std::string secret);
  static http::Options http_options(const Config& config);
  // Installs every route, the error and exception handlers, limits and the access log.
  void install(http::Server& server);

 private:
  void route_session(http::Server& server);
  void route_profile(http::Server& server);
  void route_registration(http::Server& server);
  void route_password_reset(http::Server& server);
  void route_feedback(http::Server& server);
  void route_sync(http::Server& server);
  void route_share(http::Server& server);
  void route_files(http::Server& server);
  void route_operations(http::Server& server);

  std::optional<Account> signed_in(const http::Request& req);
  std::optional<Account> require_sign_in(const http::Request& req, http::Response& res);
  void start_session(http::Response& res, const Account& account);
  std::string client_address(const http::Request& req) const;
  bool allow(http::Response& res, const std::string& key, int limit, int64_t window);
  // Counts one attempt against each limit; answers 429 when any is over.
  bool allow(http::Response& res, const std::vector<RateLimit>& limits, LimitCheck* check = nullptr);
  // The mail in LANGUAGE, one mail_language() gave.
  void send_verification(const Account& account, const std::string& language);

  Config config_;
  Store& store_;
  Mailer& mailer_;
  std::string secret_;
  PasswordCost cost_;
  RateLimits limits_;
  CompressedFiles compressed_;
  Background background_;  // last: its tasks use the members above
};

}  // namespace tessary
