// The message catalogue's texts for the C++ programs: the JSON files of one
// area of web/core/messages (<lang>/<area>.json), embedded at build time by
// common/messages.cmake and parsed once at start. English is the source;
// a text missing in another language falls back to it.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessary::messages {

// One embedded file: its language and its JSON text.
struct CatalogueFile {
  std::string_view language;
  std::string_view json;
};

// Defined by the generated source of a program that embeds the area.
const std::vector<CatalogueFile>& embedded_mail();
const std::vector<CatalogueFile>& embedded_host();

inline constexpr std::string_view kSourceLanguage = "en";

using Values = std::vector<std::pair<std::string_view, std::string>>;

// TEXT with each {name} of VALUES replaced, in one pass: a value is never
// read for placeholders itself. Other braces stay as they are.
std::string fill(std::string_view text, const Values& values);

class Catalogue {
 public:
  // Throws std::runtime_error when a file is not a flat object of texts or
  // when English is missing.
  explicit Catalogue(const std::vector<CatalogueFile>& files);

  bool has_language(std::string_view language) const;
  // KEY's text in LANGUAGE, in English when the language or the key is not
  // there; throws std::out_of_range when English lacks the key.
  const std::string& text(std::string_view language, std::string_view key) const;
  std::string text(std::string_view language, std::string_view key, const Values& values) const;

 private:
  std::map<std::string, std::map<std::string, std::string, std::less<>>, std::less<>> texts_;
};

// The system's language among the catalogue's, as gettext picks it: the
// locale is the first set of LC_ALL, LC_MESSAGES and LANG; unless it is C or
// POSIX, LANGUAGE (a colon-separated list) comes before it. The first entry
// whose primary subtag the catalogue has wins; English otherwise.
std::string system_language(const Catalogue& catalogue, const std::function<const char*(const char*)>& getenv);

}  // namespace tessary::messages
