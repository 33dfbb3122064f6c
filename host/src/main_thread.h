// Work handed to the main thread from other threads.
#pragma once

#include <deque>
#include <functional>
#include <mutex>

namespace tessary {

// Functions posted from any thread, run in order on the main thread by
// run_pending(). `wake` is called (on the posting thread) whenever the queue
// turns from empty to non-empty; the platform layer uses it to schedule
// run_pending() on its event loop.
class MainThreadQueue {
 public:
  explicit MainThreadQueue(std::function<void()> wake);
  ~MainThreadQueue();
  MainThreadQueue(const MainThreadQueue&) = delete;
  MainThreadQueue& operator=(const MainThreadQueue&) = delete;

  // False once closed; the function is then destroyed unrun.
  bool post(std::function<void()> fn);
  // Main thread: runs everything posted so far, including what the
  // functions themselves post.
  void run_pending();
  // Main thread: stops taking work and destroys what is pending, unrun.
  void close();

 private:
  std::mutex mutex_;
  std::deque<std::function<void()>> queue_;
  std::function<void()> wake_;
  bool closed_ = false;
};

}  // namespace tessary
