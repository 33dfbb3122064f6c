// The HTTP side: parses each request, applies the rules, answers JSON.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "background.h"
#include "config.h"
#include "http.h"
#include "rate_limits.h"
#include "mail.h"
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
  static http::Options httpOptions(const Config& config);
  // Installs every route, the error and exception handlers, limits and the access log.
  void install(http::Server& server);

 private:
  void routeSession(http::Server& server);
  void routeProfile(http::Server& server);
  void routeRegistration(http::Server& server);
  void routePasswordReset(http::Server& server);
  void routeFeedback(http::Server& server);
  void routeSync(http::Server& server);
  void routeShare(http::Server& server);
  void routeFiles(http::Server& server);
  void routeOperations(http::Server& server);

  std::optional<Account> signedIn(const http::Request& req);
  std::optional<Account> requireSignIn(const http::Request& req, http::Response& res);
  void startSession(http::Response& res, const Account& account);
  std::string clientAddress(const http::Request& req) const;
  bool allow(http::Response& res, const std::string& key, int limit, int64_t window);
  // Counts one attempt against each limit; answers 429 when any is over.
  bool allow(http::Response& res, const std::vector<RateLimit>& limits, LimitCheck* check = nullptr);
  void sendVerification(const Account& account);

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
