// The proxy's cookie store: RFC 6265 storage and matching, persisted as
// cookies.json (one CookieRecord of compact JSON per line). Safe to use from
// several threads; one lock guards every operation, and a save holds it from
// opening the file to closing it.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cookie.h"

namespace tessary::net {

using Clock = std::function<std::chrono::system_clock::time_point()>;

// The current time; tests inject their own clock instead.
std::chrono::system_clock::time_point system_now();

enum class CookieDomainKind { HostOnly, Suffix, NotPresent, Empty };

struct StoredCookie {
  std::string name;
  std::string value;
  CookieDomainKind domain_kind = CookieDomainKind::HostOnly;
  std::string domain;  // host (HostOnly) or domain (Suffix)
  std::string path;
  bool path_from_attribute = false;
  std::optional<UnixSeconds> expires;  // nullopt: ends with the program
  bool secure = false;
  bool http_only = false;
  bool partitioned = false;
  std::string same_site;
  // The attributes as received, kept for the stored Set-Cookie form.
  std::optional<std::int64_t> max_age_attribute;
  std::optional<UnixSeconds> expires_attribute;
  // Order among cookies with equally long paths.
  UnixSeconds created = 0;
  std::uint64_t sequence = 0;
};

// The cookie in Set-Cookie form, attributes in the stored order.
std::string raw_cookie(const StoredCookie& cookie);
// One line of cookies.json, without its "\n".
std::string cookie_record(const StoredCookie& cookie);
// Reads one line of cookies.json; nullopt when it is not a valid record.
std::optional<StoredCookie> parse_cookie_record(std::string_view line);

class CookieJar {
 public:
  explicit CookieJar(Clock clock = system_now);

  // Stores the cookies of one response's Set-Cookie headers for `url`.
  void store(std::string_view url, const std::vector<std::string>& set_cookie_headers);
  // The Cookie header value for a request to `url`; "" when none match.
  std::string cookie_header(std::string_view url);

  // Replaces the jar's content with the file's records, or with nothing when
  // the file is missing or any line of it is invalid. Never reports errors.
  void load(const std::filesystem::path& file);
  // Writes the persistent, unexpired cookies to a new file that replaces the
  // old one; false when that failed (the previous file then stays in place).
  // Skipped when the content equals that of this jar's last save there.
  bool save(const std::filesystem::path& file);

  // Unexpired cookies, for inspection.
  std::vector<StoredCookie> cookies();

 private:
  UnixSeconds now() const;
  void evict_expired(UnixSeconds now);
  void insert(StoredCookie cookie);

  Clock clock_;
  std::mutex mutex_;
  std::vector<StoredCookie> cookies_;
  std::uint64_t next_sequence_ = 0;
  // File and content of the last successful save.
  std::optional<std::pair<std::filesystem::path, std::string>> last_save_;
};

// The parts of a URL the jar decides on: lower-case scheme and host, and the
// path with percent-encoded unreserved characters decoded.
struct CookieUrl {
  std::string scheme;
  std::string host;
  std::string path;
};
std::optional<CookieUrl> split_cookie_url(std::string_view url);

// Secure cookies go to https and to the loopback host, which browsers treat
// as a secure context as well.
bool is_secure_channel(const CookieUrl& url);

// Public suffixes of the Public Suffix List, through libpsl.
bool is_public_suffix(std::string_view domain);

}  // namespace tessary::net
