#include <cstdio>
#include <exception>

#include "asset_table.h"
#include "commands.h"
#include "host.h"
#include "identity.h"

int main() {
  try {
    static const tessary::CommandTable commands = tessary::app_commands();
    return tessary::run_host(tessary::app_assets(), commands);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "error while running %s: %s\n", tessary::identity::kProductName, e.what());
    return 1;
  }
}
