// Rate limits counted in the database, so that every process on one database
// enforces one count. Counter keys are hashed under the service secret: the
// table holds no addresses, and a copy of it alone cannot test guesses.
#pragma once
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "config.h"
#include "store.h"

namespace tessary {

struct RateLimit {
  std::string key;  // e.g. "signin-address:" + address
  int limit;
  int64_t window;  // ms
};

struct LimitCheck {
  bool allowed = true;
  int64_t retry_after_seconds = 0;  // when not allowed: until the fullest counter's window ends
  std::vector<std::pair<std::string, int64_t>> counted;  // hashed key, window end
};

// Sign-in failures count per account and address together, and per address,
// so that guesses from one address never lock the owner out from another.
std::vector<RateLimit> sign_in_limits(const Config& config, const std::string& address, const std::string& email);
// Reset requests likewise: never per account alone, so nobody else's requests
// can use up her own.
std::vector<RateLimit> reset_request_limits(const Config& config, const std::string& address, const std::string& email);

class RateLimits {
 public:
  RateLimits(Store& store, std::string secret) : store_(store), secret_(std::move(secret)) {}
  // Counts one attempt against every limit; allowed when each is within its limit.
  LimitCheck take(const std::vector<RateLimit>& limits, int64_t now);
  // Takes the attempts of a check back: a sign-in that succeeded is no failure.
  void give_back(const LimitCheck& check);

 private:
  std::string counter_key(const std::string& key) const;
  Store& store_;
  std::string secret_;
  // Counters this process saw over their limit, until their window ends: a
  // flood of refused attempts costs no database writes. Counts only grow
  // within a window, so this never allows what the database would refuse.
  std::mutex mutex_;
  std::map<std::string, int64_t> blocked_until_;
};

}  // namespace tessary
