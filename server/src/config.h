// Service settings: one JSON file, each key overridable by an environment variable.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace tessary {

struct Config {
  std::string listen_address = "127.0.0.1";
  int listen_port = 8080;
  std::string tls_cert;  // both empty: plain HTTP (behind a reverse proxy or on loopback)
  std::string tls_key;
  std::string database = "sqlite:tessary.db";  // sqlite:<path> or postgresql://...
  std::string public_origin = "http://127.0.0.1:8080";
  bool trust_proxy = false;  // take the client address from X-Forwarded-For ...
  std::vector<std::string> trusted_proxies = {"127.0.0.1", "::1"};  // ... when the peer is one of these
  std::string smtp_url;  // e.g. smtps://mail.example.org:465 or smtp://host:587
  std::string smtp_user;
  std::string smtp_password;
  std::string smtp_from = "Tessary <no-reply@localhost>";
  std::string feedback_to;
  std::string web_dir = "build/web";
  std::string releases_dir = "releases";
  std::string outbox_dir = "outbox";
  std::string secret_file = "tessary-secret.key";
  int threads = 32;
  int database_connections = 8;
  int read_timeout_seconds = 20;
  unsigned long long argon2_ops_limit = 2;  // libsodium "interactive"
  unsigned long long argon2_mem_limit_kib = 65536;  // 64 MiB
  int login_limit_per_address = 30;  // attempts per 15 minutes
  int login_limit_per_account = 10;
  int reset_limit_per_address = 10;  // forgot/reset requests per hour
  int reset_limit_per_account = 3;
  int share_link_days = 90;
  int mail_retry_seconds = 60;  // first wait after a failed SMTP attempt; doubles with each attempt
  int mail_max_attempts = 8;
};

// The names of all keys, as written in the file; the environment variable of a
// key is TESSARY_ plus the key in upper snake case (listenPort: TESSARY_LISTEN_PORT).
std::vector<std::string> config_keys();
std::string env_name(const std::string& key);

// Reads the file (when path is non-empty), then the environment. Throws
// std::runtime_error naming the key on unknown keys or wrong types.
Config load_config(const std::string& path, const std::map<std::string, std::string>& env);
std::map<std::string, std::string> process_environment();

}  // namespace tessary
