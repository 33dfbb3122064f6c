// Verification of signatures in the minisign format (Ed25519; legacy "Ed"
// signatures over the message, pre-hashed "ED" signatures over its
// BLAKE2b-512 hash), with a trusted comment covered by a global signature.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tessary::update {

struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

// Decodes standard, padded Base64 (the encoding of minisign's files and of
// their texts in the update manifest); nothing if the text is not exactly that.
std::optional<std::string> decode_base64_text(std::string_view base64);

// The key line of a minisign public key file ("RWQ..." in Base64).
std::optional<PublicKey> parse_public_key_line(std::string_view line);

// A whole minisign public key file (an untrusted comment line, then the key
// line), encoded once more in Base64: the form the program carries built in.
std::optional<PublicKey> parse_encoded_public_key(std::string_view base64);

// Checks SIGNATURE_FILE (the text of a .minisig file) over MESSAGE with KEY.
// True only if the key id matches, the signature over the message verifies
// and the global signature over the trusted comment verifies.
bool verify(const PublicKey& key, std::string_view signature_file, std::span<const std::uint8_t> message);

// The trusted comment of SIGNATURE_FILE, once the key id matches KEY and the
// global signature over the signature and the comment verifies; nothing
// otherwise. Needs no message, so it can be read before a download.
std::optional<std::string> trusted_comment(const PublicKey& key, std::string_view signature_file);

// The version a trusted comment names in its "version:X.Y.Z" field (as in
// "file:NAME version:X.Y.Z", fields separated by spaces); nothing without
// exactly one such field.
std::optional<std::string> signed_version(std::string_view trusted_comment);

}  // namespace tessary::update
