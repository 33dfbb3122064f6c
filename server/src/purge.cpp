/*
 * Runs the store's purge of expired data once at construction and then hourly on a worker thread,
 * logging counts only when something was removed. The destructor sets the stop flag under the
 * mutex and wakes the thread, so shutdown never waits out the hour.
 */
#include "purge.h"

#include <chrono>

#include "log.h"
#include "rules.h"

namespace tessary {

PurgeResult purge_once(Store& store, int64_t now) {
  // Anything older than the cutoff, now minus 30 days, is treated as never verified.
  PurgeResult r = store.purge_expired(now, now - kUnverifiedAccountLifetime);
  if (r.sessions || r.tokens || r.rate_counters || r.unverified_accounts)
    log_line("purge: removed " + std::to_string(r.sessions) + " expired sessions, " + std::to_string(r.tokens) +
             " expired tokens, " + std::to_string(r.rate_counters) + " old rate counters, " +
             std::to_string(r.unverified_accounts) + " accounts never verified in 30 days");
  return r;
}

namespace {

void purge_and_log(Store& store) {
  // Errors are logged and swallowed. A failing database then neither stops start-up nor ends the
  // worker, where an escaping exception would terminate the process.
  try {
    purge_once(store, now_ms());
  } catch (const std::exception& e) {
    log_line(std::string("purge: failed: ") + e.what());
  }
}

}  // namespace

Purger::Purger(Store& store) : store_(store) {
  purge_and_log(store_);  // before serving, so that nothing expired is served after a long stop
  worker_ = std::thread([this] {
    std::unique_lock lock(mutex_);
    // wait_for returns false after an hour with no stop, which triggers a purge. The predicate
    // also covers spurious wakeups and a stop that was set before the wait began.
    while (!wake_.wait_for(lock, std::chrono::hours(1), [&] { return stopping_; })) {
      // The lock is released during the purge so that the destructor can set stopping_ without
      // waiting for it.
      lock.unlock();
      purge_and_log(store_);
      lock.lock();
    }
  });
}

Purger::~Purger() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  worker_.join();
}

}  // namespace tessary
