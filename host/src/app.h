// The program's own start-up step: what it offers the page and what it
// starts in the background.
#pragma once

#include "host.h"

namespace tessary {

// Builds the command table and the background tasks once the data directory
// is known: api_proxy with its cookie jar and HTTP client, take_sheet_draft
// with the store of the entry sheet's input, storage_space, the file commands
// (save_file, backup_*), and the update check. Throws net::ClientBuildError when the client cannot be built.
AppSetup start_app(const StartupContext& context);

}  // namespace tessary
