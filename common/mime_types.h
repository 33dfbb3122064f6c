// Media types of the files the front end is made of, by extension: the
// desktop host serves them from its asset table, the service from its web
// folder. Header-only, shared by both builds.
#pragma once

#include <array>
#include <string_view>

namespace tessary {

struct MediaType {
  std::string_view extension;  // lower case, without the dot
  std::string_view type;
  bool text;  // UTF-8 text, whose charset the service names
};

inline constexpr std::array<MediaType, 17> kMediaTypes{{
    {"html", "text/html", true},
    {"js", "text/javascript", true},
    {"mjs", "text/javascript", true},
    {"css", "text/css", true},
    {"txt", "text/plain", true},
    {"sig", "text/plain", true},
    {"json", "application/json", false},
    {"map", "application/json", false},
    {"webmanifest", "application/manifest+json", false},
    {"xml", "application/xml", false},
    {"svg", "image/svg+xml", false},
    {"png", "image/png", false},
    {"jpg", "image/jpeg", false},
    {"webp", "image/webp", false},
    {"ico", "image/x-icon", false},
    {"woff2", "font/woff2", false},
    {"woff", "font/woff", false},
}};

inline constexpr std::string_view kUnknownMediaType = "application/octet-stream";

// The entry for the extension of a path's last segment (any letter case),
// or nullptr when it has none or an unknown one.
constexpr const MediaType* media_type_for(std::string_view path) {
  const auto dot = path.rfind('.');
  const auto slash = path.rfind('/');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return nullptr;
  const std::string_view extension = path.substr(dot + 1);
  for (const MediaType& entry : kMediaTypes) {
    if (entry.extension.size() != extension.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < extension.size() && same; ++i) {
      const char c = extension[i];
      same = (c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) == entry.extension[i];
    }
    if (same) return &entry;
  }
  return nullptr;
}

}  // namespace tessary
