#include "commands.h"

#include <atomic>
#include <exception>
#include <future>
#include <memory>

namespace tessary {

void CommandTable::add(std::string name, CommandHandler handler) {
  handlers_[std::move(name)] = [handler = std::move(handler)](const nlohmann::json& args, CommandReply reply) {
    reply(handler(args));
  };
}

void CommandTable::add_async(std::string name, AsyncCommandHandler handler) {
  handlers_[std::move(name)] = std::move(handler);
}

bool CommandTable::contains(std::string_view name) const { return handlers_.find(name) != handlers_.end(); }

void CommandTable::invoke_async(std::string_view name, const nlohmann::json& args, CommandReply reply) const {
  auto it = handlers_.find(name);
  if (it == handlers_.end()) return reply(CommandResult::failure("unknown command: " + std::string(name)));
  // A handler that throws has not replied (it replies last, or hands REPLY
  // on); the failure is the reply then. `replied` guards against a second.
  auto replied = std::make_shared<std::atomic<bool>>(false);
  auto once = [reply = std::move(reply), replied](CommandResult result) {
    if (replied->exchange(true)) return;
    reply(std::move(result));
  };
  try {
    it->second(args, once);
  } catch (const std::exception& e) {
    once(CommandResult::failure(std::string(name) + " failed: " + e.what()));
  } catch (...) {
    once(CommandResult::failure(std::string(name) + " failed"));
  }
}

CommandResult CommandTable::invoke(std::string_view name, const nlohmann::json& args) const {
  std::promise<CommandResult> outcome;
  auto answer = outcome.get_future();
  invoke_async(name, args, [&outcome](CommandResult result) { outcome.set_value(std::move(result)); });
  return answer.get();
}

namespace {

// The command name and arguments of a bridge message, or the failure.
bool parse_message(std::string_view message, std::string& name, nlohmann::json& args) {
  nlohmann::json parsed = nlohmann::json::parse(message, nullptr, /*allow_exceptions=*/false);
  if (!parsed.is_object() || !parsed.contains("command") || !parsed["command"].is_string()) return false;
  args = parsed.value("args", nlohmann::json::object());
  name = parsed["command"].get<std::string>();
  return true;
}

constexpr const char* kInvalidCall = "invalid host call: expected {command, args}";

}  // namespace

CommandResult CommandTable::dispatch(std::string_view message) const {
  std::string name;
  nlohmann::json args;
  if (!parse_message(message, name, args)) return CommandResult::failure(kInvalidCall);
  return invoke(name, args);
}

void CommandTable::dispatch_async(std::string_view message, CommandReply reply) const {
  std::string name;
  nlohmann::json args;
  if (!parse_message(message, name, args)) return reply(CommandResult::failure(kInvalidCall));
  invoke_async(name, args, std::move(reply));
}

}  // namespace tessary
