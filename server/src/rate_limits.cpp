#include "rate_limits.h"

#include <algorithm>

#include "rules.h"

namespace tessary {

std::vector<RateLimit> signInLimits(const Config& config, const std::string& address, const std::string& email) {
  return {{"signin-address:" + address, config.loginLimitPerAddress, 15 * kMinute},
          {"signin-account-address:" + email + "\n" + address, config.loginLimitPerAccount, 15 * kMinute}};
}

std::vector<RateLimit> resetRequestLimits(const Config& config, const std::string& address, const std::string& email) {
  return {{"reset-address:" + address, config.resetLimitPerAddress, kHour},
          {"reset-account-address:" + email + "\n" + address, config.resetLimitPerAccount, kHour}};
}

LimitCheck RateLimits::take(const std::vector<RateLimit>& limits, int64_t now) {
  LimitCheck check;
  for (const RateLimit& limit : limits) {
    std::string key = tokenHash(limit.key);
    RateCount count = store_.countHit(key, limit.window, now);
    check.counted.emplace_back(key, count.windowEnd);
    if (count.hits > limit.limit) {
      check.allowed = false;
      check.retryAfterSeconds = std::max(check.retryAfterSeconds, (count.windowEnd - now + 999) / 1000);
    }
  }
  return check;
}

void RateLimits::giveBack(const LimitCheck& check) {
  for (const auto& [key, windowEnd] : check.counted) store_.takeBackHit(key, windowEnd);
}

}  // namespace tessary
