/*
 * Maps a decoded URL path to a regular file under a root directory and gives its Content-Type.
 * resolve_static first rejects bad segments by their text and joins the rest without empty
 * segments. It then resolves the root and the target with realpath and requires the result to stay
 * under the root, both before and after a directory is swapped for its index.html.
 */
#include "static_files.h"

#include <sys/stat.h>

#include <climits>
#include <cstdlib>

#include "mime_types.h"

namespace tessary {
namespace {

// realpath follows symbolic links and fails on a path that does not exist, so such a path becomes
// nullopt and then Missing.
std::optional<std::string> real_path(const std::string& path) {
  char buffer[PATH_MAX];
  if (!::realpath(path.c_str(), buffer)) return std::nullopt;
  return std::string(buffer);
}

}  // namespace

StaticFile resolve_static(const std::string& root, std::string_view url_path) {
  if (url_path.empty() || url_path[0] != '/') return {PathCheck::Invalid, {}};
  std::string relative;
  size_t pos = 1;
  // Using <= makes a trailing slash produce one last empty segment. For example, "/a//b/" yields
  // "a", "", "b", "" and relative "a/b".
  while (pos <= url_path.size()) {
    size_t end = url_path.find('/', pos);
    if (end == std::string_view::npos) end = url_path.size();
    std::string_view segment = url_path.substr(pos, end - pos);
    if (segment == "." || segment == ".." || segment.find('\\') != std::string_view::npos ||
        segment.find('\0') != std::string_view::npos)
      return {PathCheck::Invalid, {}};
    if (!segment.empty()) {
      if (!relative.empty()) relative += '/';
      relative += segment;
    }
    pos = end + 1;
  }
  auto base = real_path(root);
  if (!base) return {PathCheck::Missing, {}};
  auto target = real_path(*base + "/" + relative);
  // The prefix includes the trailing slash, so a sibling such as root "/srv/www" and target
  // "/srv/www2/x" does not match.
  if (!target || (target->compare(0, base->size() + 1, *base + "/") != 0)) return {PathCheck::Missing, {}};
  struct stat info {};
  if (::stat(target->c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {  // a page such as /support/
    // index.html is resolved again because it can be a link that leads out of the root.
    target = real_path(*target + "/index.html");
    if (!target || target->compare(0, base->size() + 1, *base + "/") != 0) return {PathCheck::Missing, {}};
  }
  if (::stat(target->c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return {PathCheck::Missing, {}};
  return {PathCheck::Ok, *target};
}

std::string content_type(std::string_view path) {
  const MediaType* entry = media_type_for(path);
  if (!entry) return std::string(kUnknownMediaType);
  std::string type(entry->type);
  if (entry->text) type += "; charset=utf-8";
  return type;
}

}  // namespace tessary
