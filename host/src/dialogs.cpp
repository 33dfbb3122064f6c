#include "dialogs.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace tessary {

// The requests still waiting, so close() can release them.
struct DialogBrokerState {
  std::mutex mutex;
  std::condition_variable answered;
  bool closed = false;
};

namespace {

// One request's answer slot; answers "dismissed" when the last reply copy
// goes away unanswered.
struct Slot {
  std::shared_ptr<DialogBrokerState> state;
  bool done = false;
  DialogAnswer answer;
};

struct ReplyGuard {
  std::shared_ptr<Slot> slot;
  void answer(DialogAnswer value) {
    if (!slot) return;
    std::lock_guard lock(slot->state->mutex);
    if (slot->done) return;
    slot->done = true;
    slot->answer = value;
    slot->state->answered.notify_all();
  }
  ~ReplyGuard() { answer(std::nullopt); }
};

}  // namespace

DialogBroker::DialogBroker(MainThreadQueue& main, DialogPresenter present)
    : main_(main),
      present_(std::move(present)),
      main_thread_(std::this_thread::get_id()),
      state_(std::make_shared<DialogBrokerState>()) {}

DialogAnswer DialogBroker::ask(const DialogRequest& request) {
  if (std::this_thread::get_id() == main_thread_)
    throw std::logic_error("a dialog cannot be awaited on the main thread");
  if (request.buttons.empty()) return std::nullopt;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->closed) return std::nullopt;
  }
  auto slot = std::make_shared<Slot>();
  slot->state = state_;
  auto guard = std::make_shared<ReplyGuard>();
  guard->slot = slot;
  DialogReply reply = [guard = std::move(guard)](DialogAnswer answer) { guard->answer(answer); };
  // The presenter runs on the main thread; if the queue is closed the
  // function is dropped, and with it the last reply: "dismissed".
  main_.post([present = present_, request, reply = std::move(reply)]() mutable { present(request, std::move(reply)); });
  std::unique_lock lock(state_->mutex);
  state_->answered.wait(lock, [&] { return slot->done || state_->closed; });
  if (!slot->done) return std::nullopt;
  if (slot->answer && *slot->answer >= request.buttons.size()) return std::nullopt;
  return slot->answer;
}

void DialogBroker::close() {
  std::lock_guard lock(state_->mutex);
  state_->closed = true;
  state_->answered.notify_all();
}

}  // namespace tessary
