// The platform layer's face to the portable code: start-up, background
// tasks, dialogs asked for by tasks, restart. One implementation per
// platform (platform/gtk on Linux).
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "asset_table.h"
#include "backup/file_commands.h"
#include "commands.h"
#include "dialogs.h"
#include "reminder.h"
#include "sheet_draft.h"

namespace tessary {

// A failure that stops start-up; its message is the reason shown to the user.
struct StartupError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The running host as background tasks see it. Every member may be called
// from any thread.
class HostHandle {
 public:
  virtual ~HostHandle() = default;
  // Shows a native dialog on the main thread and waits for the answer
  // (see DialogBroker::ask). Not on the main thread.
  virtual DialogAnswer show_dialog(const DialogRequest& request) = 0;
  // Ends the program (window closed, event loop and toolkit shut down) and
  // then starts `program`, or when empty the executable path resolved at
  // start-up (where an update installs the new program). Returns at once.
  virtual void restart(const std::filesystem::path& program = {}) = 0;
  // Runs a function on the background pool; false once the program is ending.
  virtual bool run_task(std::function<void()> task) = 0;
  // Shows a native save or folder dialog on the main thread and waits for
  // the chosen path; nothing when cancelled or the program is ending. Not on
  // the main thread.
  virtual std::optional<std::filesystem::path> choose_path(const backup::PathRequest& request) = 0;
};

// A task started on the background pool once the window is shown.
using BackgroundTask = std::function<void(HostHandle&)>;

struct StartupContext {
  // The per-user application data directory, created when it was missing
  // (creation may have failed; later file operations then fail quietly).
  std::filesystem::path data_dir;
  // The user's Documents folder (XDG user dirs, else ~/Documents).
  std::filesystem::path documents_dir;
  // Valid until the program ends.
  HostHandle& host;
};

// What the start-up step hands back to the host.
struct AppSetup {
  // The commands the page may call through hostInvoke; they run on the
  // background pool, several at once.
  CommandTable commands;
  std::vector<BackgroundTask> background;
  // Scripts injected into the main frame at document start, after the
  // bridge and before page scripts, in this order.
  std::vector<std::string> page_scripts;
  // Where the host keeps the open entry sheet's input while it replaces the
  // page after WebKit's network process died; none: nothing is kept.
  std::shared_ptr<SheetDraft> sheet_draft;
  // The daily reminder's state and files; none: the `remind` action does nothing.
  std::shared_ptr<reminder::Reminder> reminder;
};

// Runs once on the main thread after the data directory is resolved and
// before the window exists. An exception stops start-up with its message.
using StartupStep = std::function<AppSetup(const StartupContext&)>;

struct HostEnd {
  // A task asked for a restart; `restart_program` is what it asked to start
  // (empty: the running executable).
  bool restart = false;
  std::filesystem::path restart_program;
  // Tasks were still running when the grace period after the window closed
  // ran out; they hold no lock the caller needs, but static destructors must
  // not run under them.
  bool tasks_left_running = false;
};

// Runs the host until the window closes (and no notification it showed is
// still waiting). When another instance is running, that one shows its
// window and this returns. `service`: started by D-Bus activation for an
// action; no window opens unless the action asks for it. Throws
// StartupError, or whatever the start-up step throws.
HostEnd run_host(const AssetTable& assets, const StartupStep& startup, bool service = false);

}  // namespace tessary
