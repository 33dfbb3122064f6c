#include "static_files.h"

#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <map>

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
  static const std::map<std::string, std::string, std::less<>> types = {
      {"html", "text/html; charset=utf-8"},
      {"js", "text/javascript; charset=utf-8"},
      {"mjs", "text/javascript; charset=utf-8"},
      {"css", "text/css; charset=utf-8"},
      {"json", "application/json"},
      {"webmanifest", "application/manifest+json"},
      {"svg", "image/svg+xml"},
      {"png", "image/png"},
      {"ico", "image/x-icon"},
      {"jpg", "image/jpeg"},
      {"webp", "image/webp"},
      {"woff2", "font/woff2"},
      {"txt", "text/plain; charset=utf-8"},
      {"xml", "application/xml"},
      {"map", "application/json"},
      {"sig", "text/plain; charset=utf-8"},
  };
  auto slash = path.rfind('/');
  auto dot = path.rfind('.');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
    return "application/octet-stream";
  auto it = types.find(path.substr(dot + 1));
  return it == types.end() ? "application/octet-stream" : it->second;
}

}  // namespace tessary
