#include "config.h"

#include <cctype>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <algorithm>

extern char** environ;

namespace tessary {
namespace {

using json = nlohmann::json;

struct Field {
  const char* key;
  std::function<void(Config&, const json&)> set;
};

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
                for (size_t start = 0; start <= text.size();) {
                  size_t comma = std::min(text.find(',', start), text.size());
                  std::string item = text.substr(start, comma - start);
                  item.erase(0, item.find_first_not_of(" \t"));
                  item.erase(item.find_last_not_of(" \t") + 1);
                  if (!item.empty()) items.push_back(item);
                  start = comma + 1;
                }
              } else if (v.is_array()) {
                for (const auto& item : v) {
                  if (!item.is_string()) throw std::runtime_error(std::string("config: ") + key + " must be a list of texts");
                  items.push_back(item.get<std::string>());
                }
              } else {
                throw std::runtime_error(std::string("config: ") + key + " must be a list of texts");
              }
              c.*member = items;
            } else if constexpr (std::is_same_v<T, bool>) {
              if (!v.is_boolean()) throw std::runtime_error(std::string("config: ") + key + " must be true or false");
              c.*member = v.get<bool>();
            } else {
              if (!v.is_number_integer() || v.get<long long>() < 0)
                throw std::runtime_error(std::string("config: ") + key + " must be a whole number");
              c.*member = v.get<T>();
            }
          }};
}

const std::vector<Field>& fields() {
  static const std::vector<Field> all = {
      field("listenAddress", &Config::listenAddress),
      field("listenPort", &Config::listenPort),
      field("tlsCert", &Config::tlsCert),
      field("tlsKey", &Config::tlsKey),
      field("database", &Config::database),
      field("publicOrigin", &Config::publicOrigin),
      field("trustProxy", &Config::trustProxy),
      field("trustedProxies", &Config::trustedProxies),
      field("smtpUrl", &Config::smtpUrl),
      field("smtpUser", &Config::smtpUser),
      field("smtpPassword", &Config::smtpPassword),
      field("smtpFrom", &Config::smtpFrom),
      field("feedbackTo", &Config::feedbackTo),
      field("webDir", &Config::webDir),
      field("releasesDir", &Config::releasesDir),
      field("outboxDir", &Config::outboxDir),
      field("secretFile", &Config::secretFile),
      field("threads", &Config::threads),
      field("databaseConnections", &Config::databaseConnections),
      field("readTimeoutSeconds", &Config::readTimeoutSeconds),
      field("argon2OpsLimit", &Config::argon2OpsLimit),
      field("argon2MemLimitKib", &Config::argon2MemLimitKib),
      field("loginLimitPerAddress", &Config::loginLimitPerAddress),
      field("loginLimitPerAccount", &Config::loginLimitPerAccount),
      field("resetLimitPerAddress", &Config::resetLimitPerAddress),
      field("resetLimitPerAccount", &Config::resetLimitPerAccount),
      field("shareLinkDays", &Config::shareLinkDays),
      field("mailRetrySeconds", &Config::mailRetrySeconds),
      field("mailMaxAttempts", &Config::mailMaxAttempts),
  };
  return all;
}

}  // namespace

std::vector<std::string> configKeys() {
  std::vector<std::string> keys;
  for (const auto& f : fields()) keys.emplace_back(f.key);
  return keys;
}

std::string envName(const std::string& key) {
  std::string out = "TESSARY_";
  for (char ch : key) {
    if (std::isupper(static_cast<unsigned char>(ch))) out += '_';
    out += static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  }
  return out;
}

Config loadConfig(const std::string& path, const std::map<std::string, std::string>& env) {
  Config config;
  if (!path.empty()) {
    std::ifstream in(path);
    if (!in) throw std::runtime_error("config: cannot read " + path);
    json doc = json::parse(in, nullptr, false, true);
    if (doc.is_discarded() || !doc.is_object()) throw std::runtime_error("config: " + path + " is not a JSON object");
    for (auto& [key, value] : doc.items()) {
      if (!key.empty() && key[0] == '_') continue;  // "_comment" and the like
      bool known = false;
      for (const auto& f : fields())
        if (key == f.key) { f.set(config, value); known = true; }
      if (!known) throw std::runtime_error("config: unknown key " + key);
    }
  }
  for (const auto& f : fields()) {
    auto it = env.find(envName(f.key));
    if (it == env.end()) continue;
    // Environment values are text; numbers and booleans are read as JSON.
    json value = json::parse(it->second, nullptr, false);
    if (value.is_discarded() || value.is_string() || value.is_object()) value = it->second;
    try {
      f.set(config, value);
    } catch (const std::runtime_error&) {
      f.set(config, json(it->second));  // a text key whose value looks like a number
    }
  }
  while (!config.publicOrigin.empty() && config.publicOrigin.back() == '/') config.publicOrigin.pop_back();
  if (config.tlsCert.empty() != config.tlsKey.empty())
    throw std::runtime_error("config: tlsCert and tlsKey go together");
  if (config.threads < 1) config.threads = 1;
  if (config.databaseConnections < 1) config.databaseConnections = 1;
  if (config.mailMaxAttempts < 1) config.mailMaxAttempts = 1;
  if (config.mailRetrySeconds < 1) config.mailRetrySeconds = 1;
  return config;
}

std::map<std::string, std::string> processEnvironment() {
  std::map<std::string, std::string> env;
  for (char** e = environ; e && *e; ++e) {
    std::string entry(*e);
    auto eq = entry.find('=');
    if (eq != std::string::npos && entry.rfind("TESSARY_", 0) == 0) env[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  return env;
}

}  // namespace tessary
