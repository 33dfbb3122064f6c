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

int64_t nowMs();
// ISO 8601 UTC with milliseconds: 2026-01-31T08:15:00.123Z
std::string isoTime(int64_t ms);

// 256 random bits as unpadded base64url (43 characters).
std::string randomToken();
// What is stored in place of a token: hex BLAKE2b-256 of it.
std::string tokenHash(std::string_view token);
// A token has the shape randomToken() makes; anything else is refused before any lookup.
bool isTokenShaped(std::string_view token);
// 16 random bytes as standard base64: the account's key-derivation salt.
std::string randomSalt();

struct PasswordCost {
  unsigned long long opsLimit;
  size_t memLimitBytes;
};
std::string hashPassword(const std::string& password, PasswordCost cost);
bool verifyPassword(const std::string& hash, const std::string& password);
// Spends the time of a verification when there is no account, so that sign-in
// takes as long for an unknown address as for a wrong password.
void verifyDummyPassword(const std::string& password, PasswordCost cost);

// Trimmed and lower-cased; nullopt when it is not a plausible address.
std::optional<std::string> normalizeEmail(std::string_view email);
std::string trim(std::string_view text);
// The user-readable error for a first name (already trimmed), or "" when it is acceptable.
std::string nameProblem(std::string_view name);
// The user-readable error for a new password, or "" when it is acceptable.
std::string passwordProblem(const std::string& password);
bool validUtf8(std::string_view text);

std::string sessionCookie(const std::string& token);
std::string clearedSessionCookie();
// The session token from a Cookie header, or "" when there is none.
std::string cookieToken(std::string_view cookieHeader);
// Whether an Accept-Encoding header lists `coding` (case-insensitive) with a
// weight above zero.
bool acceptsEncoding(std::string_view acceptEncoding, std::string_view coding);

// The share token of a link: keyed BLAKE2b of the link's nonce under the
// service secret, so that only the nonce and the token's hash are stored and
// the status call can still give the link back.
std::string shareToken(const std::string& secret, const std::string& nonce);

// What an upload becomes: the stored copy (sealed or plain) and the share copy
// it carries, or a user-readable error.
struct UploadCheck {
  std::string error;
  std::string copy;  // JSON text of the stored copy: the download answer without updatedAt
  std::optional<std::string> shareData;
};
UploadCheck checkUpload(json body);
// The same check for the usual upload, a sealed copy, read without building a
// JSON tree of megabytes; nullopt when the body is anything else (then parse it
// and use checkUpload).
std::optional<UploadCheck> checkSealedUpload(std::string_view body);
// The download answer (JSON text) for a stored copy.
std::string downloadAnswer(const std::string& copy, int64_t updatedAt);

// The client address that rate limits count: the peer, or, when trustProxy is
// on and the peer is one of trustedProxies, the last X-Forwarded-For entry that
// is not itself a trusted proxy (entries left of it are whatever the client sent).
std::string clientAddress(const std::string& peer, std::string_view forwardedFor, bool trustProxy,
                          const std::vector<std::string>& trustedProxies);

}  // namespace tessary
