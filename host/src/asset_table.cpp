#include "asset_table.h"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "mime_types.h"

namespace tessary {

namespace {

constexpr std::string_view kIndex = "index.html";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

const AssetEntry* AssetTable::find(std::string_view path) const {
  auto it = std::lower_bound(entries_.begin(), entries_.end(), path,
                             [](const AssetEntry& e, std::string_view p) { return std::string_view(e.path) < p; });
  if (it != entries_.end() && std::string_view(it->path) == path) return &*it;
  return nullptr;
}

const AssetEntry* AssetTable::resolve(std::string_view request_path) const {
  if (auto key = normalize_request_path(request_path); key && !key->empty()) {
    if (const AssetEntry* hit = find(*key)) return hit;
    if (const AssetEntry* hit = find(*key + ".html")) return hit;
    if (const AssetEntry* hit = find(*key + "/index.html")) return hit;
  }
  return find(kIndex);
}

std::optional<std::string> normalize_request_path(std::string_view request_path) {
  if (auto cut = request_path.find_first_of("?#"); cut != std::string_view::npos)
    request_path = request_path.substr(0, cut);
  if (request_path.size() > kMaxRequestPath) return std::nullopt;

  std::string decoded;
  decoded.reserve(request_path.size());
  for (std::size_t i = 0; i < request_path.size(); ++i) {
    char c = request_path[i];
    if (c == '%') {
      if (i + 2 >= request_path.size()) return std::nullopt;
      int hi = hex_value(request_path[i + 1]);
      int lo = hex_value(request_path[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      c = static_cast<char>(hi * 16 + lo);
      i += 2;
    }
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f || c == '\\') return std::nullopt;
    decoded.push_back(c);
  }

  // Segments: no empty inner segments ("a//b"), no "." or "..".
  std::size_t begin = decoded.find_first_not_of('/');
  if (begin == std::string::npos) return std::string();
  std::size_t end = decoded.find_last_not_of('/') + 1;
  std::string key = decoded.substr(begin, end - begin);
  std::size_t pos = 0;
  while (pos <= key.size()) {
    std::size_t slash = key.find('/', pos);
    if (slash == std::string::npos) slash = key.size();
    std::string_view segment(key.data() + pos, slash - pos);
    if (segment.empty() || segment == "." || segment == "..") return std::nullopt;
    pos = slash + 1;
  }
  return key;
}

std::string_view content_type_for(std::string_view path) {
  const MediaType* entry = media_type_for(path);
  return entry ? entry->type : kUnknownMediaType;
}

std::optional<std::string> decompress(const AssetEntry& entry) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!state) return std::nullopt;
  std::string out;
  std::size_t available_in = entry.size;
  const uint8_t* next_in = entry.data;
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  std::array<uint8_t, 64 * 1024> buffer;
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    std::size_t available_out = buffer.size();
    uint8_t* next_out = buffer.data();
    result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - available_out);
  }
  bool ok = result == BROTLI_DECODER_RESULT_SUCCESS && available_in == 0;
  BrotliDecoderDestroyInstance(state);
  if (!ok) return std::nullopt;
  return out;
}

}  // namespace tessary
