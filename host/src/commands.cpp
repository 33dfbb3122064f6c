#include "commands.h"

#include <exception>

namespace tessary {

void CommandTable::add(std::string name, CommandHandler handler) { handlers_[std::move(name)] = std::move(handler); }

bool CommandTable::contains(std::string_view name) const { return handlers_.find(name) != handlers_.end(); }

CommandResult CommandTable::invoke(std::string_view name, const nlohmann::json& args) const {
  auto it = handlers_.find(name);
  if (it == handlers_.end()) return CommandResult::failure("unknown command: " + std::string(name));
  try {
    return it->second(args);
  } catch (const std::exception& e) {
    return CommandResult::failure(std::string(name) + " failed: " + e.what());
  } catch (...) {
    return CommandResult::failure(std::string(name) + " failed");
  }
}

CommandResult CommandTable::dispatch(std::string_view message) const {
  nlohmann::json parsed = nlohmann::json::parse(message, nullptr, /*allow_exceptions=*/false);
  if (!parsed.is_object() || !parsed.contains("command") || !parsed["command"].is_string())
    return CommandResult::failure("invalid host call: expected {command, args}");
  nlohmann::json args = parsed.value("args", nlohmann::json::object());
  return invoke(parsed["command"].get<std::string>(), args);
}

}  // namespace tessary
