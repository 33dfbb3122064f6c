// The once-per-launch update check: manifest, question, download, signature,
// install, announcement, restart. Every failure ends it without a word.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "update/http.h"
#include "update/minisign.h"

namespace tessary::update {

// Shows a native dialog from a background task and waits: the index of the
// pressed button, or nothing if the dialog was dismissed otherwise.
using AskFn = std::function<std::optional<std::size_t>(const std::string& title, const std::string& text,
                                                       const std::vector<std::string>& buttons)>;

inline constexpr std::size_t kMaxManifestBytes = 64 * 1024;
inline constexpr std::size_t kMaxPackageBytes = 32 * 1024 * 1024;

struct UpdateCheck {
  std::string product_name;  // "Tessary"
  std::string running_version;  // "2.4.4"
  std::string manifest_url;  // the service's /updates/{target}-{arch}/latest.json
  std::string platform;  // "linux-x86_64": the manifest's key for this program
  PublicKey key;

  HttpGet get;
  AskFn ask;
  std::function<bool()> can_install;  // false where the program cannot replace itself
  std::function<bool(std::span<const std::uint8_t> package)> install;
  std::function<void()> restart;
};

// How a check ended; only tests look at it.
enum class UpdateOutcome {
  Failed,  // network, manifest, download, signature or install failure
  UpToDate,  // offered version not above the running one
  NotInstallable,
  Declined,
  Restarted,
};

UpdateOutcome run_update_check(const UpdateCheck& check);

// Runs the check for the program itself on Linux: the manifest from
// SERVICE_ORIGIN for this processor, the built-in update key, the running
// executable as the install target. ASK and RESTART come from the host.
struct UpdateHost {
  std::string service_origin;  // "https://..." without a trailing "/"
  std::string product_name;
  std::string running_version;
  std::string user_agent;
  std::string ca_pem;  // authorities instead of the system store; empty in shipped builds
  AskFn ask;
  // Ends the program and starts PROGRAM, the newly installed file. Not
  // /proc/self/exe: after the rename that still names the old program.
  std::function<void(const std::filesystem::path& program)> restart;
};
void check_for_update(const UpdateHost& host);

}  // namespace tessary::update
