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
  std::vector<std::string> keys;
  {
    std::lock_guard lock(mutex_);
    for (const RateLimit& limit : limits) {
      keys.push_back(counterKey(limit.key));
      auto it = blockedUntil_.find(keys.back());
      if (it != blockedUntil_.end() && it->second > now) {
        check.allowed = false;
        check.retryAfterSeconds = std::max(check.retryAfterSeconds, (it->second - now + 999) / 1000);
      }
    }
  }
  if (!check.allowed) return check;
  for (size_t i = 0; i < limits.size(); ++i) {
    RateCount count = store_.countHit(keys[i], limits[i].window, now);
    check.counted.emplace_back(keys[i], count.windowEnd);
    if (count.hits > limits[i].limit) {
      check.allowed = false;
      check.retryAfterSeconds = std::max(check.retryAfterSeconds, (count.windowEnd - now + 999) / 1000);
      std::lock_guard lock(mutex_);
      if (blockedUntil_.size() >= 100000) std::erase_if(blockedUntil_, [&](const auto& e) { return e.second <= now; });
      blockedUntil_[keys[i]] = count.windowEnd;
    }
  }
  return check;
}

void RateLimits::giveBack(const LimitCheck& check) {
  for (const auto& [key, windowEnd] : check.counted) store_.takeBackHit(key, windowEnd);
}

}  // namespace tessary
