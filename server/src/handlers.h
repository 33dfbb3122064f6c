// The HTTP side: parses each request, applies the rules, answers JSON.
#pragma once
#include <httplib.h>

#include <algorithm>
#include <semaphore>
#include <string>
#include <thread>

#include "config.h"
#include "rate_limits.h"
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
  // Counts one attempt against each limit; answers 429 when any is over.
  bool allow(httplib::Response& res, const std::vector<RateLimit>& limits, LimitCheck* check = nullptr);
  void sendVerification(const Account& account);

  Config config_;
  Store& store_;
  Mailer& mailer_;
  std::string secret_;
  PasswordCost cost_;
  RateLimits limits_;
  std::counting_semaphore<> heavy_{std::max(2u, std::thread::hardware_concurrency())};
  struct HeavyWork {
    explicit HeavyWork(std::counting_semaphore<>& s) : s_(s) { s_.acquire(); }
    ~HeavyWork() { s_.release(); }
    std::counting_semaphore<>& s_;
  };
};

}  // namespace tessary
