// Background threads for host commands and start-up tasks.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace tessary {

// Runs posted functions on up to `max_threads` threads, started as work
// arrives so an idle program holds none. Tasks run in posting order when a
// thread is free; several run at once. An exception leaving a task is
// swallowed (the task owns its error reporting).
class TaskPool {
 public:
  explicit TaskPool(std::size_t max_threads);
  ~TaskPool();
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  // False once shutdown has begun; the task is then dropped.
  bool post(std::function<void()> task);

  // Stops taking tasks, drops those not yet started and waits up to `grace`
  // for the running ones. True when every thread has ended; otherwise the
  // threads still running are left to finish on their own (detached).
  bool shutdown(std::chrono::milliseconds grace);

  std::size_t thread_count() const;

 private:
  struct State;
  static void work(const std::shared_ptr<State>& state);

  std::shared_ptr<State> state_;
  std::vector<std::thread> threads_;
  std::size_t max_threads_;
  bool shut_down_ = false;
};

}  // namespace tessary
