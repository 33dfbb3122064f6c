// Commands only the automation build offers, so the window tests can reach
// host facilities that the page cannot.
#pragma once

#include "host.h"

namespace tessary {

// test_dialog {kind: "information"|"question", title, message, buttons,
//              default_button} -> {answer: index | null}, asked from a
//              background task like the update check does.
// test_version {} -> {version, userAgent} of this build.
// test_restart {} -> null, then the program restarts.
void add_automation_commands(AppSetup& setup, const StartupContext& context);

}  // namespace tessary
