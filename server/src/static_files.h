// Files served from a directory tree: the front-end build and the releases.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace tessary {

enum class PathCheck { Ok, Invalid, Missing };

struct StaticFile {
  PathCheck check = PathCheck::Missing;
  std::string path;  // the real path, inside the root, when check is Ok
};

// Finds the regular file for a decoded URL path below root. Segments "." and
// "..", back-slashes and NUL are Invalid; a file whose real path (symbolic links
// followed) leaves the root counts as Missing. A directory stands for its index.html.
StaticFile resolve_static(const std::string& root, std::string_view url_path);
std::string content_type(std::string_view path);

}  // namespace tessary
