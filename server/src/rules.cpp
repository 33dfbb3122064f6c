/*
 * Implements the service's rules as stateless functions on libsodium, nlohmann::json and simdjson.
 * They cover random tokens and their hashes, Argon2id password hashes, e-mail, name and password
 * checks, cookie and Accept-Encoding parsing, share tokens, upload checks and the client address
 * behind proxies. A session or link token travels as 43 base64url characters and is looked up by
 * its unkeyed hash. A share token is instead a keyed hash of a nonce, so it can be made again at
 * any time. An upload goes to check_sealed_upload first, and to check_upload only when that
 * returns nullopt. Both produce the copy text that download_answer later extends.
 */
#include "rules.h"

#include <simdjson.h>
#include <sodium.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <stdexcept>

namespace tessary {

int64_t now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::string iso_time(int64_t ms) {
  time_t seconds = static_cast<time_t>(ms / 1000);
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms % 1000));
  return buf;
}

namespace {

std::string base64(const unsigned char* data, size_t size, int variant) {
  // The encoded length includes the terminating NUL, and strlen cuts the string back to the text.
  // For 32 bytes without padding, that is 44 bytes with 43 characters.
  std::string out(sodium_base64_encoded_len(size, variant), '\0');
  sodium_bin2base64(out.data(), out.size(), data, size, variant);
  out.resize(std::strlen(out.c_str()));
  return out;
}

std::string hex(const unsigned char* data, size_t size) {
  // One byte is added for sodium_bin2hex's NUL and popped afterwards, leaving exactly 2 × size
  // characters.
  std::string out(size * 2 + 1, '\0');
  sodium_bin2hex(out.data(), out.size(), data, size);
  out.pop_back();
  return out;
}

}  // namespace

std::string random_token() {
  unsigned char bytes[32];
  randombytes_buf(bytes, sizeof bytes);
  return base64(bytes, sizeof bytes, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
}

std::string token_hash(std::string_view token) {
  unsigned char out[32];
  // The hash is unkeyed, so the same token always gives the same 64 hex characters and can be
  // found by them.
  crypto_generichash(out, sizeof out, reinterpret_cast<const unsigned char*>(token.data()), token.size(), nullptr, 0);
  return hex(out, sizeof out);
}

bool is_token_shaped(std::string_view token) {
  // 43 characters is 256 bits in base64url without padding: 256 / 6 rounds up to 43. Any other
  // length or any character outside A–Z, a–z, 0–9, '-' and '_' is refused.
  return token.size() == 43 && std::all_of(token.begin(), token.end(), [](char c) {
           return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_';
         });
}

std::string random_salt() {
  unsigned char bytes[16];
  randombytes_buf(bytes, sizeof bytes);
  return base64(bytes, sizeof bytes, sodium_base64_VARIANT_ORIGINAL);
}

std::string hash_password(const std::string& password, PasswordCost cost) {
  char out[crypto_pwhash_STRBYTES];
  // The result string holds the algorithm, the cost and the salt. That is why verify_password
  // needs no cost argument.
  if (crypto_pwhash_str_alg(out, password.data(), password.size(), cost.ops_limit, cost.mem_limit_bytes,
                            crypto_pwhash_ALG_ARGON2ID13) != 0)
    throw std::runtime_error("password hashing ran out of memory");
  return out;
}

bool verify_password(const std::string& hash, const std::string& password) {
  return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

void verify_dummy_password(const std::string& password, PasswordCost cost) {
  // The static is built once, on the first call and with that call's cost, and later calls reuse
  // it. Its verification result is deliberately ignored.
  static const std::string dummy = hash_password(random_token(), cost);
  verify_password(dummy, password);
}

std::string trim(std::string_view text) {
  const char* space = " \t\r\n";
  auto start = text.find_first_not_of(space);
  // Empty or all-whitespace text gives "".
  if (start == std::string_view::npos) return "";
  auto end = text.find_last_not_of(space);
  return std::string(text.substr(start, end - start + 1));
}

bool valid_utf8(std::string_view text) {
  try {
    (void)json(std::string(text)).dump();
    return true;
  } catch (const json::exception&) {
    return false;
  }
}

std::optional<std::string> normalize_email(std::string_view email) {
  std::string out = trim(email);
  // tolower on unsigned bytes in the default C locale changes only ASCII letters. Bytes above 0x7f
  // are left alone.
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (out.empty() || out.size() > kMaxEmailLength || !valid_utf8(out)) return std::nullopt;
  auto at = out.find('@');
  // There must be exactly one '@', and it must be neither first nor last. "a@b" passes, while
  // "@b", "a@" and "a@b@c" fail, and no dot is required.
  if (at == 0 || at == std::string::npos || at != out.rfind('@') || at + 1 == out.size()) return std::nullopt;
  for (unsigned char c : out)
    if (c <= ' ' || c == 0x7f || c == '<' || c == '>' || c == ',' || c == ';') return std::nullopt;
  return out;
}

std::string name_problem(std::string_view name) {
  if (name.size() > kMaxNameLength) return "The name is too long (at most 100 characters)";
  if (!valid_utf8(name)) return "The name contains invalid characters";
  // Control characters, and the Unicode line breaks U+0085, U+2028 and U+2029.
  for (size_t i = 0; i < name.size(); ++i) {
    auto c = static_cast<unsigned char>(name[i]);
    // The checks work on bytes because valid_utf8 has already passed. U+0085 is C2 85 in UTF-8,
    // and U+2028 and U+2029 are E2 80 A8 and E2 80 A9.
    bool line_break =
        (c == 0xc2 && i + 1 < name.size() && name[i + 1] == '\x85') ||
        (c == 0xe2 && i + 2 < name.size() && name[i + 1] == '\x80' && (name[i + 2] == '\xa8' || name[i + 2] == '\xa9'));
    if (c < 0x20 || c == 0x7f || line_break) return "The name cannot contain line breaks or control characters";
  }
  return "";
}

std::string password_problem(const std::string& password) {
  // Both limits count bytes, not characters.
  if (password.size() < kMinPasswordLength) return "Password must be at least 8 characters";
  if (password.size() > kMaxPasswordLength) return "Password must be at most 1024 characters";
  if (!valid_utf8(password)) return "Password contains invalid characters";
  return "";
}

std::string session_cookie(const std::string& token) {
  // Max-Age is in seconds: 30 days gives 2592000.
  return std::string(kCookieName) + "=" + token + "; Path=/; Max-Age=" + std::to_string(kSessionLifetime / 1000) +
         "; HttpOnly; Secure; SameSite=Strict";
}

std::string cleared_session_cookie() {
  return std::string(kCookieName) + "=; Path=/; Max-Age=0; HttpOnly; Secure; SameSite=Strict";
}

std::string cookie_token(std::string_view header) {
  const std::string prefix = std::string(kCookieName) + "=";
  size_t pos = 0;
  while (pos < header.size()) {
    size_t end = header.find(';', pos);
    if (end == std::string_view::npos) end = header.size();
    std::string pair = trim(header.substr(pos, end - pos));
    // The first part that starts exactly with "tessary_session=" wins, and its value may be "".
    // Names differing in case or spacing do not match.
    if (pair.rfind(prefix, 0) == 0) return pair.substr(prefix.size());
    pos = end + 1;
  }
  return "";
}

bool accepts_encoding(std::string_view header, std::string_view coding) {
  auto lower = [](std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
  };
  const std::string wanted = lower(std::string(coding));
  size_t pos = 0;
  while (pos < header.size()) {
    size_t end = header.find(',', pos);
    if (end == std::string_view::npos) end = header.size();
    std::string item = lower(trim(header.substr(pos, end - pos)));
    pos = end + 1;
    size_t semicolon = item.find(';');
    // For example, "GZIP" or "gzip;q=0.5" gives true, and "gzip;q=0" gives false. An unparseable
    // weight gives false, and a parameter other than q= counts as accepted. A "*" entry never
    // matches.
    if (trim(item.substr(0, semicolon)) != wanted) continue;
    if (semicolon == std::string::npos) return true;
    std::string param = trim(item.substr(semicolon + 1));
    if (param.rfind("q=", 0) != 0) return true;
    try {
      return std::stod(param.substr(2)) > 0;
    } catch (const std::exception&) {
      return false;
    }
  }
  return false;
}

std::string share_token(const std::string& secret, const std::string& nonce) {
  unsigned char out[32];
  // Keying with the secret means the same nonce always gives the same token. Without the secret,
  // the nonce alone gives no token.
  crypto_generichash(out, sizeof out, reinterpret_cast<const unsigned char*>(nonce.data()), nonce.size(),
                     reinterpret_cast<const unsigned char*>(secret.data()), secret.size());
  return base64(out, sizeof out, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
}

UploadCheck check_upload(json body) {
  UploadCheck result;
  if (!body.is_object()) {
    result.error = "The upload must be a JSON object";
    return result;
  }
  if (body.contains("encryptedData")) {
    // This is a reference into the body. Its string is moved into the copy, so it must not be read
    // afterwards.
    json& data = body["encryptedData"];
    if (!data.is_string() || data.get_ref<const std::string&>().empty()) {
      result.error = "encryptedData must be non-empty text";
      return result;
    }
    if (body.contains("shareData") && !body["shareData"].is_null()) {
      if (!body["shareData"].is_string()) {
        result.error = "shareData must be text";
        return result;
      }
      result.share_data = std::move(body["shareData"].get_ref<std::string&>());
    }
    // The share copy is stored beside the copy, not inside it.
    result.copy = json{{"e2e", true}, {"encryptedData", std::move(data)}}.dump();
    return result;
  }
  if (!body.contains("observations") || !body["observations"].is_array()) {
    result.error = "The upload needs encryptedData, or observations as a list";
    return result;
  }
  if (!body.contains("cycles") || !body["cycles"].is_array()) {
    result.error = "cycles must be a list";
    return result;
  }
  // A missing settings field is stored as null, so a plain copy always has exactly the three keys.
  json settings = nullptr;
  if (body.contains("settings")) {
    if (!body["settings"].is_object() && !body["settings"].is_null()) {
      result.error = "settings must be an object";
      return result;
    }
    settings = std::move(body["settings"]);
  }
  result.copy = json{{"observations", std::move(body["observations"])},
                     {"cycles", std::move(body["cycles"])},
                     {"settings", std::move(settings)}}
                    .dump();
  return result;
}

std::optional<UploadCheck> check_sealed_upload(std::string_view body) {
  // Each thread keeps its own parser, whose buffers are reused across calls. padded_string copies
  // the body with the extra padding simdjson reads past the end.
  thread_local simdjson::dom::parser parser;
  simdjson::padded_string padded(body);
  simdjson::dom::object object;
  simdjson::dom::element data;
  // The result is nullopt for a body that is not an object or has no encryptedData, and the caller
  // then parses the body fully. An encryptedData that is present but wrong gives an error here,
  // the same one check_upload gives.
  if (parser.parse(padded).get_object().get(object) || object["encryptedData"].get(data)) return std::nullopt;
  UploadCheck result;
  std::string_view text;
  if (data.get_string().get(text) || text.empty()) {
    result.error = "encryptedData must be non-empty text";
    return result;
  }
  simdjson::dom::element share;
  // When shareData is missing or null, share_data stays empty, as in check_upload.
  if (!object["shareData"].get(share) && !share.is_null()) {
    std::string_view share_text;
    if (share.get_string().get(share_text)) {
      result.error = "shareData must be text";
      return result;
    }
    result.share_data = std::string(share_text);
  }
  // The text is serialised again through nlohmann::json, so its escapes come out as check_upload
  // would write them.
  result.copy = json{{"e2e", true}, {"encryptedData", std::string(text)}}.dump();
  return result;
}

std::string download_answer(const std::string& copy, int64_t updated_at) {
  // The stored copy is already the answer's JSON object; only updatedAt is added.
  std::string out = copy.substr(0, copy.rfind('}'));
  out += ",\"updatedAt\":\"" + iso_time(updated_at) + "\"}";
  return out;
}

std::string client_address(const std::string& peer, std::string_view forwarded_for, bool trust_proxy,
                           const std::vector<std::string>& trusted_proxies) {
  auto trusted = [&](const std::string& address) {
    return std::find(trusted_proxies.begin(), trusted_proxies.end(), address) != trusted_proxies.end();
  };
  // For a peer that is not a trusted proxy, X-Forwarded-For is ignored entirely.
  if (!trust_proxy || !trusted(peer)) return peer;
  std::string address = peer;
  // From the right: each trusted proxy vouches for the entry before it.
  size_t end = forwarded_for.size();
  // Entries are read from the right. For example, with peer P trusted and the header "X, T" where
  // T is trusted, T is skipped and X is returned. If every entry is trusted, the leftmost is
  // returned, and empty entries are passed over.
  while (end > 0) {
    size_t comma = forwarded_for.rfind(',', end - 1);
    size_t start = comma == std::string_view::npos ? 0 : comma + 1;
    std::string entry = trim(forwarded_for.substr(start, end - start));
    if (!entry.empty()) {
      address = entry;
      if (!trusted(entry)) break;
    }
    if (comma == std::string_view::npos) break;
    end = comma;
  }
  return address;
}

}  // namespace tessary
