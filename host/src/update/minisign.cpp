#include "update/minisign.h"

#include <sodium.h>

#include <cstring>
#include <vector>

namespace tessary::update {
namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
constexpr std::size_t kSignatureBytes = crypto_sign_BYTES;  // 64
constexpr std::size_t kKeyBytes = crypto_sign_PUBLICKEYBYTES;  // 32
constexpr std::size_t kKeyIdBytes = 8;
constexpr std::size_t kHashBytes = crypto_generichash_BYTES_MAX;  // 64: BLAKE2b-512

bool sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// Strict Base64 (standard alphabet, padded, nothing else in the text), at
// most MAX_SIZE bytes.
std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text, std::size_t max_size) {
  std::vector<std::uint8_t> out(max_size);
  std::size_t size = 0;
  const char* end = nullptr;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &size, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(size);
  return out;
}

std::optional<std::vector<std::uint8_t>> decode_exact(std::string_view text, std::size_t size) {
  auto bytes = decode_base64(text, size);
  if (!bytes || bytes->size() != size) return std::nullopt;
  return bytes;
}

// Lines without their "\n" or "\r\n"; trailing empty lines are dropped.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto end = text.find('\n');
    auto line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

}  // namespace

std::optional<std::string> decode_base64_text(std::string_view base64) {
  if (!sodium_ready()) return std::nullopt;
  auto bytes = decode_base64(base64, base64.size());
  if (!bytes) return std::nullopt;
  return std::string(bytes->begin(), bytes->end());
}

std::optional<PublicKey> parse_public_key_line(std::string_view line) {
  if (!sodium_ready()) return std::nullopt;
  auto bytes = decode_exact(line, 2 + kKeyIdBytes + kKeyBytes);
  if (!bytes || (*bytes)[0] != 'E' || (*bytes)[1] != 'd') return std::nullopt;
  PublicKey key;
  std::memcpy(key.key_id.data(), bytes->data() + 2, kKeyIdBytes);
  std::memcpy(key.key.data(), bytes->data() + 2 + kKeyIdBytes, kKeyBytes);
  return key;
}

std::optional<PublicKey> parse_encoded_public_key(std::string_view base64) {
  auto text = decode_base64_text(base64);
  if (!text) return std::nullopt;
  auto lines = split_lines(*text);
  if (lines.size() != 2 || !lines[0].starts_with(kUntrustedPrefix)) return std::nullopt;
  return parse_public_key_line(lines[1]);
}

namespace {

// A signature file's parts: the signature line decoded, the trusted comment
// and the global signature, once the key id matches and the global
// signature over the signature and the comment verifies.
struct SignedParts {
  std::vector<std::uint8_t> signature;  // algorithm (2 bytes), key id (8), Ed25519 signature (64)
  std::string comment;
};

std::optional<SignedParts> signed_parts(const PublicKey& key, std::string_view signature_file) {
  if (!sodium_ready()) return std::nullopt;
  auto lines = split_lines(signature_file);
  if (lines.size() != 4 || !lines[0].starts_with(kUntrustedPrefix) || !lines[2].starts_with(kTrustedPrefix)) {
    return std::nullopt;
  }
  auto signature = decode_exact(lines[1], 2 + kKeyIdBytes + kSignatureBytes);
  auto global_signature = decode_exact(lines[3], kSignatureBytes);
  if (!signature || !global_signature) return std::nullopt;
  if (std::memcmp(signature->data() + 2, key.key_id.data(), kKeyIdBytes) != 0) return std::nullopt;

  // The global signature covers the signature followed by the trusted comment.
  auto comment = lines[2].substr(kTrustedPrefix.size());
  std::vector<std::uint8_t> signed_comment(signature->begin() + 2 + kKeyIdBytes, signature->end());
  signed_comment.insert(signed_comment.end(), comment.begin(), comment.end());
  if (crypto_sign_verify_detached(global_signature->data(), signed_comment.data(), signed_comment.size(),
                                  key.key.data()) != 0) {
    return std::nullopt;
  }
  return SignedParts{std::move(*signature), std::string(comment)};
}

}  // namespace

std::optional<std::string> trusted_comment(const PublicKey& key, std::string_view signature_file) {
  auto parts = signed_parts(key, signature_file);
  if (!parts) return std::nullopt;
  return std::move(parts->comment);
}

std::optional<std::string> signed_version(std::string_view comment) {
  constexpr std::string_view kField = "version:";
  std::optional<std::string> version;
  while (!comment.empty()) {
    auto end = comment.find(' ');
    auto field = comment.substr(0, end);
    if (field.starts_with(kField)) {
      if (version) return std::nullopt;  // two versions: neither is meant
      version = std::string(field.substr(kField.size()));
    }
    if (end == std::string_view::npos) break;
    comment.remove_prefix(end + 1);
  }
  if (version && version->empty()) return std::nullopt;
  return version;
}

bool verify(const PublicKey& key, std::string_view signature_file, std::span<const std::uint8_t> message) {
  auto parts = signed_parts(key, signature_file);
  if (!parts) return false;
  const std::uint8_t* algorithm = parts->signature.data();
  const std::uint8_t* sig = algorithm + 2 + kKeyIdBytes;
  bool prehashed = algorithm[0] == 'E' && algorithm[1] == 'D';
  bool legacy = algorithm[0] == 'E' && algorithm[1] == 'd';
  if (prehashed) {
    std::uint8_t hash[kHashBytes];
    crypto_generichash(hash, sizeof hash, message.data(), message.size(), nullptr, 0);
    return crypto_sign_verify_detached(sig, hash, sizeof hash, key.key.data()) == 0;
  }
  if (legacy) return crypto_sign_verify_detached(sig, message.data(), message.size(), key.key.data()) == 0;
  return false;
}

}  // namespace tessary::update
