#include "main_thread.h"

namespace tessary {

MainThreadQueue::MainThreadQueue(std::function<void()> wake) : wake_(std::move(wake)) {}

MainThreadQueue::~MainThreadQueue() { close(); }

bool MainThreadQueue::post(std::function<void()> fn) {
  bool first;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    first = queue_.empty();
    queue_.push_back(std::move(fn));
  }
  if (first && wake_) wake_();
  return true;
}

void MainThreadQueue::run_pending() {
  for (;;) {
    std::function<void()> fn;
    {
      std::lock_guard lock(mutex_);
      if (queue_.empty()) return;
      fn = std::move(queue_.front());
      queue_.pop_front();
    }
    fn();
  }
}

void MainThreadQueue::close() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    dropped.swap(queue_);
  }
}

}  // namespace tessary
