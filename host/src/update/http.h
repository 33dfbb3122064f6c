// The updater's HTTP GET: bounded in size, time and where it may go.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

namespace tessary::update {

struct HttpRequest {
  std::string url;
  std::string accept;
  std::size_t max_bytes = 0;  // a longer body fails the request
};

struct HttpResponse {
  long status = 0;
  std::string body;
};

// Nothing when the request fails: no connection, a body over max_bytes, a
// URL or redirect off the allowed origin, too many redirects, a timeout.
using HttpGet = std::function<std::optional<HttpResponse>(const HttpRequest&)>;

inline constexpr int kMaxRedirects = 5;

// A GET on the host's HTTP client that only reaches ORIGIN (scheme, host and
// port, as in "https://service.example"): other URLs and redirects
// elsewhere fail. Redirects within the origin are followed, at most
// kMaxRedirects; a transfer may take up to 15 minutes, and one that moves no
// byte for a minute fails. CA_PEM: authorities to trust instead of the
// system store (PEM); empty in shipped builds.
HttpGet curl_http_get(std::string origin, std::string user_agent, std::string ca_pem = {});

}  // namespace tessary::update
