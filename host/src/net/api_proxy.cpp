#include "net/api_proxy.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <utility>
#include <variant>
#include <vector>

#include "ascii.h"
#include "identity.h"
#include "net/charset.h"
#include "net/service_origin.h"

namespace tessary::net {
namespace {

using ordered_json = nlohmann::ordered_json;

constexpr std::string_view kApiPrefix = "/api/";
constexpr std::array<std::string_view, 6> kDroppedHeaders = {"host",   "origin",     "referer",
                                                             "cookie", "connection", "content-length"};

bool is_tchar(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

// Field values: visible characters, space, tab and bytes of 0x80 and above.
bool is_valid_header_value(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char ch) {
    auto c = static_cast<unsigned char>(ch);
    return c == '\t' || (c >= 0x20 && c != 0x7f);
  });
}

bool is_visible_ascii_text(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char ch) {
    auto c = static_cast<unsigned char>(ch);
    return c == '\t' || (c >= 0x20 && c < 0x7f);
  });
}

// The path's segments after resolving "." and ".." (also percent-encoded),
// so that "/api/../x" counts as "/x".
std::string resolved_path(std::string_view path_and_query) {
  std::string path(path_and_query.substr(0, path_and_query.find_first_of("?#")));
  std::vector<std::string> segments;
  std::size_t start = 1;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    std::string segment;
    for (std::string_view raw = std::string_view(path).substr(start, end - start); !raw.empty();) {
      if (raw.size() >= 3 && raw[0] == '%' && raw[1] == '2' && (raw[2] == 'e' || raw[2] == 'E')) {
        segment += '.';
        raw.remove_prefix(3);
      } else {
        segment += raw.front();
        raw.remove_prefix(1);
      }
    }
    bool last = end == path.size();
    if (segment == "..") {
      if (!segments.empty()) segments.pop_back();
      if (last) segments.emplace_back();
    } else if (segment == ".") {
      if (last) segments.emplace_back();
    } else {
      segments.push_back(segment);
    }
    start = end + 1;
  }
  std::string out;
  for (const auto& s : segments) out += "/" + s;
  return out.empty() ? "/" : out;
}

CommandResult bad_request(std::string_view what) {
  return CommandResult::failure("invalid api_proxy request: " + std::string(what));
}

}  // namespace

ProxyOptions compiled_proxy_options() { return ProxyOptions{std::string(kServiceOrigin), std::string(kCaBundlePem)}; }

ProxyState::ProxyState(std::filesystem::path cookie_file, ProxyOptions options)
    : options_(std::move(options)),
      cookie_file_(std::move(cookie_file)),
      jar_(options_.clock),
      client_(HttpClientOptions{.origin = options_.origin,
                                .user_agent = identity::kUserAgent,
                                .ca_pem = options_.ca_pem,
                                .total_timeout = options_.total_timeout,
                                .max_response_bytes = options_.max_response_bytes}) {
  jar_.load(cookie_file_);
}

std::optional<std::string> method_fault(std::string_view method) {
  if (method.empty()) return "invalid HTTP method: empty";
  for (std::size_t i = 0; i < method.size(); ++i) {
    auto c = static_cast<unsigned char>(method[i]);
    if (!is_tchar(c)) {
      char buf[80];
      std::snprintf(buf, sizeof buf, "invalid HTTP method: byte 0x%02X at position %zu", c, i);
      return std::string(buf);
    }
  }
  return std::nullopt;
}

// The registered status codes and their reason phrases.
constexpr std::pair<long, std::string_view> kPhrases[] = {
    {100, "Continue"},
    {101, "Switching Protocols"},
    {102, "Processing"},
    {103, "Early Hints"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non-Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {207, "Multi-Status"},
    {208, "Already Reported"},
    {226, "IM Used"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Content Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Content"},
    {423, "Locked"},
    {424, "Failed Dependency"},
    {425, "Too Early"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage"},
    {508, "Loop Detected"},
    {510, "Not Extended"},
    {511, "Network Authentication Required"},
};

std::string_view reason_phrase(long status) {
  for (const auto& [code, phrase] : kPhrases)
    if (code == status) return phrase;
  return "";
}

namespace {

// The request api_proxy sends for ARGS, or the failure that stops it before
// the network.
std::variant<HttpRequest, CommandResult> proxy_request(ProxyState& state, const nlohmann::json& args) {
  if (!args.is_object()) return bad_request("expected {method, path, headers, body}");
  if (!args.contains("method") || !args["method"].is_string()) return bad_request("method must be text");
  if (!args.contains("path") || !args["path"].is_string()) return bad_request("path must be text");
  const auto path = args["path"].get<std::string>();
  const auto method = args["method"].get<std::string>();

  if (!path.starts_with(kApiPrefix) || !resolved_path(path).starts_with(kApiPrefix))
    return CommandResult::failure("refusing to proxy non-/api path: " + path);
  if (auto fault = method_fault(method)) return CommandResult::failure("bad method: " + *fault);

  HttpRequest request{method, state.origin() + path, {}, std::nullopt};
  if (args.contains("headers") && !args["headers"].is_null()) {
    if (!args["headers"].is_object()) return bad_request("headers must map text to text");
    for (const auto& [name, value] : args["headers"].items()) {
      if (!value.is_string()) return bad_request("headers must map text to text");
      std::string key = lower(name);
      if (std::find(kDroppedHeaders.begin(), kDroppedHeaders.end(), key) != kDroppedHeaders.end()) continue;
      if (name.empty() ||
          !std::all_of(name.begin(), name.end(), [](char c) { return is_tchar(static_cast<unsigned char>(c)); }))
        return CommandResult::failure("builder error: invalid HTTP header name");
      const auto& text = value.get_ref<const std::string&>();
      if (!is_valid_header_value(text)) return CommandResult::failure("builder error: invalid HTTP header value");
      request.headers.emplace_back(name, text);
    }
  }
  if (args.contains("body") && !args["body"].is_null()) {
    if (!args["body"].is_string()) return bad_request("body must be text or null");
    request.body = args["body"].get<std::string>();
  }
  return request;
}

// The ProxyResponse for RESULT; the jar is saved once a body was read.
CommandResult proxy_answer(ProxyState& state, HttpResult result) {
  if (!result.response) return CommandResult::failure(result.error);
  const HttpResponse& response = *result.response;

  ordered_json headers = ordered_json::object();
  std::string_view content_type;
  if (response.content_type && is_visible_ascii_text(*response.content_type)) {
    content_type = *response.content_type;
    headers["content-type"] = *response.content_type;
  }
  std::string body = decode_body(response.body, content_type);
  state.jar().save(state.cookie_file());

  ordered_json answer;
  answer["status"] = response.status;
  answer["statusText"] = reason_phrase(response.status);
  answer["headers"] = std::move(headers);
  answer["body"] = std::move(body);
  return CommandResult{true, answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)};
}

}  // namespace

CommandResult api_proxy(ProxyState& state, const nlohmann::json& args) {
  auto request = proxy_request(state, args);
  if (auto* refused = std::get_if<CommandResult>(&request)) return std::move(*refused);
  return proxy_answer(state, state.client().fetch(std::get<HttpRequest>(std::move(request)), state.jar()));
}

void api_proxy_async(ProxyState& state, const nlohmann::json& args, CommandReply reply) {
  auto request = proxy_request(state, args);
  if (auto* refused = std::get_if<CommandResult>(&request)) return reply(std::move(*refused));
  state.client().start(
      std::get<HttpRequest>(std::move(request)), &state.jar(),
      [&state, reply = std::move(reply)](HttpResult result) { reply(proxy_answer(state, std::move(result))); });
}

void add_api_proxy(CommandTable& commands, std::shared_ptr<ProxyState> state) {
  commands.add_async("api_proxy", [state = std::move(state)](const nlohmann::json& args, CommandReply reply) {
    api_proxy_async(*state, args, std::move(reply));
  });
}

std::shared_ptr<ProxyState> start_proxy(const std::filesystem::path& data_dir, CommandTable& commands) {
  auto state = std::make_shared<ProxyState>(data_dir / kCookieFileName);
  add_api_proxy(commands, state);
  return state;
}

}  // namespace tessary::net
