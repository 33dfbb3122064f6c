#include "task_pool.h"

namespace tessary {

// Shared with the threads, so a thread left running after shutdown still
// has it.
struct TaskPool::State {
  std::mutex mutex;
  std::condition_variable wake;  // a task arrived or stopping began
  std::condition_variable finished;  // a thread ended
  std::deque<std::function<void()>> queue;
  std::size_t idle = 0;
  std::size_t running_threads = 0;
  bool stopping = false;
};

TaskPool::TaskPool(std::size_t max_threads)
    : state_(std::make_shared<State>()), max_threads_(max_threads == 0 ? 1 : max_threads) {}

TaskPool::~TaskPool() {
  if (!shut_down_) shutdown(std::chrono::milliseconds::max());
}

bool TaskPool::post(std::function<void()> task) {
  std::unique_lock lock(state_->mutex);
  if (state_->stopping) return false;
  state_->queue.push_back(std::move(task));
  if (state_->idle < state_->queue.size() && threads_.size() < max_threads_) {
    ++state_->running_threads;
    threads_.emplace_back(work, state_);
  }
  state_->wake.notify_one();
  return true;
}

void TaskPool::work(const std::shared_ptr<State>& state) {
  std::unique_lock lock(state->mutex);
  for (;;) {
    ++state->idle;
    state->wake.wait(lock, [&] { return state->stopping || !state->queue.empty(); });
    --state->idle;
    if (state->stopping) break;
    std::function<void()> task = std::move(state->queue.front());
    state->queue.pop_front();
    lock.unlock();
    try {
      task();
    } catch (...) {
    }
    task = nullptr;  // whatever the task holds is released outside the lock
    lock.lock();
  }
  --state->running_threads;
  state->finished.notify_all();
}

bool TaskPool::shutdown(std::chrono::milliseconds grace) {
  shut_down_ = true;
  std::deque<std::function<void()>> dropped;
  bool all_ended;
  {
    std::unique_lock lock(state_->mutex);
    state_->stopping = true;
    dropped.swap(state_->queue);
    state_->wake.notify_all();
    auto ended = [&] { return state_->running_threads == 0; };
    if (grace == std::chrono::milliseconds::max())
      state_->finished.wait(lock, ended);
    else
      state_->finished.wait_for(lock, grace, ended);
    all_ended = ended();
  }
  for (std::thread& thread : threads_) {
    if (!thread.joinable()) continue;
    if (all_ended)
      thread.join();
    else
      thread.detach();
  }
  threads_.clear();
  return all_ended;
}

std::size_t TaskPool::thread_count() const {
  std::unique_lock lock(state_->mutex);
  return threads_.size();
}

}  // namespace tessary
