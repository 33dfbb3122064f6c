// Service settings: one JSON file, each key overridable by an environment variable.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace tessary {

struct Config {
  std::string listenAddress = "127.0.0.1";
  int listenPort = 8080;
  std::string tlsCert;  // both empty: plain HTTP (behind a reverse proxy or on loopback)
  std::string tlsKey;
  std::string database = "sqlite:tessary.db";  // sqlite:<path> or postgresql://...
  std::string publicOrigin = "http://127.0.0.1:8080";
  bool trustProxy = false;  // take the client address from X-Forwarded-For ...
  std::vector<std::string> trustedProxies = {"127.0.0.1", "::1"};  // ... when the peer is one of these
  std::string smtpUrl;      // e.g. smtps://mail.example.org:465 or smtp://host:587
  std::string smtpUser;
  std::string smtpPassword;
  std::string smtpFrom = "Tessary <no-reply@localhost>";
  std::string feedbackTo;
  std::string webDir = "build/web";
  std::string releasesDir = "releases";
  std::string outboxDir = "outbox";
  std::string secretFile = "tessary-secret.key";
  int threads = 32;
  int databaseConnections = 8;
  int readTimeoutSeconds = 20;
  unsigned long long argon2OpsLimit = 2;        // libsodium "interactive"
  unsigned long long argon2MemLimitKib = 65536;  // 64 MiB
  int loginLimitPerAddress = 30;  // attempts per 15 minutes
  int loginLimitPerAccount = 10;
  int resetLimitPerAddress = 10;  // forgot/reset requests per hour
  int resetLimitPerAccount = 3;
  int shareLinkDays = 90;
  int mailRetrySeconds = 60;  // first wait after a failed SMTP attempt; doubles with each attempt
  int mailMaxAttempts = 8;
};

// The names of all keys, as written in the file; the environment variable of a
// key is TESSARY_ plus the key in upper snake case (listenPort: TESSARY_LISTEN_PORT).
std::vector<std::string> configKeys();
std::string envName(const std::string& key);

// Reads the file (when path is non-empty), then the environment. Throws
// std::runtime_error naming the key on unknown keys or wrong types.
Config loadConfig(const std::string& path, const std::map<std::string, std::string>& env);
std::map<std::string, std::string> processEnvironment();

}  // namespace tessary
