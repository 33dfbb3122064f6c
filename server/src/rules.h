// The service's rules as plain functions: tokens, passwords, cookies, input checks,
// rate limits and the shape of a stored copy. No HTTP and no storage here.
#pragma once
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessary {

using json = nlohmann::json;

constexpr int64_t kMinute = 60 * 1000;
constexpr int64_t kHour = 60 * kMinute;
constexpr int64_t kDay = 24 * kHour;
constexpr int64_t kSessionLifetime = 30 * kDay;
constexpr int64_t kVerifyLifetime = 24 * kHour;
constexpr int64_t kResetLifetime = 1 * kHour;
constexpr size_t kMaxBodyBytes = 25 * 1024 * 1024;
constexpr size_t kMinPasswordLength = 8;
constexpr size_t kMaxPasswordLength = 1024;
constexpr size_t kMaxNameLength = 100;
constexpr size_t kMaxEmailLength = 254;
constexpr size_t kMaxFeedbackLength = 20000;
constexpr const char* kCookieName = "tessary_session";

int64_t now_ms();
// ISO 8601 UTC with milliseconds: 2026-01-31T08:15:00.123Z
std::string iso_time(int64_t ms);

// 256 random bits as unpadded base64url (43 characters).
std::string random_token();
// What is stored in place of a token: hex BLAKE2b-256 of it.
std::string token_hash(std::string_view token);
// A token has the shape random_token() makes; anything else is refused before any lookup.
bool is_token_shaped(std::string_view token);
// 16 random bytes as standard base64: the account's key-derivation salt.
std::string random_salt();

struct PasswordCost {
  unsigned long long ops_limit;
  size_t mem_limit_bytes;
};
std::string hash_password(const std::string& password, PasswordCost cost);
bool verify_password(const std::string& hash, const std::string& password);
// Spends the time of a verification when there is no account, so that sign-in
// takes as long for an unknown address as for a wrong password.
void verify_dummy_password(const std::string& password, PasswordCost cost);

// Trimmed and lower-cased; nullopt when it is not a plausible address.
std::optional<std::string> normalize_email(std::string_view email);
std::string trim(std::string_view text);
// The user-readable error for a first name (already trimmed), or "" when it is acceptable.
std::string name_problem(std::string_view name);
// The user-readable error for a new password, or "" when it is acceptable.
std::string password_problem(const std::string& password);
bool valid_utf8(std::string_view text);

std::string session_cookie(const std::string& token);
std::string cleared_session_cookie();
// The session token from a Cookie header, or "" when there is none.
std::string cookie_token(std::string_view cookie_header);
// Whether an Accept-Encoding header lists `coding` (case-insensitive) with a
// weight above zero.
bool accepts_encoding(std::string_view accept_encoding, std::string_view coding);

// The share token of a link: keyed BLAKE2b of the link's nonce under the
// service secret, so that only the nonce and the token's hash are stored and
// the status call can still give the link back.
std::string share_token(const std::string& secret, const std::string& nonce);

// What an upload becomes: the stored copy (sealed or plain) and the share copy
// it carries, or a user-readable error.
struct UploadCheck {
  std::string error;
  std::string copy;  // JSON text of the stored copy: the download answer without updatedAt
  std::optional<std::string> share_data;
};
UploadCheck check_upload(json body);
// The same check for the usual upload, a sealed copy, read without building a
// JSON tree of megabytes; nullopt when the body is anything else (then parse it
// and use check_upload).
std::optional<UploadCheck> check_sealed_upload(std::string_view body);
// The download answer (JSON text) for a stored copy.
std::string download_answer(const std::string& copy, int64_t updated_at);

// The client address that rate limits count: the peer, or, when trust_proxy is
// on and the peer is one of trusted_proxies, the last X-Forwarded-For entry that
// is not itself a trusted proxy (entries left of it are whatever the client sent).
std::string client_address(const std::string& peer, std::string_view forwarded_for, bool trust_proxy,
                           const std::vector<std::string>& trusted_proxies);

}  // namespace tessary
