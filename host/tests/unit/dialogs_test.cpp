// Dialogs asked for by background tasks, shown by a fake main thread: a
// thread that runs the main-thread queue whenever it is woken and "shows"
// each dialog by handing it to the test.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

#include "dialogs.h"
#include "main_thread.h"

namespace {

using namespace std::chrono_literals;
using tessary::DialogAnswer;
using tessary::DialogBroker;
using tessary::DialogKind;
using tessary::DialogReply;
using tessary::DialogRequest;
using tessary::MainThreadQueue;

struct Shown {
  DialogRequest request;
  DialogReply reply;
  std::thread::id thread;
};

// The fake main thread. The broker is made on it, as the host does.
class FakeMainThread {
 public:
  FakeMainThread() {
    std::promise<void> ready;
    thread_ = std::thread([this, &ready] {
      broker_ = std::make_unique<DialogBroker>(queue_, [this](const DialogRequest& request, DialogReply reply) {
        std::lock_guard lock(mutex_);
        shown_.push_back({request, std::move(reply), std::this_thread::get_id()});
        changed_.notify_all();
      });
      ready.set_value();
      std::unique_lock lock(mutex_);
      for (;;) {
        changed_.wait(lock, [&] { return woken_ || stop_; });
        if (stop_) break;
        woken_ = false;
        lock.unlock();
        queue_.run_pending();
        lock.lock();
      }
      lock.unlock();
      queue_.close();
      shown_.clear();  // dialogs still on screen when the program ends
    });
    ready.get_future().wait();
  }
  ~FakeMainThread() { stop(); }

  void stop() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
      changed_.notify_all();
    }
    if (thread_.joinable()) thread_.join();
  }

  DialogBroker& broker() { return *broker_; }
  std::thread::id id() const { return thread_.get_id(); }
  MainThreadQueue& queue() { return queue_; }

  // Waits for the next dialog on screen and takes it.
  Shown next_dialog() {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, 5s, [&] { return !shown_.empty(); })) throw std::runtime_error("no dialog shown");
    Shown shown = std::move(shown_.front());
    shown_.pop_front();
    return shown;
  }

  // Answers on the main thread, as the real dialog's response does.
  void answer(Shown shown, DialogAnswer answer) {
    queue_.post([shown = std::move(shown), answer] { shown.reply(answer); });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool woken_ = false, stop_ = false;
  std::deque<Shown> shown_;
  MainThreadQueue queue_{[this] {
    std::lock_guard lock(mutex_);
    woken_ = true;
    changed_.notify_all();
  }};
  std::unique_ptr<DialogBroker> broker_;
  std::thread thread_;
};

DialogRequest update_question() {
  return {DialogKind::Question,
          "Update available",
          "Tessary 2.5.0 is available (you have 2.4.4). Install it now?",
          {"Later", "Install"},
          1};
}

TEST(DialogBroker, TaskGetsTheAnswerGivenOnTheMainThread) {
  struct Case {
    const char* name;
    DialogAnswer given;
    DialogAnswer expected;
  };
  const Case cases[] = {
      {"second button", 1, 1},
      {"first button", 0, 0},
      {"dismissed", std::nullopt, std::nullopt},
      {"unknown button", 7, std::nullopt},
  };
  FakeMainThread main;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto asked = std::async(std::launch::async, [&] { return main.broker().ask(update_question()); });
    Shown shown = main.next_dialog();
    EXPECT_EQ(shown.thread, main.id());
    EXPECT_EQ(shown.request.title, "Update available");
    EXPECT_EQ(shown.request.buttons, (std::vector<std::string>{"Later", "Install"}));
    EXPECT_EQ(shown.request.default_button, 1u);
    // The task waits until the answer is given.
    EXPECT_EQ(asked.wait_for(20ms), std::future_status::timeout);
    main.answer(std::move(shown), c.given);
    ASSERT_EQ(asked.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(asked.get(), c.expected);
  }
}

TEST(DialogBroker, SeveralTasksWaitEachForItsOwnAnswer) {
  FakeMainThread main;
  auto first = std::async(std::launch::async, [&] {
    return main.broker().ask({DialogKind::Information, "One", "first", {"OK"}, 0});
  });
  Shown one = main.next_dialog();
  auto second = std::async(std::launch::async, [&] {
    return main.broker().ask({DialogKind::Question, "Two", "second", {"No", "Yes", "Maybe"}, 0});
  });
  Shown two = main.next_dialog();
  EXPECT_EQ(two.request.message, "second");
  main.answer(std::move(two), 2);
  ASSERT_EQ(second.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(second.get(), 2u);
  EXPECT_EQ(first.wait_for(20ms), std::future_status::timeout);
  main.answer(std::move(one), 0);
  EXPECT_EQ(first.get(), 0u);
}

TEST(DialogBroker, NeverLeavesATaskWaiting) {
  // A dialog dropped without an answer (destroyed with its window).
  {
    FakeMainThread main;
    auto asked = std::async(std::launch::async, [&] { return main.broker().ask(update_question()); });
    { Shown dropped = main.next_dialog(); }
    ASSERT_EQ(asked.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(asked.get(), std::nullopt);
  }
  // The program ends while the dialog is on screen, and afterwards.
  {
    FakeMainThread main;
    auto asked = std::async(std::launch::async, [&] { return main.broker().ask(update_question()); });
    Shown shown = main.next_dialog();
    main.broker().close();
    ASSERT_EQ(asked.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(asked.get(), std::nullopt);
    EXPECT_EQ(main.broker().ask(update_question()), std::nullopt);
    main.answer(std::move(shown), 1);  // a late answer changes nothing
  }
  // The main loop has stopped: the request is dropped with the queue.
  {
    FakeMainThread main;
    main.queue().close();
    auto asked = std::async(std::launch::async, [&] { return main.broker().ask(update_question()); });
    ASSERT_EQ(asked.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(asked.get(), std::nullopt);
  }
  // No buttons: nothing to show.
  {
    FakeMainThread main;
    EXPECT_EQ(main.broker().ask({DialogKind::Information, "Empty", "no buttons", {}, 0}), std::nullopt);
  }
}

TEST(DialogBroker, RefusesToWaitOnTheMainThread) {
  FakeMainThread main;
  std::promise<std::string> error;
  main.queue().post([&] {
    try {
      main.broker().ask(update_question());
      error.set_value("no error");
    } catch (const std::logic_error& e) {
      error.set_value(e.what());
    }
  });
  auto result = error.get_future();
  ASSERT_EQ(result.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(result.get(), "a dialog cannot be awaited on the main thread");
}

TEST(MainThreadQueue, RunsInOrderWakesOnceWhileBusyAndDropsAfterClose) {
  int wakes = 0;
  MainThreadQueue queue([&] { ++wakes; });
  std::vector<int> ran;
  queue.post([&] { ran.push_back(1); });
  queue.post([&] {
    ran.push_back(2);
    queue.post([&] { ran.push_back(3); });  // posted while running: runs in the same pass
  });
  EXPECT_EQ(wakes, 1);
  queue.run_pending();
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(wakes, 2);
  auto dropped = std::make_shared<int>(0);
  std::weak_ptr<int> watch = dropped;
  queue.post([held = std::move(dropped)] {});
  queue.close();
  EXPECT_TRUE(watch.expired());
  EXPECT_FALSE(queue.post([&] { ran.push_back(4); }));
  queue.run_pending();
  EXPECT_EQ(ran.size(), 3u);
}

}  // namespace
