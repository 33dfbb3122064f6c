#include "host_texts.h"

#include <cstdlib>
#include <mutex>

namespace tessary {
namespace {

struct CurrentLanguage {
  std::mutex mutex;
  std::string language;
};

CurrentLanguage& current() {
  static CurrentLanguage state{
      {}, messages::system_language(host_catalogue(), [](const char* name) { return std::getenv(name); })};
  return state;
}

}  // namespace

const messages::Catalogue& host_catalogue() {
  static const messages::Catalogue catalogue(messages::embedded_host());
  return catalogue;
}

std::string host_language() {
  auto& state = current();
  std::lock_guard lock(state.mutex);
  return state.language;
}

bool set_host_language(std::string_view language) {
  if (!host_catalogue().has_language(language)) return false;
  auto& state = current();
  std::lock_guard lock(state.mutex);
  state.language = language;
  return true;
}

std::string host_text(std::string_view key, const messages::Values& values) {
  return host_catalogue().text(host_language(), key, values);
}

void add_language_command(CommandTable& commands) {
  commands.add("set_language", [](const nlohmann::json& args) {
    const auto language = args.find("language");
    if (language == args.end() || !language->is_string() || !set_host_language(language->get<std::string>()))
      return CommandResult::failure("set_language: language must be one the program has");
    return CommandResult::success({{"language", host_language()}});
  });
}

}  // namespace tessary
