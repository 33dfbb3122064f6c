// The periodic purge: expired sessions, tokens and rate counters, and accounts
// never verified within 30 days, with everything they own. Runs once when made
// (before the service serves) and then every hour in the background.
#pragma once
#include <condition_variable>
#include <mutex>
#include <thread>

#include "store.h"

namespace tessary {

constexpr int64_t kUnverifiedAccountLifetime = 30LL * 24 * 60 * 60 * 1000;

// One purge at `now`; logs what it removed (counts only).
PurgeResult purge_once(Store& store, int64_t now);

class Purger {
 public:
  explicit Purger(Store& store);
  ~Purger();
  Purger(const Purger&) = delete;
  Purger& operator=(const Purger&) = delete;

 private:
  Store& store_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread worker_;
};

}  // namespace tessary
