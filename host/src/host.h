// The platform layer: opens the window on the asset table and runs until the
// program ends. One implementation per platform (platform/gtk on Linux).
#pragma once

#include <stdexcept>
#include <string>

#include "asset_table.h"
#include "commands.h"

namespace tessary {

// A failure that stops start-up; its message is the reason shown to the user.
struct StartupError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Runs the host; returns the exit status. Throws StartupError.
int run_host(const AssetTable& assets, const CommandTable& commands);

}  // namespace tessary
