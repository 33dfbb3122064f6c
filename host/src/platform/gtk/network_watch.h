// Reloads the page in a fresh web process when WebKit's network process dies.
#pragma once

#include <webkit2/webkit2.h>

#include "sheet_draft.h"

namespace tessary {

// WebKit keeps the page's IndexedDB server in its network process. When that
// process dies, WebKit starts a new one, but the web process keeps its dead
// database connection, even across a reload; WebKitGTK 4.1 emits no signal for
// it. So the process tree is checked once a second, and on a death the web
// process is replaced and the page loaded again. Before that, the page is
// asked for the open entry sheet's input, which `draft` (may be null) keeps
// for the new page.
void watch_network_process(WebKitWebView* view, SheetDraft* draft);

}  // namespace tessary
