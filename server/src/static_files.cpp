#include "static_files.h"

#include <sys/stat.h>

#include <climits>
#include <cstdlib>

#include "mime_types.h"

namespace tessary {
namespace {

std::optional<std::string> realPath(const std::string& path) {
  char buffer[PATH_MAX];
  if (!::realpath(path.c_str(), buffer)) return std::nullopt;
  return std::string(buffer);
}

}  // namespace

StaticFile resolveStatic(const std::string& root, std::string_view urlPath) {
  if (urlPath.empty() || urlPath[0] != '/') return {PathCheck::Invalid, {}};
  std::string relative;
  size_t pos = 1;
  while (pos <= urlPath.size()) {
    size_t end = urlPath.find('/', pos);
    if (end == std::string_view::npos) end = urlPath.size();
    std::string_view segment = urlPath.substr(pos, end - pos);
    if (segment == "." || segment == ".." || segment.find('\\') != std::string_view::npos ||
        segment.find('\0') != std::string_view::npos)
      return {PathCheck::Invalid, {}};
    if (!segment.empty()) {
      if (!relative.empty()) relative += '/';
      relative += segment;
    }
    pos = end + 1;
  }
  auto base = realPath(root);
  if (!base) return {PathCheck::Missing, {}};
  auto target = realPath(*base + "/" + relative);
  if (!target || (target->compare(0, base->size() + 1, *base + "/") != 0)) return {PathCheck::Missing, {}};
  struct stat info{};
  if (::stat(target->c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {  // a page such as /support/
    target = realPath(*target + "/index.html");
    if (!target || target->compare(0, base->size() + 1, *base + "/") != 0) return {PathCheck::Missing, {}};
  }
  if (::stat(target->c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return {PathCheck::Missing, {}};
  return {PathCheck::Ok, *target};
}

std::string contentType(std::string_view path) {
  const MediaType* entry = media_type_for(path);
  if (!entry) return std::string(kUnknownMediaType);
  std::string type(entry->type);
  if (entry->text) type += "; charset=utf-8";
  return type;
}

}  // namespace tessary
