// The program's own start-up step: what it offers the page and what it
// starts in the background.
#pragma once

#include "host.h"

namespace tessary {

// Builds the command table and the background tasks once the data directory
// is known (the cookie jar and HTTP client of api_proxy are made here).
AppSetup start_app(const StartupContext& context);

}  // namespace tessary
