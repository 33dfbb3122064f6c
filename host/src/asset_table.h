// The front end's files, Brotli-compressed and compiled into the program.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tessary {

struct AssetEntry {
  const char* path;  // from the site root, without the leading "/": "index.html"
  const unsigned char* data;  // Brotli stream
  std::size_t size;
};

// A read-only map from path to compressed bytes. Entries are sorted by path
// (the generator writes them that way).
class AssetTable {
 public:
  explicit AssetTable(std::span<const AssetEntry> entries) : entries_(entries) {}

  const AssetEntry* find(std::string_view path) const;
  // Finds the asset that answers a request path: the exact file, then
  // path + ".html", then path + "/index.html", then "index.html".
  const AssetEntry* resolve(std::string_view request_path) const;
  std::span<const AssetEntry> entries() const { return entries_; }

 private:
  std::span<const AssetEntry> entries_;
};

// The table generated from the front end's build output.
const AssetTable& app_assets();

// Longest request path considered for lookup; longer ones get the fallback.
inline constexpr std::size_t kMaxRequestPath = 2048;

// Turns a request path into the table key tried first: strips any query or
// fragment, decodes percent escapes, drops leading and trailing "/".
// Returns nothing when the path cannot name an asset (a ".." or "." segment,
// an invalid or control-character escape, a backslash, too long).
std::optional<std::string> normalize_request_path(std::string_view request_path);

// Content type for a file by its extension.
std::string_view content_type_for(std::string_view path);

// Decompresses one stored asset; nothing when the stream is corrupt.
std::optional<std::string> decompress(const AssetEntry& entry);

}  // namespace tessary
