// The bridge placed into every page before its own scripts run.
#pragma once

#include <string>

namespace tessary {

// Name of the script message handler the bridge posts to.
inline constexpr const char* kBridgeHandlerName = "tessary";

// Defines window.__TESSARY__.hostInvoke(command, args) and window.hostInvoke:
// each call posts {"command", "args"} as JSON text and returns a promise of
// the command's result; a refused or failed command rejects with an Error
// whose message is the host's error text. Only pages whose location has
// `protocol` ("tessary:") and `host` ("localhost") get the bridge.
std::string bridge_script(const std::string& protocol, const std::string& host);

}  // namespace tessary
