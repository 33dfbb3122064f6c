/*
 * Builds the limit lists for sign-in and reset requests and enforces them. take first checks an
 * in-memory map of counters already known to be over their limit, and only when none is blocked
 * does it count one hit per limit in the store. Counters are named by a keyed hash of the limit's
 * key. That one hashed key is used for the blocked map, for the store and for the later give_back.
 */
#include "rate_limits.h"

#include <sodium.h>

#include <algorithm>

#include "rules.h"

namespace tessary {

std::vector<RateLimit> sign_in_limits(const Config& config, const std::string& address, const std::string& email) {
  return {{"signin-address:" + address, config.login_limit_per_address, 15 * kMinute},
          {"signin-account-address:" + email + "\n" + address, config.login_limit_per_account, 15 * kMinute}};
}

std::vector<RateLimit> reset_request_limits(const Config& config, const std::string& address,
                                            const std::string& email) {
  return {{"reset-address:" + address, config.reset_limit_per_address, kHour},
          {"reset-account-address:" + email + "\n" + address, config.reset_limit_per_account, kHour}};
}

std::string RateLimits::counter_key(const std::string& key) const {
  unsigned char out[32];
  // This is keyed BLAKE2b-256 under the service secret, which gives 64 hex characters. The same
  // key always gives the same counter.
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
      keys.push_back(counter_key(limit.key));
      auto it = blocked_until_.find(keys.back());
      if (it != blocked_until_.end() && it->second > now) {
        check.allowed = false;
        // Adding 999 before dividing by 1000 rounds up. For example, 1500 ms left gives 2 s, so a
        // client that waits that long is past the block.
        check.retry_after_seconds = std::max(check.retry_after_seconds, (it->second - now + 999) / 1000);
      }
    }
  }
  // When a counter is blocked, nothing is counted and counted stays empty. A refused attempt then
  // costs no database write, and give_back on it does nothing.
  if (!check.allowed) return check;
  for (size_t i = 0; i < limits.size(); ++i) {
    RateCount count = store_.count_hit(keys[i], limits[i].window, now);
    check.counted.emplace_back(keys[i], count.window_end);
    // Every limit is counted even after one is exceeded. With a limit of 5, the sixth hit within
    // the window is the first one refused.
    if (count.hits > limits[i].limit) {
      check.allowed = false;
      check.retry_after_seconds = std::max(check.retry_after_seconds, (count.window_end - now + 999) / 1000);
      std::lock_guard lock(mutex_);
      // At 100000 entries, the expired ones are dropped before the insert. If all of them are
      // still live, the map grows past that size.
      if (blocked_until_.size() >= 100000)
        std::erase_if(blocked_until_, [&](const auto& e) { return e.second <= now; });
      blocked_until_[keys[i]] = count.window_end;
    }
  }
  return check;
}

void RateLimits::give_back(const LimitCheck& check) {
  // Only the hits this check recorded are returned, each with the window end it was counted in.
  for (const auto& [key, window_end] : check.counted) store_.take_back_hit(key, window_end);
}

}  // namespace tessary
