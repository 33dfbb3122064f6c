#include "purge.h"

#include <chrono>

#include "log.h"
#include "rules.h"

namespace tessary {

PurgeResult purgeOnce(Store& store, int64_t now) {
  PurgeResult r = store.purgeExpired(now, now - kUnverifiedAccountLifetime);
  if (r.sessions || r.tokens || r.rateCounters || r.unverifiedAccounts)
    logLine("purge: removed " + std::to_string(r.sessions) + " expired sessions, " + std::to_string(r.tokens) +
            " expired tokens, " + std::to_string(r.rateCounters) + " old rate counters, " +
            std::to_string(r.unverifiedAccounts) + " accounts never verified in 30 days");
  return r;
}

namespace {

void purgeAndLog(Store& store) {
  try {
    purgeOnce(store, nowMs());
  } catch (const std::exception& e) {
    logLine(std::string("purge: failed: ") + e.what());
  }
}

}  // namespace

Purger::Purger(Store& store) : store_(store) {
  purgeAndLog(store_);  // before serving, so that nothing expired is served after a long stop
  worker_ = std::thread([this] {
    std::unique_lock lock(mutex_);
    while (!wake_.wait_for(lock, std::chrono::hours(1), [&] { return stopping_; })) {
      lock.unlock();
      purgeAndLog(store_);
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
