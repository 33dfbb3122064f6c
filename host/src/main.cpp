#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string_view>

#include "app.h"
#include "host.h"
#include "identity.h"
#include "net/http_client.h"
#include "restart.h"
#ifdef TESSARY_AUTOMATION
#include "automation_commands.h"
#endif

// The program takes no options of its own; D-Bus activation starts it with
// GLib's --gapplication-service.
int main(int argc, char** argv) {
  using namespace tessary;
  try {
    const auto executable = running_executable();
    StartupStep startup = [](const StartupContext& context) {
      AppSetup setup = start_app(context);
#ifdef TESSARY_AUTOMATION
      add_automation_commands(setup, context);
#endif
      return setup;
    };
    const bool service = argc == 2 && std::string_view(argv[1]) == "--gapplication-service";
    HostEnd end = run_host(app_assets(), startup, service);
    std::fflush(nullptr);
    if (end.restart) {
      std::string failure = exec_program(end.restart_program.empty() ? executable : end.restart_program);
      std::fprintf(stderr, "%s: restart failed: %s\n", identity::kProductName, failure.c_str());
      return 1;
    }
    if (end.tasks_left_running) std::_Exit(0);
    return 0;
  } catch (const net::ClientBuildError& e) {
    std::fprintf(stderr, "failed to build HTTP client: %s\n", e.what());
    return 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "error while running %s: %s\n", identity::kProductName, e.what());
    return 1;
  }
}
