// The updater's GET over the host's one HTTP client.
#include "net/http_client.h"
#include "update/http.h"

namespace tessary::update {
namespace {

// A download on a slow line; the check runs once, in the background.
constexpr std::chrono::minutes kTotalTimeout{15};

}  // namespace

HttpGet curl_http_get(std::string origin, std::string user_agent, std::string ca_pem) {
  std::shared_ptr<net::HttpClient> client;
  try {
    client = std::make_shared<net::HttpClient>(net::HttpClientOptions{.origin = std::move(origin),
                                                                      .user_agent = std::move(user_agent),
                                                                      .ca_pem = std::move(ca_pem),
                                                                      .max_redirects = kMaxRedirects});
  } catch (const net::ClientBuildError&) {
    return [](const HttpRequest&) -> std::optional<HttpResponse> { return std::nullopt; };
  }
  return [client](const HttpRequest& request) -> std::optional<HttpResponse> {
    net::HttpRequest get{"GET", request.url, {}, std::nullopt, request.max_bytes, kTotalTimeout};
    if (!request.accept.empty()) get.headers.emplace_back("Accept", request.accept);
    auto result = client->fetch(std::move(get));
    if (!result.response) return std::nullopt;
    return HttpResponse{result.response->status, std::move(result.response->body)};
  };
}

}  // namespace tessary::update
