#include "automation_commands.h"

#include "identity.h"

namespace tessary {

void add_automation_commands(AppSetup& setup, const StartupContext& context) {
  HostHandle* host = &context.host;
  setup.commands.add("test_dialog", [host](const nlohmann::json& args) {
    DialogRequest request;
    request.kind = args.value("kind", "information") == "question" ? DialogKind::Question : DialogKind::Information;
    request.title = args.value("title", "");
    request.message = args.value("message", "");
    request.buttons = args.value("buttons", std::vector<std::string>{});
    request.default_button = args.value("default_button", std::size_t{0});
    DialogAnswer answer = host->show_dialog(request);
    return CommandResult::success({{"answer", answer ? nlohmann::json(*answer) : nlohmann::json(nullptr)}});
  });
  setup.commands.add("test_version", [](const nlohmann::json&) {
    return CommandResult::success({{"version", identity::kVersion}, {"userAgent", identity::kUserAgent}});
  });
  setup.commands.add("test_restart", [host](const nlohmann::json&) {
    host->restart();
    return CommandResult::success(nullptr);
  });
}

}  // namespace tessary
