#include "app.h"

#include <memory>
#include <string>
#include <vector>

#include "backup/file_commands.h"
#include "host_texts.h"
#include "identity.h"
#include "net/api_proxy.h"
#include "net/api_proxy_script.h"
#include "net/service_origin.h"
#include "reminder.h"
#include "restart.h"
#include "storage_space.h"
#include "update/check.h"

namespace tessary {

AppSetup start_app(const StartupContext& context) {
  AppSetup setup;
  // The jar from cookies.json, the HTTP client and api_proxy; the state
  // lives as long as the command table.
  net::start_proxy(context.data_dir, setup.commands);
  setup.page_scripts.push_back(net::kApiProxyScript);
  setup.sheet_draft = std::make_shared<SheetDraft>();
  add_sheet_draft_command(setup.commands, setup.sheet_draft);
  add_storage_space_command(setup.commands, context.data_dir);
  setup.reminder = std::make_shared<reminder::Reminder>(
      reminder::default_paths(context.data_dir, running_executable(), identity::kAppId), reminder::run_systemctl);
  reminder::add_reminder_commands(setup.commands, setup.reminder);
  add_language_command(setup.commands);
  // Saving exports through the save dialog, and the automatic backups.
  HostHandle* host = &context.host;
  backup::FileCommandsSetup files;
  files.config_file = context.data_dir / "backups.json";
  files.default_folder = context.documents_dir / (std::string(identity::kProductName) + " backups");
  files.choose = [host](const backup::PathRequest& request) { return host->choose_path(request); };
  files.today = backup::local_date_today;
  backup::add_file_commands(setup.commands, std::move(files));
  setup.background.push_back([](HostHandle& host) {
    update::UpdateHost update;
    update.service_origin = std::string(net::kServiceOrigin);
    update.product_name = identity::kProductName;
    update.running_version = identity::kVersion;
    update.user_agent = identity::kUserAgent;
    update.ca_pem = std::string(net::kCaBundlePem);
    update.ask = [&host](const std::string& title, const std::string& text, const std::vector<std::string>& buttons) {
      const DialogKind kind = buttons.size() > 1 ? DialogKind::Question : DialogKind::Information;
      return host.show_dialog({kind, title, text, buttons, 0});
    };
    update.restart = [&host](const std::filesystem::path& program) { host.restart(program); };
    update::check_for_update(update);
  });
  return setup;
}

}  // namespace tessary
