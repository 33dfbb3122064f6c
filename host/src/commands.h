// Host commands the page may call through the bridge (hostInvoke).
#pragma once

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace tessary {

// A command's outcome: the result as JSON text, or an error text that the
// page receives as the rejection of hostInvoke.
struct CommandResult {
  bool ok = false;
  std::string value;

  static CommandResult success(const nlohmann::json& result) { return {true, result.dump()}; }
  static CommandResult failure(std::string message) { return {false, std::move(message)}; }
};

using CommandHandler = std::function<CommandResult(const nlohmann::json& args)>;

// Name -> handler. Handlers may run on any thread, several at once.
class CommandTable {
 public:
  void add(std::string name, CommandHandler handler);
  bool contains(std::string_view name) const;

  CommandResult invoke(std::string_view name, const nlohmann::json& args) const;
  // Runs one bridge message: the JSON text {"command": NAME, "args": {...}}.
  CommandResult dispatch(std::string_view message) const;

 private:
  std::map<std::string, CommandHandler, std::less<>> handlers_;
};

}  // namespace tessary
