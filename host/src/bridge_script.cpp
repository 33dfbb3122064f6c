#include "bridge_script.h"

#include <nlohmann/json.hpp>

namespace tessary {

namespace {

std::string js_string(const std::string& text) { return nlohmann::json(text).dump(); }

}  // namespace

std::string bridge_script(const std::string& page_protocol, const std::string& page_host) {
  const std::string protocol = js_string(page_protocol);
  const std::string host = js_string(page_host);
  const std::string handler = js_string(kBridgeHandlerName);
  return R"JS((function () {
  'use strict';
  if (location.protocol !== )JS" +
         protocol + R"JS( || location.host !== )JS" + host + R"JS( || window.__TESSARY__) return;
  var handlers = window.webkit && window.webkit.messageHandlers;
  var handler = handlers && handlers[)JS" +
         handler + R"JS(];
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
}

}  // namespace tessary
