// Cookies by the rules of RFC 6265: parsing Set-Cookie strings and cookie
// dates, and the matching rules for domains and paths.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tessary::net {

// Seconds since 1970-01-01T00:00:00Z.
using UnixSeconds = std::int64_t;

// The latest time a cookie can expire at: 9999-12-31T23:59:59Z, the last
// moment both stored date forms can write with a four-digit year.
inline constexpr UnixSeconds kLatestExpiry = 253402300799;
// Expiry of cookies deleted by "Max-Age" of zero or less.
inline constexpr UnixSeconds kEarliestExpiry = 0;

// A Set-Cookie string after the parsing step, before the store decides on
// domain, path and expiry for a given request.
struct SetCookie {
  std::string name;
  std::string value;
  std::optional<UnixSeconds> expires;  // last valid Expires
  std::optional<std::int64_t> max_age;  // last valid Max-Age, in seconds
  std::optional<std::string> domain;  // last non-empty Domain, lower case, no leading "."
  std::optional<std::string> path;  // last Path; "" when it was empty or not absolute
  bool secure = false;
  bool http_only = false;
  bool partitioned = false;
  std::string same_site;  // "", "Strict", "Lax" or "None"
};

// Parses one Set-Cookie header value; nullopt when the whole string is to be
// ignored (no "=", empty name, control characters, not UTF-8).
std::optional<SetCookie> parse_set_cookie(std::string_view header);

// The cookie-date algorithm; nullopt when the text is not a date.
std::optional<UnixSeconds> parse_cookie_date(std::string_view text);

// "Sun, 06 Nov 1994 08:49:37 GMT".
std::string format_http_date(UnixSeconds time);
// "1994-11-06T08:49:37Z".
std::string format_rfc3339(UnixSeconds time);
// Any RFC 3339 date-time with a four-digit year; fractions are dropped.
std::optional<UnixSeconds> parse_rfc3339(std::string_view text);

// The matching rules on canonical (lower-case) host names and paths.
bool is_ip_address(std::string_view host);
bool domain_matches(std::string_view host, std::string_view domain);
bool path_matches(std::string_view request_path, std::string_view cookie_path);
std::string default_path(std::string_view request_path);

bool is_valid_utf8(std::string_view text);

}  // namespace tessary::net
