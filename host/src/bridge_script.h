// The bridge placed into every page before its own scripts run.
#pragma once

namespace tessary {

// Name of the WebKit script message handler the bridge posts to.
inline constexpr const char* kBridgeHandlerName = "tessary";

// Defines window.__TESSARY__.hostInvoke(command, args) and window.hostInvoke:
// each call posts {"command", "args"} as JSON text and returns a promise of
// the command's result; a refused or failed command rejects with an Error
// whose message is the host's error text. Only pages of the app's own
// origin get the bridge.
inline constexpr const char* kBridgeScript = R"JS((function () {
  'use strict';
  if (location.protocol !== 'tessary:' || location.host !== 'localhost' || window.__TESSARY__) return;
  var handlers = window.webkit && window.webkit.messageHandlers;
  var handler = handlers && handlers.tessary;
  function hostInvoke(command, args) {
    if (!handler) return Promise.reject(new Error('host bridge unavailable'));
    var message;
    try {
      message = JSON.stringify({ command: String(command), args: args === undefined ? {} : args });
    } catch (e) {
      return Promise.reject(new Error('invalid arguments for ' + command + ': ' + (e && e.message)));
    }
    return handler.postMessage(message).then(
      function (reply) { return reply === undefined ? undefined : JSON.parse(reply); },
      function (error) { throw new Error(error && error.message !== undefined ? error.message : String(error)); });
  }
  var bridge = Object.freeze({ hostInvoke: hostInvoke });
  Object.defineProperty(window, '__TESSARY__', { value: bridge, enumerable: false, configurable: false, writable: false });
  window.hostInvoke = hostInvoke;
})();
)JS";

}  // namespace tessary
