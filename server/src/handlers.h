// The HTTP side: parses each request, applies the rules, answers JSON.
#pragma once
#include <httplib.h>

#include <string>

#include "config.h"
#include "mail.h"
#include "rules.h"
#include "store.h"

namespace tessary {

class Service {
 public:
  Service(const Config& config, Store& store, Mailer& mailer, std::string secret);
  // Installs every route, the error and exception handlers, limits and the access log.
  void install(httplib::Server& server);

 private:
  void routeAccounts(httplib::Server& server);
  void routeSync(httplib::Server& server);
  void routeShare(httplib::Server& server);
  void routeFiles(httplib::Server& server);

  std::optional<Account> signedIn(const httplib::Request& req);
  std::optional<Account> requireSignIn(const httplib::Request& req, httplib::Response& res);
  void startSession(httplib::Response& res, const Account& account);
  std::string clientAddress(const httplib::Request& req) const;
  bool allow(httplib::Response& res, const std::string& key, int limit, int64_t window);
  void sendVerification(const Account& account);

  Config config_;
  Store& store_;
  Mailer& mailer_;
  std::string secret_;
  PasswordCost cost_;
  RateLimiter limiter_;
};

}  // namespace tessary
