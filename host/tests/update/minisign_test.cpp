/*
 * Tests signature checking in the minisign format against a fixed published vector, every
 * single-bit change to it, malformed signature files, public keys given as a key line or as a
 * Base64-encoded key file, and real signatures made by the minisign tool through the test_support
 * helpers. A signature file has four lines: the untrusted comment, the signature line, the trusted
 * comment and the global signature. signature_file builds that layout from its three variable
 * parts, so each test can vary one part at a time.
 */
#include <gtest/gtest.h>

#include <string>

#include "test_support.h"
#include "update/minisign.h"

namespace tessary::update {
namespace {

using testing::as_bytes;
using testing::base64;

// The test vector published with minisign.
constexpr const char* kVectorKeyLine = "RWQf6LRCGA9i53mlYecO4IzT51TGPpvWucNSCh1CBM0QTaLn73Y7GFO3";
constexpr const char* kVectorSignature =
    "RUQf6LRCGA9i559r3g7V1qNyJDApGip8MfqcadIgT9CuhV3EMhHoN1mGTkUidF/z7SrlQgXdy8ofjb7bNJJylDOocrCo8KLzZwo=";
constexpr const char* kVectorComment = "timestamp:1556193335\tfile:test";
constexpr const char* kVectorGlobal =
    "y/rUw2y8/hOUYjZU71eHp/Wo1KZ40fGy2VJEDl34XMJM+TX48Ss/17u3IvIfbVR1FkZZSNCisQbuQY+bHwhEBg==";

std::string signature_file(const std::string& signature, const std::string& comment, const std::string& global) {
  return "untrusted comment: signature from minisign secret key\n" + signature + "\ntrusted comment: " + comment +
         "\n" + global + "\n";
}

// decoded and vector_key dereference their optionals directly, so they are only for inputs known
// to parse.
std::string decoded(const char* text) { return *decode_base64_text(text); }

PublicKey vector_key() { return *parse_public_key_line(kVectorKeyLine); }

TEST(Minisign, AcceptsThePublishedVector) {
  auto file = signature_file(kVectorSignature, kVectorComment, kVectorGlobal);
  EXPECT_TRUE(verify(vector_key(), file, as_bytes("test")));
  // Windows line ends in the signature file change nothing that is signed.
  std::string crlf;
  // Rebuilds the file character by character with each \n replaced by \r\n.
  for (char c : file) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  EXPECT_TRUE(verify(vector_key(), crlf, as_bytes("test")));
}

TEST(Minisign, RefusesTheVectorWithAnyBitFlipped) {
  const std::string message = "test";
  const std::string signature = decoded(kVectorSignature);
  const std::string comment = kVectorComment;
  const std::string global = decoded(kVectorGlobal);
  // Flips bit number bit, counting from the low bit of the first byte; bit 9 toggles the value 2
  // in the second byte.
  auto flipped = [](std::string text, std::size_t bit) {
    text[bit / 8] = static_cast<char>(text[bit / 8] ^ (1 << (bit % 8)));
    return text;
  };
  // Takes raw signature bytes and encodes them itself, so each flip is made before Base64 encoding
  // and the changed file still decodes.
  auto file = [&](const std::string& sig, const std::string& tc, const std::string& gs) {
    return signature_file(base64(sig), tc, base64(gs));
  };
  const auto original = file(signature, comment, global);
  // Every bit of the message, the decoded signature line, the trusted comment and the decoded
  // global signature is flipped in turn, and each single flip must make verify refuse.
  for (std::size_t bit = 0; bit < message.size() * 8; ++bit) {
    EXPECT_FALSE(verify(vector_key(), original, as_bytes(flipped(message, bit)))) << "message bit " << bit;
  }
  // Algorithm, key id and signature.
  for (std::size_t bit = 0; bit < signature.size() * 8; ++bit) {
    EXPECT_FALSE(verify(vector_key(), file(flipped(signature, bit), comment, global), as_bytes(message)))
        << "signature bit " << bit;
  }
  for (std::size_t bit = 0; bit < comment.size() * 8; ++bit) {
    auto changed = flipped(comment, bit);
    // A flip that produces a line break would split the comment line and test the file's layout
    // instead of the signed comment, so those bits are skipped.
    if (changed.find('\n') != std::string::npos || changed.find('\r') != std::string::npos) continue;
    EXPECT_FALSE(verify(vector_key(), file(signature, changed, global), as_bytes(message)))
        << "trusted comment bit " << bit;
  }
  for (std::size_t bit = 0; bit < global.size() * 8; ++bit) {
    EXPECT_FALSE(verify(vector_key(), file(signature, comment, flipped(global, bit)), as_bytes(message)))
        << "global signature bit " << bit;
  }
}

TEST(Minisign, RefusesMalformedSignatureFiles) {
  const std::string good = signature_file(kVectorSignature, kVectorComment, kVectorGlobal);
  // These cases break the file's layout rather than a signature value: missing lines or prefixes,
  // a signature line of the wrong length or with a leading space, a fifth line, or a file cut in
  // half.
  const std::string cases[] = {
      "",
      // No global signature line.
      "untrusted comment: x\n" + std::string(kVectorSignature) + "\ntrusted comment: " + kVectorComment + "\n",
      // Comment lines without their prefixes.
      std::string(kVectorSignature) + "\ntrusted comment: " + kVectorComment + "\n" + kVectorGlobal + "\n",
      "untrusted comment: x\n" + std::string(kVectorSignature) + "\n" + kVectorComment + "\n" + kVectorGlobal + "\n",
      // A signature line cut short, and one with a character added.
      signature_file(std::string(kVectorSignature).substr(0, 96), kVectorComment, kVectorGlobal),
      signature_file(std::string(kVectorSignature) + "A", kVectorComment, kVectorGlobal),
      signature_file(std::string(" ").append(kVectorSignature), kVectorComment, kVectorGlobal),
      // A fifth line.
      good + "extra\n",
      // The whole file truncated.
      good.substr(0, good.size() / 2),
  };
  for (const auto& file : cases) EXPECT_FALSE(verify(vector_key(), file, as_bytes("test"))) << file;
}

TEST(Minisign, ReadsPublicKeysInBothForms) {
  auto file = "untrusted comment: minisign public key 69D7180818B4E81F\n" + std::string(kVectorKeyLine) + "\n";
  auto encoded = base64(file);
  // 152 characters is the Base64 length of this key file; the truncated case below drops its last
  // four.
  EXPECT_EQ(encoded.size(), 152u);
  auto key = parse_encoded_public_key(encoded);
  ASSERT_TRUE(key);
  EXPECT_EQ(key->key, vector_key().key);
  EXPECT_EQ(key->key_id, vector_key().key_id);

  // Refused: empty text, a bare key line without its comment line, a first line lacking the
  // untrusted comment prefix, truncated Base64, and a leading character outside the Base64
  // alphabet.
  const std::string bad[] = {
      "",
      base64(kVectorKeyLine),  // key line alone, no comment line
      base64("comment\n" + std::string(kVectorKeyLine) + "\n"),  // not an untrusted comment
      encoded.substr(0, 148),  // truncated
      std::string("!").append(encoded, 1),  // not Base64
  };
  for (const auto& text : bad) EXPECT_FALSE(parse_encoded_public_key(text)) << text;
  // A signature line is not a key line.
  EXPECT_FALSE(parse_public_key_line(kVectorSignature));
  // Forty characters is too short to be a key line.
  EXPECT_FALSE(parse_public_key_line(std::string(kVectorKeyLine).substr(0, 40)));
}

// Files signed by the minisign tool itself, in both of its formats.
TEST(Minisign, VerifiesFilesSignedByTheMinisignTool) {
  testing::MinisignKey key, other_key;
  std::string package(200 * 1024, '\0');
  // The package bytes come from (i * 7919) >> 3 keeping only the low byte; for i = 8 that is 7919,
  // stored as 0xEF.
  for (std::size_t i = 0; i < package.size(); ++i) package[i] = static_cast<char>((i * 7919) >> 3);

  // Each check runs once with a pre-hashed signature and once with a legacy one made with minisign
  // -l.
  for (bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "legacy" : "pre-hashed");
    auto signature = key.sign(package, legacy);
    EXPECT_TRUE(verify(key.key(), signature, as_bytes(package)));
    EXPECT_FALSE(verify(other_key.key(), signature, as_bytes(package)));
    // Dropping the last byte, appending one, passing no bytes, flipping one bit in the middle, and
    // a signature from the other key must each fail.
    EXPECT_FALSE(verify(key.key(), signature, as_bytes(package.substr(0, package.size() - 1))));
    EXPECT_FALSE(verify(key.key(), signature, as_bytes(package + "x")));
    EXPECT_FALSE(verify(key.key(), signature, {}));
    auto changed = package;
    changed[package.size() / 2] ^= 0x01;
    EXPECT_FALSE(verify(key.key(), signature, as_bytes(changed)));
    EXPECT_FALSE(verify(key.key(), other_key.sign(package, legacy), as_bytes(package)));
  }
}

}  // namespace
}  // namespace tessary::update
