// The script injected into the main frame before page scripts: it diverts the
// page's same-origin fetch requests under /api/ to the host command api_proxy
// and turns the answer back into a Response.
#pragma once

namespace tessary::net {

// Expects the bridge (window.__TESSARY__.hostInvoke) to be installed first.
// Pages not served from the app's own scheme are left alone.
inline constexpr const char* kApiProxyScript = R"JS((function () {
  'use strict';
  var onAssetScheme = location.protocol === 'tessary:' || location.hostname === 'tessary.localhost';
  if (!onAssetScheme || window.__TESSARY_API_PROXY__) return;
  window.__TESSARY_API_PROXY__ = true;

  var pageProtocol = location.protocol;
  var pageHost = location.host;
  var pageFetch = window.fetch;
  var nullBodyStatuses = [101, 103, 204, 205, 304];

  function hostInvoke(command, args) {
    var bridge = window.__TESSARY__;
    if (!bridge || typeof bridge.hostInvoke !== 'function') return Promise.reject(new Error('no host bridge'));
    return bridge.hostInvoke(command, args);
  }

  function proxiedFetch(input, init) {
    var request, url;
    try {
      request = new Request(input, init);
      url = new URL(request.url, location.href);
    } catch (e) {
      return pageFetch.apply(this, arguments);
    }
    if (url.protocol !== pageProtocol || url.host !== pageHost || url.pathname.indexOf('/api/') !== 0) {
      return pageFetch.apply(this, arguments);
    }
    var path = url.pathname + url.search;
    var method = request.method;
    var headers = {};
    request.headers.forEach(function (value, name) { headers[name] = value; });
    var bodyText = method === 'GET' || method === 'HEAD' ? Promise.resolve(null) : request.text();
    return bodyText.then(function (text) {
      return hostInvoke('api_proxy', { method: method, path: path, headers: headers, body: text ? text : null });
    }).then(function (answer) {
      var noBody = nullBodyStatuses.indexOf(answer.status) >= 0;
      return new Response(noBody ? null : answer.body, {
        status: answer.status,
        statusText: answer.statusText,
        headers: answer.headers || {}
      });
    }).catch(function () {
      throw new TypeError('Failed to fetch');
    });
  }

  window.fetch = proxiedFetch;
})();
)JS";

}  // namespace tessary::net
