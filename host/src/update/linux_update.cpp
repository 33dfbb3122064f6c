// check_for_update for the program itself on Linux.
#include "update/check.h"
#include "update/install.h"

#ifndef TESSARY_UPDATE_KEY
#error "TESSARY_UPDATE_KEY (the update-signing public key) must be defined"
#endif

namespace tessary::update {

void check_for_update(const UpdateHost& host) {
  auto key = parse_encoded_public_key(TESSARY_UPDATE_KEY);
  auto arch = running_arch();
  auto executable = running_executable();
  if (!key || !arch || !executable || !host.ask || !host.restart) return;

  UpdateCheck check;
  check.product_name = host.product_name;
  check.running_version = host.running_version;
  check.platform = "linux-" + *arch;
  check.manifest_url = host.service_origin + "/updates/" + check.platform + "/latest.json";
  check.key = *key;
  check.get = curl_http_get(host.service_origin, host.user_agent, host.ca_pem);
  check.ask = host.ask;
  check.can_install = [path = *executable] { return can_replace(path); };
  check.install = [path = *executable, arch = *arch](std::span<const std::uint8_t> package) {
    return install_package(path, arch, package);
  };
  check.restart = [restart = host.restart, path = *executable] { restart(path); };
  run_update_check(check);
}

}  // namespace tessary::update
