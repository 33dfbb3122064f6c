#include "update/check.h"

#include <string_view>

#include "host_texts.h"

#include "update/manifest.h"
#include "update/semver.h"

namespace tessary::update {
namespace {

constexpr std::string_view kAcceptPackage = "application/octet-stream";
constexpr std::string_view kAcceptManifest = "application/json";

bool is_success(long status) { return status >= 200 && status <= 299; }

// The manifest carries the signature file in Base64; a plain signature file
// ("untrusted comment: ...") is taken as it is.
std::optional<std::string> signature_file(const std::string& field) {
  if (field.starts_with("untrusted comment:")) return field;
  return decode_base64_text(field);
}

}  // namespace

UpdateOutcome run_update_check(const UpdateCheck& check) {
  auto running = parse_version(check.running_version);
  if (!running || !check.get || !check.ask || !check.can_install || !check.install || !check.restart) {
    return UpdateOutcome::Failed;
  }

  auto manifest_response = check.get({check.manifest_url, std::string(kAcceptManifest), kMaxManifestBytes});
  if (!manifest_response || !is_success(manifest_response->status)) return UpdateOutcome::Failed;
  auto entry = parse_manifest(manifest_response->body, check.platform);
  if (!entry) return UpdateOutcome::Failed;
  if (compare(entry->version, *running) <= 0) return UpdateOutcome::UpToDate;
  // The manifest's version is not signed; the one in the signature's trusted
  // comment is. They must agree, and the signed one must be newer, or an
  // older signed build could be offered under a higher number.
  auto signature = signature_file(entry->signature);
  auto comment = signature ? trusted_comment(check.key, *signature) : std::nullopt;
  auto signed_text = comment ? signed_version(*comment) : std::nullopt;
  auto signed_number = signed_text ? parse_version(*signed_text) : std::nullopt;
  if (!signed_number || *signed_text != entry->version_text || compare(*signed_number, *running) <= 0) {
    return UpdateOutcome::Failed;
  }
  if (!check.can_install()) return UpdateOutcome::NotInstallable;

  auto answer = check.ask(host_text("updateAvailableTitle"),
                          host_text("updateAvailable", {{"product", check.product_name},
                                                        {"version", entry->version_text},
                                                        {"running", check.running_version}}),
                          {host_text("updateInstall"), host_text("updateLater")});
  if (answer != 0u) return UpdateOutcome::Declined;

  auto package = check.get({entry->url, std::string(kAcceptPackage), kMaxPackageBytes});
  if (!package || !is_success(package->status)) return UpdateOutcome::Failed;
  std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(package->body.data()),
                                      package->body.size());
  if (!verify(check.key, *signature, bytes)) return UpdateOutcome::Failed;
  if (!check.install(bytes)) return UpdateOutcome::Failed;

  check.ask(host_text("updateCompleteTitle"), host_text("updateComplete", {{"product", check.product_name}}),
            {host_text("updateOk")});
  check.restart();
  return UpdateOutcome::Restarted;
}

}  // namespace tessary::update
