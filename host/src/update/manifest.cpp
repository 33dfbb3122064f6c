#include "update/manifest.h"

#include <nlohmann/json.hpp>

namespace tessary::update {
namespace {

const std::string* string_field(const nlohmann::json& object, const char* name) {
  auto it = object.find(name);
  if (it == object.end() || !it->is_string()) return nullptr;
  return it->get_ptr<const std::string*>();
}

}  // namespace

std::optional<ManifestEntry> parse_manifest(std::string_view text, std::string_view platform) {
  auto manifest = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!manifest.is_object()) return std::nullopt;
  const auto* version_text = string_field(manifest, "version");
  if (!version_text) return std::nullopt;
  auto version = parse_version(*version_text);
  if (!version) return std::nullopt;

  const nlohmann::json* source = &manifest;
  if (auto platforms = manifest.find("platforms"); platforms != manifest.end() && platforms->is_object()) {
    if (auto entry = platforms->find(std::string(platform)); entry != platforms->end()) source = &*entry;
  }
  if (!source->is_object()) return std::nullopt;
  const auto* url = string_field(*source, "url");
  const auto* signature = string_field(*source, "signature");
  if (!url || !signature || url->empty() || signature->empty()) return std::nullopt;
  return ManifestEntry{*version_text, std::move(*version), *url, *signature};
}

}  // namespace tessary::update
