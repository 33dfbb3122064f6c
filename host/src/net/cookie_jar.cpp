/*
 * Keeps cookies in one vector behind a single mutex and applies the RFC 6265 store and send rules
 * to it. store() parses each Set-Cookie header for a URL and settles its domain, path and expiry;
 * insert() then replaces any cookie with the same name, domain and path. cookie_header() picks the
 * cookies a URL may receive, longest path first, then in creation order. load() and save() turn
 * the vector into one JSON record per line and back; save() writes a temporary file and renames it
 * over the target. Expired cookies are dropped on store and send, and skipped on load, save and
 * cookies().
 */
#include "cookie_jar.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <libpsl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <nlohmann/json.hpp>

#include "ascii.h"

namespace tessary::net {
namespace {

using ordered_json = nlohmann::ordered_json;

bool is_unreserved(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%6F" and "o" name the same path segment (RFC 3986 normalization).
std::string decode_unreserved(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  for (std::size_t i = 0; i < path.size(); ++i) {
    // A '%' needs two more characters: in "/a%6F" (size 5) the '%' at index 2 qualifies because 4
    // < 5, while a trailing "%6" is copied as is.
    if (path[i] == '%' && i + 2 < path.size() && hex_value(path[i + 1]) >= 0 && hex_value(path[i + 2]) >= 0) {
      char c = static_cast<char>(hex_value(path[i + 1]) * 16 + hex_value(path[i + 2]));
      // Only unreserved results are decoded; "%2F" decodes to '/', which is reserved, so it stays
      // encoded and never becomes a segment separator.
      if (is_unreserved(c)) {
        out += c;
        i += 2;
        continue;
      }
    }
    out += path[i];
  }
  return out;
}

// An expiry equal to now already counts as expired, and session cookies (no expiry) never expire
// here. Because kEarliestExpiry is 0, a Max-Age of zero or less is expired at once.
bool is_expired(const StoredCookie& c, UnixSeconds now) { return c.expires && *c.expires <= now; }

// The identity ignores domain_kind, so a host-only cookie and a Domain cookie with the same host
// text, name and path replace each other.
bool same_identity(const StoredCookie& a, const StoredCookie& b) {
  return a.name == b.name && a.domain == b.domain && a.path == b.path;
}

// NotPresent and Empty kinds match no host, so they are never sent; a Secure cookie goes only over
// a secure channel.
bool sends_to(const StoredCookie& c, const CookieUrl& url, bool secure) {
  bool domain_ok = false;
  switch (c.domain_kind) {
    case CookieDomainKind::HostOnly: domain_ok = url.host == c.domain; break;
    case CookieDomainKind::Suffix: domain_ok = domain_matches(url.host, c.domain); break;
    default: break;
  }
  return domain_ok && path_matches(url.path, c.path) && (!c.secure || secure);
}

// Expiry of a new cookie: Max-Age wins over Expires; nullopt = session.
std::optional<UnixSeconds> expiry_of(const SetCookie& sc, UnixSeconds now) {
  if (sc.max_age) {
    if (*sc.max_age <= 0) return kEarliestExpiry;
    // Compares against kLatestExpiry - now instead of adding first, so a huge Max-Age cannot
    // overflow. At now = 1700000000, Max-Age 3600 gives 1700003600, while any Max-Age above
    // 251702300799 gives kLatestExpiry.
    return *sc.max_age > kLatestExpiry - now ? kLatestExpiry : now + *sc.max_age;
  }
  // A past Expires stays past, so the cookie is evicted at the end of store(); only dates beyond
  // kLatestExpiry are clamped.
  if (sc.expires) return std::min(*sc.expires, kLatestExpiry);
  return std::nullopt;
}

ordered_json domain_json(const StoredCookie& c) {
  switch (c.domain_kind) {
    case CookieDomainKind::HostOnly: return ordered_json{{"HostOnly", c.domain}};
    case CookieDomainKind::Suffix: return ordered_json{{"Suffix", c.domain}};
    case CookieDomainKind::NotPresent: return "NotPresent";
    case CookieDomainKind::Empty: return "Empty";
  }
  return "NotPresent";
}

bool read_domain(const nlohmann::json& j, StoredCookie& c) {
  if (j.is_string()) {
    auto s = j.get<std::string>();
    if (s == "NotPresent")
      c.domain_kind = CookieDomainKind::NotPresent;
    else if (s == "Empty")
      c.domain_kind = CookieDomainKind::Empty;
    else
      return false;
    c.domain.clear();
    return true;
  }
  if (!j.is_object() || j.size() != 1) return false;
  auto it = j.begin();
  if (!it.value().is_string()) return false;
  if (it.key() == "HostOnly")
    c.domain_kind = CookieDomainKind::HostOnly;
  else if (it.key() == "Suffix")
    c.domain_kind = CookieDomainKind::Suffix;
  else
    return false;
  c.domain = lower(it.value().get<std::string>());
  return true;
}

bool read_expires(const nlohmann::json& j, StoredCookie& c) {
  if (j.is_string()) {
    if (j.get<std::string>() != "SessionEnd") return false;
    c.expires.reset();
    return true;
  }
  if (!j.is_object() || j.size() != 1 || !j.contains("AtUtc") || !j["AtUtc"].is_string()) return false;
  auto t = parse_rfc3339(j["AtUtc"].get<std::string>());
  if (!t) return false;
  c.expires = *t;
  return true;
}

// Splits file content into lines: "\n" ends a line, a "\r" before it is
// dropped, and the last line may lack its "\n".
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    // "\r" is dropped only when a "\n" follows: "a\r\nb" gives "a" and "b", but a last line "b\r"
    // keeps its "\r". An empty text gives no lines, and a final "\n" adds no empty line.
    if (line.ends_with('\r') && nl != std::string_view::npos) line.remove_suffix(1);
    lines.push_back(line);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
  }
  return lines;
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// nullopt when the file cannot be opened or read (missing, a directory, ...).
std::optional<std::string> read_whole_file(const std::filesystem::path& file) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buffer[8192];
  while (true) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

bool in_creation_order(const StoredCookie& a, const StoredCookie& b) {
  return a.created != b.created ? a.created < b.created : a.sequence < b.sequence;
}

}  // namespace

std::chrono::system_clock::time_point system_now() { return std::chrono::system_clock::now(); }

// Attributes are rebuilt from what was received. Path appears only when it came from an attribute
// and Domain only for Suffix cookies. Max-Age and Expires appear in their received form rather
// than as the computed expiry.
std::string raw_cookie(const StoredCookie& c) {
  std::string out = c.name + "=" + c.value;
  if (c.http_only) out += "; HttpOnly";
  if (!c.same_site.empty()) out += "; SameSite=" + c.same_site;
  if (c.partitioned) out += "; Partitioned";
  if (c.secure) out += "; Secure";
  if (c.path_from_attribute) out += "; Path=" + c.path;
  if (c.domain_kind == CookieDomainKind::Suffix) out += "; Domain=" + c.domain;
  if (c.max_age_attribute) out += "; Max-Age=" + std::to_string(*c.max_age_attribute);
  if (c.expires_attribute) out += "; Expires=" + format_http_date(*c.expires_attribute);
  return out;
}

std::string cookie_record(const StoredCookie& c) {
  ordered_json record;
  record["raw_cookie"] = raw_cookie(c);
  record["path"] = ordered_json::array({c.path, c.path_from_attribute});
  record["domain"] = domain_json(c);
  record["expires"] = c.expires ? ordered_json{{"AtUtc", format_rfc3339(*c.expires)}} : ordered_json("SessionEnd");
  return record.dump();
}

std::optional<StoredCookie> parse_cookie_record(std::string_view line) {
  if (!is_valid_utf8(line)) return std::nullopt;
  auto j = nlohmann::json::parse(line, nullptr, /*allow_exceptions=*/false);
  if (!j.is_object()) return std::nullopt;
  for (const char* key : {"raw_cookie", "path", "domain", "expires"})
    if (!j.contains(key)) return std::nullopt;
  if (!j["raw_cookie"].is_string()) return std::nullopt;
  // Name, value and flags come from re-parsing raw_cookie, so a raw_cookie that parse_set_cookie
  // would ignore fails the whole record.
  auto parsed = parse_set_cookie(j["raw_cookie"].get<std::string>());
  if (!parsed) return std::nullopt;
  const auto& path = j["path"];
  if (!path.is_array() || path.size() != 2 || !path[0].is_string() || !path[1].is_boolean()) return std::nullopt;

  StoredCookie c;
  c.name = parsed->name;
  c.value = parsed->value;
  c.secure = parsed->secure;
  c.http_only = parsed->http_only;
  c.partitioned = parsed->partitioned;
  c.same_site = parsed->same_site;
  c.max_age_attribute = parsed->max_age;
  c.expires_attribute = parsed->expires;
  c.path = path[0].get<std::string>();
  c.path_from_attribute = path[1].get<bool>();
  if (!read_domain(j["domain"], c) || !read_expires(j["expires"], c)) return std::nullopt;
  return c;
}

std::optional<CookieUrl> split_cookie_url(std::string_view url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(curl_url(), curl_url_cleanup);
  if (!handle) return std::nullopt;
  std::string text(url);
  if (curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return std::nullopt;
  auto part = [&](CURLUPart which) -> std::optional<std::string> {
    char* value = nullptr;
    if (curl_url_get(handle.get(), which, &value, 0) != CURLUE_OK || !value) return std::nullopt;
    std::string out(value);
    curl_free(value);
    return out;
  };
  auto scheme = part(CURLUPART_SCHEME), host = part(CURLUPART_HOST), path = part(CURLUPART_PATH);
  if (!scheme || !host) return std::nullopt;
  return CookieUrl{lower(*scheme), lower(*host), decode_unreserved(path.value_or("/"))};
}

bool is_secure_channel(const CookieUrl& url) {
  if (url.scheme == "https") return true;
  const std::string& h = url.host;
  // A host starting with "127." counts as loopback only when is_ip_address accepts the whole host.
  return h == "localhost" || h.ends_with(".localhost") || h == "[::1]" || (h.starts_with("127.") && is_ip_address(h));
}

bool is_public_suffix(std::string_view domain) {
  // The list is loaded once, on the first call, and kept for the life of the process. The built-in
  // list is the fallback; without either, no domain counts as a public suffix.
  static const psl_ctx_t* psl = psl_latest(nullptr);
  if (!psl) psl = psl_builtin();
  if (!psl) return false;
  std::string text(domain);
  return psl_is_public_suffix(psl, text.c_str()) != 0;
}

CookieJar::CookieJar(Clock clock) : clock_(std::move(clock)) {}

UnixSeconds CookieJar::now() const {
  return std::chrono::duration_cast<std::chrono::seconds>(clock_().time_since_epoch()).count();
}

void CookieJar::evict_expired(UnixSeconds t) {
  std::erase_if(cookies_, [&](const StoredCookie& c) { return is_expired(c, t); });
}

void CookieJar::insert(StoredCookie cookie) {
  cookie.sequence = next_sequence_++;
  auto old =
      std::find_if(cookies_.begin(), cookies_.end(), [&](const StoredCookie& c) { return same_identity(c, cookie); });
  // An existing identity keeps its created time and sequence, so an update keeps its send
  // position: set A, then B, then A again, and A still precedes B when their paths are equally
  // long.
  if (old != cookies_.end()) {
    cookie.created = old->created;
    cookie.sequence = old->sequence;
    cookies_.erase(old);
  }
  cookies_.push_back(std::move(cookie));
}

void CookieJar::store(std::string_view url, const std::vector<std::string>& set_cookie_headers) {
  auto target = split_cookie_url(url);
  if (!target) return;
  std::lock_guard lock(mutex_);
  UnixSeconds t = now();
  for (const auto& header : set_cookie_headers) {
    auto sc = parse_set_cookie(header);
    if (!sc) continue;
    StoredCookie c;
    c.name = sc->name;
    c.value = sc->value;
    c.expires = expiry_of(*sc, t);
    c.max_age_attribute = sc->max_age;
    c.expires_attribute = sc->expires;
    std::string domain = sc->domain.value_or("");
    if (!domain.empty() && is_public_suffix(domain)) {
      if (domain != target->host) continue;
      domain.clear();
    }
    if (!domain.empty()) {
      if (!domain_matches(target->host, domain)) continue;
      c.domain_kind = CookieDomainKind::Suffix;
      c.domain = domain;
    } else {
      c.domain_kind = CookieDomainKind::HostOnly;
      c.domain = target->host;
    }
    // A missing or empty Path falls back to the default path of the request.
    c.path_from_attribute = sc->path && !sc->path->empty();
    c.path = c.path_from_attribute ? *sc->path : default_path(target->path);
    c.secure = sc->secure;
    c.http_only = sc->http_only;
    c.partitioned = sc->partitioned;
    c.same_site = sc->same_site;
    c.created = t;
    insert(std::move(c));
  }
  // Eviction runs after insertion, so a Max-Age of zero first replaces the stored cookie of the
  // same identity and then removes it.
  evict_expired(t);
}

std::string CookieJar::cookie_header(std::string_view url) {
  auto target = split_cookie_url(url);
  if (!target) return {};
  bool secure = is_secure_channel(*target);
  std::lock_guard lock(mutex_);
  evict_expired(now());
  std::vector<const StoredCookie*> matches;
  for (const auto& c : cookies_)
    if (sends_to(c, *target, secure)) matches.push_back(&c);
  std::stable_sort(matches.begin(), matches.end(), [](const StoredCookie* a, const StoredCookie* b) {
    // Longer paths come first and equal lengths go in creation order; a "/a/b" cookie is sent
    // before a "/" cookie.
    if (a->path.size() != b->path.size()) return a->path.size() > b->path.size();
    return in_creation_order(*a, *b);
  });
  std::string header;
  for (const auto* c : matches) {
    if (!header.empty()) header += "; ";
    header += c->name + "=" + c->value;
  }
  return header;
}

void CookieJar::load(const std::filesystem::path& file) {
  std::vector<StoredCookie> loaded;
  // The file is read and parsed before the lock is taken. One invalid line empties the loaded
  // list, so the whole file is rejected, not just that line.
  if (auto text = read_whole_file(file)) {
    for (std::string_view line : split_lines(*text)) {
      auto c = parse_cookie_record(line);
      if (!c) {
        loaded.clear();
        break;
      }
      loaded.push_back(std::move(*c));
    }
  }
  std::lock_guard lock(mutex_);
  UnixSeconds t = now();
  // Forgetting the last save makes the next save() write even when its content matches what was
  // saved before.
  last_save_.reset();
  cookies_.clear();
  for (auto& c : loaded) {
    if (is_expired(c, t)) continue;
    // Every loaded cookie gets the same created time, so insert() numbers them in file order.
    // save() wrote them in creation order, and this is how the send order survives a reload.
    c.created = t;
    insert(std::move(c));
  }
}

bool CookieJar::save(const std::filesystem::path& file) {
  std::lock_guard lock(mutex_);
  UnixSeconds t = now();
  // Written in creation order, so that a reload sends them in the same order.
  std::vector<const StoredCookie*> persistent;
  for (const auto& c : cookies_)
    if (c.expires && !is_expired(c, t)) persistent.push_back(&c);
  std::sort(persistent.begin(), persistent.end(),
            [](const StoredCookie* a, const StoredCookie* b) { return in_creation_order(*a, *b); });
  std::string content;
  for (const auto* c : persistent) content += cookie_record(*c) + "\n";
  // The same jar as the last save: the file already holds it. This keeps the
  // synced write off the path of the many calls that change no cookie.
  if (last_save_ && last_save_->first == file && last_save_->second == content) return true;
  last_save_.reset();

  // A whole new file replaces the old one, so a crash or a full disk never
  // leaves half a jar behind. Owner-only: the file holds the sign-in.
  std::string temp = file.string() + ".XXXXXX";
  // The template sits next to the target, so rename() stays on one file system and replaces the
  // file in a single step.
  int fd = ::mkstemp(temp.data());
  if (fd < 0) return false;
  // The data is synced before the rename, so the new name never points to unwritten content.
  bool ok = write_all(fd, content) && ::fsync(fd) == 0;
  // close() runs first, so the descriptor is closed even when the write failed, and a failing
  // close() also fails the save.
  ok = (::close(fd) == 0) && ok;
  if (ok) ok = ::rename(temp.c_str(), file.c_str()) == 0;
  if (!ok) {
    ::unlink(temp.c_str());
    return false;
  }
  // Syncing the directory makes the rename itself durable; errors here are ignored because the
  // file has already been replaced.
  if (int dir = ::open(file.parent_path().empty() ? "." : file.parent_path().c_str(), O_RDONLY | O_DIRECTORY);
      dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  last_save_.emplace(file, std::move(content));
  return true;
}

std::vector<StoredCookie> CookieJar::cookies() {
  std::lock_guard lock(mutex_);
  UnixSeconds t = now();
  std::vector<StoredCookie> out;
  for (const auto& c : cookies_)
    if (!is_expired(c, t)) out.push_back(c);
  return out;
}

}  // namespace tessary::net
