// Native dialogs asked for by background tasks and shown by the main thread.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "main_thread.h"

namespace tessary {

enum class DialogKind { Information, Question };

struct DialogRequest {
  DialogKind kind = DialogKind::Information;
  std::string title;
  std::string message;
  // Button labels, laid out left to right; at least one.
  std::vector<std::string> buttons;
  // The button that Return presses.
  std::size_t default_button = 0;
};

// The index of the pressed button, or nothing when the dialog was dismissed
// (Escape, closed, or the program ending before an answer).
using DialogAnswer = std::optional<std::size_t>;

// Called once with the answer. Dropping every copy without calling it
// answers "dismissed", so a request can never be left waiting.
using DialogReply = std::function<void(DialogAnswer)>;

// Shows a dialog on the main thread and calls the reply when the user has
// answered (later, from the main thread).
using DialogPresenter = std::function<void(const DialogRequest&, DialogReply)>;

struct DialogBrokerState;

// Lets any thread but the main one ask for a dialog and wait for its answer
// while the main thread keeps running the window.
class DialogBroker {
 public:
  // Constructed on the main thread.
  DialogBroker(MainThreadQueue& main, DialogPresenter present);

  // Blocks the calling task until the user answers. Answers "dismissed" at
  // once for a request without buttons or after close(). Throws
  // std::logic_error on the main thread, which would wait for itself.
  DialogAnswer ask(const DialogRequest& request);

  // Ends waiting: pending and later requests are answered "dismissed".
  void close();

 private:
  MainThreadQueue& main_;
  DialogPresenter present_;
  std::thread::id main_thread_;
  std::shared_ptr<DialogBrokerState> state_;
};

}  // namespace tessary
