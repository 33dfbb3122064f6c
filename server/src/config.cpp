/*
 * Builds the service settings from an optional JSON file and then from TESSARY_ environment
 * variables. A static table pairs each file key with a setter made by the field template, which
 * picks its type check from the Config member's type. load_config sends every file entry and every
 * matching environment value through those setters, so both sources obey the same checks.
 * Environment values are applied after the file and so override it, and the final tidying and
 * lower bounds run after both. process_environment builds the environment map that load_config
 * takes.
 */
#include "config.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <stdexcept>

// The process environment array is declared here because process_environment walks it directly.
extern char** environ;

namespace tessary {
namespace {

using json = nlohmann::json;

// One settings key: its name as written in the file, and a setter that checks the JSON value's
// type and stores it in the matching Config member, or throws std::runtime_error naming the key.
struct Field {
  const char* key;
  std::function<void(Config&, const json&)> set;
};

// The member pointer fixes T, and if constexpr picks one of four checks: text, list of texts,
// boolean, or, for any other type, a non-negative whole number read as T.
template <typename T>
Field field(const char* key, T Config::*member) {
  return {key, [key, member](Config& c, const json& v) {
            if constexpr (std::is_same_v<T, std::string>) {
              if (!v.is_string()) throw std::runtime_error(std::string("config: ") + key + " must be text");
              c.*member = v.get<std::string>();
            } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
              // A list, or in the environment one text of addresses separated by commas.
              std::vector<std::string> items;
              if (v.is_string()) {
                std::string text = v.get<std::string>();
                // Running up to start == size lets the piece after the last comma be examined. For
                // example, "a, b,,c" yields a, b and c, while an empty text yields an empty list.
                for (size_t start = 0; start <= text.size();) {
                  size_t comma = std::min(text.find(',', start), text.size());
                  std::string item = text.substr(start, comma - start);
                  // An all-blank item is cleared by this erase. The next erase is then harmless,
                  // because find_last_not_of gives npos, which plus one wraps to 0.
                  item.erase(0, item.find_first_not_of(" \t"));
                  item.erase(item.find_last_not_of(" \t") + 1);
                  if (!item.empty()) items.push_back(item);
                  start = comma + 1;
                }
              } else if (v.is_array()) {
                for (const auto& item : v) {
                  if (!item.is_string())
                    throw std::runtime_error(std::string("config: ") + key + " must be a list of texts");
                  items.push_back(item.get<std::string>());
                }
              } else {
                throw std::runtime_error(std::string("config: ") + key + " must be a list of texts");
              }
              // The new list replaces the default entirely rather than adding to it.
              c.*member = items;
            } else if constexpr (std::is_same_v<T, bool>) {
              if (!v.is_boolean()) throw std::runtime_error(std::string("config: ") + key + " must be true or false");
              c.*member = v.get<bool>();
            } else {
              // Zero passes this check; the lower bounds at the end of load_config lift four of
              // the counts to 1.
              if (!v.is_number_integer() || v.get<long long>() < 0)
                throw std::runtime_error(std::string("config: ") + key + " must be a whole number");
              c.*member = v.get<T>();
            }
          }};
}

// The table is built once, on first use. Its order is the order config_keys reports and the order
// in which environment variables are applied.
const std::vector<Field>& fields() {
  static const std::vector<Field> all = {
      field("listenAddress", &Config::listen_address),
      field("listenPort", &Config::listen_port),
      field("tlsCert", &Config::tls_cert),
      field("tlsKey", &Config::tls_key),
      field("database", &Config::database),
      field("publicOrigin", &Config::public_origin),
      field("trustProxy", &Config::trust_proxy),
      field("trustedProxies", &Config::trusted_proxies),
      field("smtpUrl", &Config::smtp_url),
      field("smtpUser", &Config::smtp_user),
      field("smtpPassword", &Config::smtp_password),
      field("smtpFrom", &Config::smtp_from),
      field("feedbackTo", &Config::feedback_to),
      field("webDir", &Config::web_dir),
      field("releasesDir", &Config::releases_dir),
      field("outboxDir", &Config::outbox_dir),
      field("secretFile", &Config::secret_file),
      field("threads", &Config::threads),
      field("databaseConnections", &Config::database_connections),
      field("readTimeoutSeconds", &Config::read_timeout_seconds),
      field("argon2OpsLimit", &Config::argon2_ops_limit),
      field("argon2MemLimitKib", &Config::argon2_mem_limit_kib),
      field("loginLimitPerAddress", &Config::login_limit_per_address),
      field("loginLimitPerAccount", &Config::login_limit_per_account),
      field("resetLimitPerAddress", &Config::reset_limit_per_address),
      field("resetLimitPerAccount", &Config::reset_limit_per_account),
      field("shareLinkDays", &Config::share_link_days),
      field("mailRetrySeconds", &Config::mail_retry_seconds),
      field("mailMaxAttempts", &Config::mail_max_attempts),
  };
  return all;
}

}  // namespace

std::vector<std::string> config_keys() {
  std::vector<std::string> keys;
  for (const auto& f : fields()) keys.emplace_back(f.key);
  return keys;
}

// Each uppercase letter gets an underscore before it and every letter is uppercased, while digits
// pass through, so argon2MemLimitKib becomes TESSARY_ARGON2_MEM_LIMIT_KIB.
std::string env_name(const std::string& key) {
  std::string out = "TESSARY_";
  for (char ch : key) {
    if (std::isupper(static_cast<unsigned char>(ch))) out += '_';
    out += static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  }
  return out;
}

Config load_config(const std::string& path, const std::map<std::string, std::string>& env) {
  Config config;
  if (!path.empty()) {
    std::ifstream in(path);
    if (!in) throw std::runtime_error("config: cannot read " + path);
    // Parses without exceptions and with comments allowed, so a syntax error gives a discarded
    // value that is reported below with the file name.
    json doc = json::parse(in, nullptr, false, true);
    if (doc.is_discarded() || !doc.is_object()) throw std::runtime_error("config: " + path + " is not a JSON object");
    for (auto& [key, value] : doc.items()) {
      if (!key.empty() && key[0] == '_') continue;  // "_comment" and the like
      bool known = false;
      for (const auto& f : fields())
        if (key == f.key) {
          f.set(config, value);
          known = true;
        }
      // A misspelt key fails the load instead of being silently ignored.
      if (!known) throw std::runtime_error("config: unknown key " + key);
    }
  }
  for (const auto& f : fields()) {
    auto it = env.find(env_name(f.key));
    if (it == env.end()) continue;
    // Environment values are text; numbers and booleans are read as JSON.
    json value = json::parse(it->second, nullptr, false);
    if (value.is_discarded() || value.is_string() || value.is_object()) value = it->second;
    // If a text setting's value parsed as a number or boolean, the retry with the raw text
    // succeeds, as for TESSARY_SMTP_PASSWORD=12345. If the retry also fails, as for
    // TESSARY_LISTEN_PORT=abc, its error propagates out of load_config.
    try {
      f.set(config, value);
    } catch (const std::runtime_error&) {
      f.set(config, json(it->second));  // a text key whose value looks like a number
    }
  }
  while (!config.public_origin.empty() && config.public_origin.back() == '/') config.public_origin.pop_back();
  // Setting only one of the certificate and the key is an error.
  if (config.tls_cert.empty() != config.tls_key.empty())
    throw std::runtime_error("config: tlsCert and tlsKey go together");
  // Zeros, which the whole-number check allows, are raised to 1 for these four settings once both
  // sources have been read.
  if (config.threads < 1) config.threads = 1;
  if (config.database_connections < 1) config.database_connections = 1;
  if (config.mail_max_attempts < 1) config.mail_max_attempts = 1;
  if (config.mail_retry_seconds < 1) config.mail_retry_seconds = 1;
  return config;
}

std::map<std::string, std::string> process_environment() {
  std::map<std::string, std::string> env;
  // Only entries that start with TESSARY_ and contain '=' are kept; rfind at position 0 is a
  // prefix test.
  for (char** e = environ; e && *e; ++e) {
    std::string entry(*e);
    auto eq = entry.find('=');
    if (eq != std::string::npos && entry.rfind("TESSARY_", 0) == 0) env[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  return env;
}

}  // namespace tessary
