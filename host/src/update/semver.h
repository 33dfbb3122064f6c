// Semantic Versioning 2.0.0: parsing and precedence.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessary::update {

struct Version {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre_release;  // dot-separated identifiers; empty for a release
  // Build metadata is accepted but takes no part in precedence.
};

std::optional<Version> parse_version(std::string_view text);

// Precedence: numbers first, then a pre-release ranks below its release and
// pre-releases compare identifier by identifier.
std::strong_ordering compare(const Version& a, const Version& b);

}  // namespace tessary::update
