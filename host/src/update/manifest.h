// The update manifest the service publishes for each target and processor.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "update/semver.h"

namespace tessary::update {

struct ManifestEntry {
  std::string version_text;
  Version version;
  std::string url;
  std::string signature;  // Base64 of the package's minisign signature file
};

// Reads the manifest for PLATFORM (for example "linux-x86_64"): its entry
// under `platforms`, or else the top-level `url` and `signature`. Nothing if
// the text is not such a manifest or the version is not a semantic version.
std::optional<ManifestEntry> parse_manifest(std::string_view text, std::string_view platform);

}  // namespace tessary::update
