#include "cookie.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <limits>

#include "ascii.h"

namespace tessary::net {
namespace {

bool is_wsp(char c) { return c == ' ' || c == '\t'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::string_view trim_wsp(std::string_view s) {
  while (!s.empty() && is_wsp(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_wsp(s.back())) s.remove_suffix(1);
  return s;
}

// Control characters other than HTAB make the whole string invalid.
bool has_forbidden_control(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char c) {
    auto u = static_cast<unsigned char>(c);
    return (u < 0x20 && u != '\t') || u == 0x7f;
  });
}

// Max-Age: an optional "-" and digits only; saturates instead of overflowing.
std::optional<std::int64_t> parse_max_age(std::string_view v) {
  if (v.empty() || !(is_digit(v[0]) || v[0] == '-')) return std::nullopt;
  bool negative = v[0] == '-';
  std::string_view digits = negative ? v.substr(1) : v;
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), is_digit)) return std::nullopt;
  std::int64_t n = 0;
  constexpr std::int64_t kCap = std::numeric_limits<std::int64_t>::max() / 10 - 10;
  for (char c : digits) {
    if (n > kCap) break;
    n = n * 10 + (c - '0');
  }
  return negative ? -n : n;
}

void apply_attribute(SetCookie& cookie, std::string_view av) {
  std::string_view name = av, value;
  if (auto eq = av.find('='); eq != std::string_view::npos) {
    name = av.substr(0, eq);
    value = av.substr(eq + 1);
  }
  name = trim_wsp(name);
  value = trim_wsp(value);
  if (iequals(name, "expires")) {
    if (auto t = parse_cookie_date(value)) cookie.expires = *t;
  } else if (iequals(name, "max-age")) {
    if (auto n = parse_max_age(value)) cookie.max_age = *n;
  } else if (iequals(name, "domain")) {
    if (value.empty()) return;  // an empty Domain is ignored entirely
    if (value.front() == '.') value.remove_prefix(1);
    cookie.domain = lower(value);
  } else if (iequals(name, "path")) {
    cookie.path = (value.empty() || value.front() != '/') ? std::string() : std::string(value);
  } else if (iequals(name, "secure")) {
    cookie.secure = true;
  } else if (iequals(name, "httponly")) {
    cookie.http_only = true;
  } else if (iequals(name, "partitioned")) {
    cookie.partitioned = true;
  } else if (iequals(name, "samesite")) {
    for (const char* known : {"Strict", "Lax", "None"})
      if (iequals(value, known)) cookie.same_site = known;
  }
}

// --- cookie dates

bool is_date_delimiter(unsigned char c) {
  return c == 0x09 || (c >= 0x20 && c <= 0x2f) || (c >= 0x3b && c <= 0x40) || (c >= 0x5b && c <= 0x60) ||
         (c >= 0x7b && c <= 0x7e);
}

// 1*max DIGIT at the start of s, followed by nothing or a non-digit.
std::optional<int> leading_number(std::string_view& s, std::size_t min, std::size_t max) {
  std::size_t n = 0;
  while (n < s.size() && is_digit(s[n])) ++n;
  if (n < min || n > max) return std::nullopt;
  int value = 0;
  for (std::size_t i = 0; i < n; ++i) value = value * 10 + (s[i] - '0');
  s.remove_prefix(n);
  return value;
}

bool parse_time_token(std::string_view t, int& h, int& m, int& s) {
  auto hh = leading_number(t, 1, 2);
  if (!hh || t.empty() || t.front() != ':') return false;
  t.remove_prefix(1);
  auto mm = leading_number(t, 1, 2);
  if (!mm || t.empty() || t.front() != ':') return false;
  t.remove_prefix(1);
  auto ss = leading_number(t, 1, 2);
  if (!ss) return false;
  h = *hh, m = *mm, s = *ss;
  return true;
}

constexpr std::array<const char*, 12> kMonths = {"jan", "feb", "mar", "apr", "may", "jun",
                                                 "jul", "aug", "sep", "oct", "nov", "dec"};
constexpr std::array<const char*, 12> kMonthNames = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr std::array<const char*, 7> kWeekdayNames = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

std::optional<UnixSeconds> to_unix(int year, int month, int day, int h, int m, int s) {
  using namespace std::chrono;
  year_month_day ymd{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)},
                     std::chrono::day{static_cast<unsigned>(day)}};
  if (!ymd.ok()) return std::nullopt;
  auto days = sys_days{ymd}.time_since_epoch().count();
  return static_cast<UnixSeconds>(days) * 86400 + h * 3600 + m * 60 + s;
}

struct Civil {
  int year, month, day, hour, minute, second, weekday;
};

Civil to_civil(UnixSeconds t) {
  using namespace std::chrono;
  auto days = static_cast<long>(t >= 0 ? t / 86400 : (t - 86399) / 86400);
  long rest = static_cast<long>(t - static_cast<UnixSeconds>(days) * 86400);
  sys_days d{std::chrono::days{days}};
  year_month_day ymd{d};
  weekday wd{d};
  return {static_cast<int>(ymd.year()),
          static_cast<int>(static_cast<unsigned>(ymd.month())),
          static_cast<int>(static_cast<unsigned>(ymd.day())),
          static_cast<int>(rest / 3600),
          static_cast<int>(rest / 60 % 60),
          static_cast<int>(rest % 60),
          static_cast<int>(wd.c_encoding())};
}

bool decode_utf8_sequence(std::string_view s, std::size_t& i) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) return ++i, true;
  std::size_t len;
  unsigned char lo = 0x80, hi = 0xbf;
  if (c >= 0xc2 && c <= 0xdf)
    len = 2;
  else if (c >= 0xe0 && c <= 0xef) {
    len = 3;
    if (c == 0xe0) lo = 0xa0;
    if (c == 0xed) hi = 0x9f;
  } else if (c >= 0xf0 && c <= 0xf4) {
    len = 4;
    if (c == 0xf0) lo = 0x90;
    if (c == 0xf4) hi = 0x8f;
  } else
    return false;
  if (i + len > s.size()) return false;
  if (b(i + 1) < lo || b(i + 1) > hi) return false;
  for (std::size_t k = 2; k < len; ++k)
    if (b(i + k) < 0x80 || b(i + k) > 0xbf) return false;
  i += len;
  return true;
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size())
    if (!decode_utf8_sequence(text, i)) return false;
  return true;
}

std::optional<SetCookie> parse_set_cookie(std::string_view header) {
  // NUL, CR and LF end the string, as browsers do; other controls reject it.
  if (auto end = header.find_first_of(std::string_view("\0\r\n", 3)); end != std::string_view::npos)
    header = header.substr(0, end);
  if (has_forbidden_control(header) || !is_valid_utf8(header)) return std::nullopt;

  std::string_view pair = header, attributes;
  if (auto semi = header.find(';'); semi != std::string_view::npos) {
    pair = header.substr(0, semi);
    attributes = header.substr(semi);
  }
  auto eq = pair.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  SetCookie cookie;
  cookie.name = std::string(trim_wsp(pair.substr(0, eq)));
  cookie.value = std::string(trim_wsp(pair.substr(eq + 1)));
  if (cookie.name.empty()) return std::nullopt;

  while (!attributes.empty()) {
    attributes.remove_prefix(1);  // the ";"
    auto next = attributes.find(';');
    apply_attribute(cookie, attributes.substr(0, next));
    attributes = next == std::string_view::npos ? std::string_view() : attributes.substr(next);
  }
  return cookie;
}

std::optional<UnixSeconds> parse_cookie_date(std::string_view text) {
  bool found_time = false, found_day = false, found_month = false, found_year = false;
  int hour = 0, minute = 0, second = 0, day = 0, month = 0, year = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && is_date_delimiter(static_cast<unsigned char>(text[i]))) ++i;
    std::size_t start = i;
    while (i < text.size() && !is_date_delimiter(static_cast<unsigned char>(text[i]))) ++i;
    std::string_view token = text.substr(start, i - start);
    if (token.empty()) continue;

    if (!found_time && parse_time_token(token, hour, minute, second)) {
      found_time = true;
      continue;
    }
    if (!found_day) {
      std::string_view t = token;
      if (auto d = leading_number(t, 1, 2)) {
        found_day = true, day = *d;
        continue;
      }
    }
    if (!found_month && token.size() >= 3) {
      std::string m = lower(token.substr(0, 3));
      auto it = std::find_if(kMonths.begin(), kMonths.end(), [&](const char* name) { return m == name; });
      if (it != kMonths.end()) {
        found_month = true, month = static_cast<int>(it - kMonths.begin()) + 1;
        continue;
      }
    }
    if (!found_year) {
      std::string_view t = token;
      if (auto y = leading_number(t, 2, 4)) {
        found_year = true, year = *y;
        continue;
      }
    }
  }
  if (year >= 70 && year <= 99)
    year += 1900;
  else if (year >= 0 && year <= 69)
    year += 2000;
  if (!found_time || !found_day || !found_month || !found_year) return std::nullopt;
  if (day < 1 || day > 31 || year < 1601 || hour > 23 || minute > 59 || second > 59) return std::nullopt;
  return to_unix(year, month, day, hour, minute, second);
}

std::string format_http_date(UnixSeconds time) {
  Civil c = to_civil(time);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", kWeekdayNames[c.weekday], c.day,
                kMonthNames[c.month - 1], c.year, c.hour, c.minute, c.second);
  return buf;
}

std::string format_rfc3339(UnixSeconds time) {
  Civil c = to_civil(time);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02dZ", c.year, c.month, c.day, c.hour, c.minute, c.second);
  return buf;
}

std::optional<UnixSeconds> parse_rfc3339(std::string_view s) {
  auto number = [&](std::size_t pos, std::size_t len) -> std::optional<int> {
    if (pos + len > s.size()) return std::nullopt;
    int v = 0;
    for (std::size_t k = pos; k < pos + len; ++k) {
      if (!is_digit(s[k])) return std::nullopt;
      v = v * 10 + (s[k] - '0');
    }
    return v;
  };
  auto at = [&](std::size_t pos, char c) { return pos < s.size() && s[pos] == c; };
  auto year = number(0, 4), month = number(5, 2), day = number(8, 2);
  auto hour = number(11, 2), minute = number(14, 2), second = number(17, 2);
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  if (!at(4, '-') || !at(7, '-') || !(at(10, 'T') || at(10, 't')) || !at(13, ':') || !at(16, ':')) return std::nullopt;
  if (*hour > 23 || *minute > 59 || *second > 60) return std::nullopt;
  std::size_t pos = 19;
  if (at(pos, '.')) {
    ++pos;
    std::size_t digits = 0;
    while (pos < s.size() && is_digit(s[pos])) ++pos, ++digits;
    if (digits == 0) return std::nullopt;
  }
  int offset = 0;
  if (at(pos, 'Z') || at(pos, 'z')) {
    ++pos;
  } else if (at(pos, '+') || at(pos, '-')) {
    int sign = s[pos] == '-' ? -1 : 1;
    auto oh = number(pos + 1, 2), om = number(pos + 4, 2);
    if (!oh || !om || !at(pos + 3, ':') || *oh > 23 || *om > 59) return std::nullopt;
    offset = sign * (*oh * 3600 + *om * 60);
    pos += 6;
  } else {
    return std::nullopt;
  }
  if (pos != s.size()) return std::nullopt;
  auto local = to_unix(*year, *month, *day, *hour, *minute, std::min(*second, 59));
  if (!local) return std::nullopt;
  return *local - offset;
}

bool is_ip_address(std::string_view host) {
  if (host.find(':') != std::string_view::npos) return true;  // IPv6, bracketed or not
  std::string text(host);
  unsigned char buf[sizeof(struct in_addr)];
  return inet_pton(AF_INET, text.c_str(), buf) == 1;
}

bool domain_matches(std::string_view host, std::string_view domain) {
  if (host == domain) return true;
  if (domain.empty() || host.size() <= domain.size()) return false;
  return host.ends_with(domain) && host[host.size() - domain.size() - 1] == '.' && !is_ip_address(host);
}

bool path_matches(std::string_view request_path, std::string_view cookie_path) {
  if (request_path == cookie_path) return true;
  if (cookie_path.empty() || !request_path.starts_with(cookie_path)) return false;
  return cookie_path.back() == '/' || request_path[cookie_path.size()] == '/';
}

std::string default_path(std::string_view request_path) {
  if (request_path.empty() || request_path.front() != '/') return "/";
  auto last = request_path.rfind('/');
  if (last == 0) return "/";
  return std::string(request_path.substr(0, last));
}

}  // namespace tessary::net
