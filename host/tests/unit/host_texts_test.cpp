/*
 * Tests the message catalogue: picking a language from the locale variables, looking up texts with
 * English fallback, filling placeholders in one pass, and refusing malformed catalogue files. The
 * last test drives the program's own catalogue through the set_language command, then reads the
 * result back through host_language and host_text. Catalogues are built from pairs of language and
 * JSON text, and the cases show that a catalogue without an English file is refused.
 */
#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "commands.h"
#include "host_texts.h"
#include "messages.h"

namespace {

using tessary::messages::Catalogue;
using tessary::messages::CatalogueFile;

// Built once and shared by every test. The Spanish file lacks 'only', so the fallback to English
// can be observed.
const Catalogue& sample() {
  static const Catalogue catalogue(std::vector<CatalogueFile>{
      {"en", R"({"plain": "Save", "greet": "Hello {name}, {name}! {other}", "only": "English only"})"},
      {"es", R"({"plain": "Guardar", "greet": "Hola, {name}: {name}. {other}"})"}});
  return catalogue;
}

TEST(Messages, SystemLanguageFollowsTheLocaleVariables) {
  struct Case {
    std::map<std::string, std::string> env;
    std::string language;
  };
  // The cases fix the precedence: a non-empty LC_ALL beats LC_MESSAGES, which beats LANG, and an
  // empty LC_ALL counts as unset. Only the part before '_' or '-' is used, compared without case.
  // A language the catalogue lacks gives 'en' rather than falling through to a lower variable, so
  // LC_MESSAGES=de gives 'en' even though LANG is es.
  const std::vector<Case> cases = {
      {{}, "en"},
      {{{"LANG", "es_ES.UTF-8"}}, "es"},
      {{{"LANG", "es-MX"}}, "es"},
      {{{"LANG", "ES_es"}}, "es"},
      {{{"LANG", "fr_FR.UTF-8"}}, "en"},
      {{{"LANG", "en_US.UTF-8"}, {"LC_MESSAGES", "es_ES.UTF-8"}}, "es"},
      {{{"LANG", "es_ES.UTF-8"}, {"LC_MESSAGES", "de_DE.UTF-8"}}, "en"},
      {{{"LANG", "es_ES.UTF-8"}, {"LC_ALL", "en_GB.UTF-8"}, {"LC_MESSAGES", "es_ES.UTF-8"}}, "en"},
      {{{"LANG", "es_ES.UTF-8"}, {"LC_ALL", ""}}, "es"},
      // LANGUAGE is a list, best first, the first the catalogue has wins.
      {{{"LANG", "en_US.UTF-8"}, {"LANGUAGE", "fr:es:en"}}, "es"},
      {{{"LANG", "es_ES.UTF-8"}, {"LANGUAGE", "de:fr"}}, "es"},
      {{{"LANG", "es_ES.UTF-8"}, {"LANGUAGE", "en_GB:es"}}, "en"},
      // In the C locale and without one, gettext ignores LANGUAGE.
      {{{"LANG", "C"}, {"LANGUAGE", "es"}}, "en"},
      {{{"LC_ALL", "C.UTF-8"}, {"LANG", "es_ES.UTF-8"}}, "en"},
      {{{"LANGUAGE", "es"}}, "en"},
  };
  for (const Case& c : cases) {
    // Stands in for std::getenv so each case sees only its own variables. An unset name yields
    // nullptr, as getenv does.
    auto getenv = [&c](const char* name) -> const char* {
      auto it = c.env.find(name);
      return it == c.env.end() ? nullptr : it->second.c_str();
    };
    std::string where;
    // Lists the case's variables so a failure shows which environment produced it.
    for (const auto& [name, value] : c.env) where += name + "=" + value + " ";
    EXPECT_EQ(tessary::messages::system_language(sample(), getenv), c.language) << where;
  }
}

TEST(Messages, TextsFallBackToEnglishAndFillInOnePass) {
  struct Case {
    std::string language, key, name, text;
  };
  // Every occurrence of {name} is replaced, while placeholders with no given value, such as
  // {other}, stay as written. An unknown or empty language falls back to English.
  const std::vector<Case> cases = {
      {"en", "plain", "", "Save"},
      {"es", "plain", "", "Guardar"},
      {"fr", "plain", "", "Save"},
      {"", "plain", "", "Save"},
      {"es", "only", "", "English only"},
      {"en", "greet", "Ana", "Hello Ana, Ana! {other}"},
      {"es", "greet", "Ana", "Hola, Ana: Ana. {other}"},
      // A value is never read for placeholders.
      {"en", "greet", "{name}", "Hello {name}, {name}! {other}"},
      {"en", "greet", "{", "Hello {, {! {other}"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(sample().text(c.language, c.key, {{"name", c.name}}), c.text) << c.language << " " << c.key;
  // A key found in neither the chosen language nor English throws std::out_of_range instead of
  // returning some default.
  EXPECT_THROW(sample().text("es", "missing"), std::out_of_range);
  // Worked case: '{a}' becomes '1', and '{b}' becomes the literal '{a}', which is not scanned
  // again. The unclosed '{a' stays as it is, giving '1{a} {a'.
  EXPECT_EQ(tessary::messages::fill("{a}{b} {a", {{"a", "1"}, {"b", "{a}"}}), "1{a} {a");
}

TEST(Messages, BrokenFilesAreRefused) {
  // In order, these are refused: no English file, a top-level array, a value that is an object
  // rather than text, and JSON that is cut short.
  const std::vector<std::vector<CatalogueFile>> cases = {
      {{"es", R"({"plain": "Guardar"})"}},
      {{"en", R"(["Save"])"}},
      {{"en", R"({"count": {"one": "1 day", "other": "{count} days"}})"}},
      {{"en", R"({"plain": "Save")"}},
  };
  // The temporary Catalogue is built only to see its constructor throw.
  for (const auto& files : cases) EXPECT_ANY_THROW(Catalogue{files}) << files.at(0).json;
}

// The program's own catalogue, and the page naming its language.
TEST(HostTexts, TheSetLanguageCommandSwitchesTheTexts) {
  tessary::CommandTable commands;
  tessary::add_language_command(commands);
  struct Case {
    nlohmann::json args;
    bool ok;
    std::string language;  // current afterwards
    std::string cancel;
  };
  // The cases run in order and share the process-wide host language, so a refused call must leave
  // the language set by the previous success. 'ES' is refused, so here the match is exact, unlike
  // the locale lookup. The last case sets English again.
  const std::vector<Case> cases = {
      {{{"language", "en"}}, true, "en", "_Cancel"},    {{{"language", "es"}}, true, "es", "_Cancelar"},
      {{{"language", "fr"}}, false, "es", "_Cancelar"}, {{{"language", "ES"}}, false, "es", "_Cancelar"},
      {{{"language", 1}}, false, "es", "_Cancelar"},    {nlohmann::json::object(), false, "es", "_Cancelar"},
      {{{"language", "en"}}, true, "en", "_Cancel"},
  };
  for (const Case& c : cases) {
    // invoke calls the handler by name with a ready JSON argument instead of a message text.
    const auto result = commands.invoke("set_language", c.args);
    EXPECT_EQ(result.ok, c.ok) << c.args.dump() << ": " << result.value;
    EXPECT_EQ(tessary::host_language(), c.language) << c.args.dump();
    EXPECT_EQ(tessary::host_text("cancel"), c.cancel) << c.args.dump();
  }
  // A text with several placeholders fills each one from the given pairs.
  EXPECT_EQ(tessary::host_text("cannotCreate", {{"path", "/x"}, {"reason", "No space left on device"}}),
            "Cannot create /x: No space left on device");
}

}  // namespace
