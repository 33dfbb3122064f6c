#include "rate_limits.h"

#include <sodium.h>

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

std::string RateLimits::counterKey(const std::string& key) const {
  unsigned char out[32];
  crypto_generichash(out, sizeof out, reinterpret_cast<const unsigned char*>(key.data()), key.size(),
                     reinterpret_cast<const unsigned char*>(secret_.data()), secret_.size());
  char hex[sizeof out * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, out, sizeof out);
  return hex;
}

LimitCheck RateLimits::take(const std::vector<RateLimit>& limits, int64_t now) {
  LimitCheck check;
  for (const RateLimit& limit : limits) {
    std::string key = counterKey(limit.key);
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
