#include "messages.h"

#include <nlohmann/json.hpp>

#include <stdexcept>

namespace tessary::messages {

std::string fill(std::string_view text, const Values& values) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    std::size_t close = text[i] == '{' ? text.find('}', i) : std::string_view::npos;
    const Values::value_type* value = nullptr;
    if (close != std::string_view::npos) {
      std::string_view name = text.substr(i + 1, close - i - 1);
      for (const auto& entry : values)
        if (entry.first == name) value = &entry;
    }
    if (value) {
      out += value->second;
      i = close + 1;
    } else {
      out += text[i++];
    }
  }
  return out;
}

Catalogue::Catalogue(const std::vector<CatalogueFile>& files) {
  for (const CatalogueFile& file : files) {
    const auto parsed = nlohmann::json::parse(file.json);
    if (!parsed.is_object())
      throw std::runtime_error("messages: the " + std::string(file.language) + " file is not an object");
    auto& texts = texts_[std::string(file.language)];
    for (const auto& [key, value] : parsed.items()) {
      if (!value.is_string())
        throw std::runtime_error("messages: " + std::string(file.language) + " " + key + " is not a text");
      texts[key] = value.get<std::string>();
    }
  }
  if (!has_language(kSourceLanguage)) throw std::runtime_error("messages: no English texts");
}

bool Catalogue::has_language(std::string_view language) const { return texts_.find(language) != texts_.end(); }

const std::string& Catalogue::text(std::string_view language, std::string_view key) const {
  if (auto texts = texts_.find(language); texts != texts_.end())
    if (auto found = texts->second.find(key); found != texts->second.end()) return found->second;
  const auto& source = texts_.find(kSourceLanguage)->second;
  auto found = source.find(key);
  if (found == source.end()) throw std::out_of_range("messages: no text " + std::string(key));
  return found->second;
}

std::string Catalogue::text(std::string_view language, std::string_view key, const Values& values) const {
  return fill(text(language, key), values);
}

namespace {

// "es_ES.UTF-8", "es-MX", "es" -> "es".
std::string primary_subtag(std::string_view tag) {
  std::string primary(tag.substr(0, tag.find_first_of("_-.@")));
  for (char& ch : primary)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  return primary;
}

}  // namespace

std::string system_language(const Catalogue& catalogue, const std::function<const char*(const char*)>& getenv) {
  std::string locale;
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = getenv(name);
    if (value && *value) {
      locale = value;
      break;
    }
  }
  if (locale == "C" || locale == "POSIX" || locale.starts_with("C.")) return std::string(kSourceLanguage);
  std::vector<std::string> tags;
  if (const char* list = getenv("LANGUAGE"); list && !locale.empty()) {
    std::string_view rest = list;
    for (std::size_t colon; (colon = rest.find(':')) != std::string_view::npos; rest.remove_prefix(colon + 1))
      tags.emplace_back(rest.substr(0, colon));
    tags.emplace_back(rest);
  }
  tags.push_back(locale);
  for (const std::string& tag : tags)
    if (std::string primary = primary_subtag(tag); !primary.empty() && catalogue.has_language(primary)) return primary;
  return std::string(kSourceLanguage);
}

}  // namespace tessary::messages
