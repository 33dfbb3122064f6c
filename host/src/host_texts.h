// The desktop program's own texts (dialog titles and buttons, its error
// messages): web/core/messages/<lang>/host.json, embedded at build time. They
// follow the system's language until the page names its own through the
// set_language command.
#pragma once

#include <string>
#include <string_view>

#include "commands.h"
#include "messages.h"

namespace tessary {

const messages::Catalogue& host_catalogue();
// The language the texts are in now.
std::string host_language();
// Makes LANGUAGE current when the catalogue has it; false, and nothing
// changes, otherwise.
bool set_host_language(std::string_view language);
// KEY's text in the current language, its {placeholders} filled.
std::string host_text(std::string_view key, const messages::Values& values = {});

// set_language {"language": "es"} -> {"language": "es"}; a language the
// program lacks is an error and changes nothing.
void add_language_command(CommandTable& commands);

}  // namespace tessary
