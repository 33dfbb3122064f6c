#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "task_pool.h"

namespace {

using namespace std::chrono_literals;
using tessary::TaskPool;

TEST(TaskPool, RunsTasksConcurrentlyUpToItsThreadsAndStartsThreadsOnDemand) {
  TaskPool pool(3);
  EXPECT_EQ(pool.thread_count(), 0u);
  // Three tasks that only finish together prove they run at once.
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  std::atomic<int> started = 0, finished = 0;
  for (int i = 0; i < 5; ++i)
    ASSERT_TRUE(pool.post([&] {
      ++started;
      gate.wait();
      ++finished;
    }));
  auto deadline = std::chrono::steady_clock::now() + 5s;
  while (started < 3 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(started, 3);  // the other two wait for a free thread
  EXPECT_EQ(pool.thread_count(), 3u);
  release.set_value();
  deadline = std::chrono::steady_clock::now() + 5s;
  while (finished < 5 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(finished, 5);
  EXPECT_EQ(pool.thread_count(), 3u);
  EXPECT_TRUE(pool.shutdown(5s));
}

TEST(TaskPool, SurvivesThrowingTasksAndKeepsOrderOnOneThread) {
  TaskPool pool(1);
  std::mutex mutex;
  std::vector<int> order;
  for (int i = 0; i < 20; ++i)
    pool.post([&, i] {
      if (i % 3 == 0) throw std::runtime_error("task failed");
      std::lock_guard lock(mutex);
      order.push_back(i);
    });
  std::promise<void> done;
  pool.post([&] { done.set_value(); });
  ASSERT_EQ(done.get_future().wait_for(5s), std::future_status::ready);
  std::vector<int> expected;
  for (int i = 0; i < 20; ++i)
    if (i % 3 != 0) expected.push_back(i);
  EXPECT_EQ(order, expected);
}

TEST(TaskPool, ShutdownDropsQueuedTasksRefusesNewOnesAndLeavesStuckOnesRunning) {
  auto release = std::make_shared<std::promise<void>>();
  std::shared_future<void> gate = release->get_future().share();
  auto ran = std::make_shared<std::atomic<int>>(0);
  {
    TaskPool pool(1);
    pool.post([gate, ran] {
      gate.wait();
      ++*ran;
    });
    pool.post([ran] { *ran += 100; });  // queued behind the stuck task
    std::this_thread::sleep_for(20ms);
    auto begin = std::chrono::steady_clock::now();
    EXPECT_FALSE(pool.shutdown(50ms));
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 2s);
    EXPECT_FALSE(pool.post([ran] { *ran += 1000; }));
  }  // destroying the pool does not wait for the detached thread
  release->set_value();
  auto deadline = std::chrono::steady_clock::now() + 5s;
  while (*ran == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(*ran, 1);
}

TEST(TaskPool, DestructorWaitsForRunningTasks) {
  std::atomic<bool> finished = false;
  {
    TaskPool pool(2);
    std::promise<void> started;
    pool.post([&] {
      started.set_value();
      std::this_thread::sleep_for(50ms);
      finished = true;
    });
    started.get_future().wait();
  }
  EXPECT_TRUE(finished);
}

}  // namespace
