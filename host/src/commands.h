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
// Called exactly once with a command's outcome, on any thread.
using CommandReply = std::function<void(CommandResult)>;
// A command that answers later (its work waits on the network, not on the
// calling thread): it returns at once and calls REPLY when done.
using AsyncCommandHandler = std::function<void(const nlohmann::json& args, CommandReply reply)>;

// Name -> handler. Handlers may run on any thread, several at once.
class CommandTable {
 public:
  void add(std::string name, CommandHandler handler);
  void add_async(std::string name, AsyncCommandHandler handler);
  bool contains(std::string_view name) const;

  // Waits for the outcome, also of an asynchronous command.
  CommandResult invoke(std::string_view name, const nlohmann::json& args) const;
  // Runs one bridge message: the JSON text {"command": NAME, "args": {...}}.
  CommandResult dispatch(std::string_view message) const;
  // The same without waiting: REPLY gets the outcome, perhaps later and on
  // another thread. The bridge uses it so that a command waiting on the
  // network holds no pool thread.
  void dispatch_async(std::string_view message, CommandReply reply) const;

 private:
  void invoke_async(std::string_view name, const nlohmann::json& args, CommandReply reply) const;
  std::map<std::string, AsyncCommandHandler, std::less<>> handlers_;
};

}  // namespace tessary
