// Helpers shared by the update tests: temporary directories, files, Base64,
// keys and signatures made by the real minisign tool.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "update/minisign.h"

namespace tessary::update::testing {

namespace fs = std::filesystem;

// A fresh directory, removed with everything in it at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

std::string read_file(const fs::path& path);
void write_file(const fs::path& path, std::string_view bytes);

std::string base64(std::string_view bytes);
std::span<const std::uint8_t> as_bytes(std::string_view text);
std::string brotli(std::string_view bytes);
std::string brotli_quality(std::string_view bytes, int quality);

// A stand-in program: a valid ELF header for this processor, then FILL.
std::string fake_program(std::string_view fill);

// A key pair made by `minisign -G` in its own directory.
class MinisignKey {
 public:
  MinisignKey();
  const PublicKey& key() const { return key_; }
  // The public key file in Base64: the form the program carries built in.
  const std::string& encoded() const { return encoded_; }
  // The .minisig text for BYTES, pre-hashed or (LEGACY) over the bytes,
  // with COMMENT as its trusted comment (as scripts/release.sh writes it).
  std::string sign(std::string_view bytes, bool legacy = false,
                   const std::string& comment = "file:package version:2.5.0") const;
  fs::path secret_key_file() const { return dir_.path() / "key.sec"; }

 private:
  TempDir dir_;
  PublicKey key_;
  std::string encoded_;
};

// A self-signed certificate for 127.0.0.1 made by the openssl tool, for a
// TLS server on the loopback interface.
class LoopbackCertificate {
 public:
  LoopbackCertificate();
  fs::path certificate() const { return dir_.path() / "cert.pem"; }
  fs::path private_key() const { return dir_.path() / "key.pem"; }
  std::string pem() const { return read_file(certificate()); }

 private:
  TempDir dir_;
};

// Runs FN in a child process as an unprivileged user when the tests run as
// root (so permissions apply); returns FN's answer.
bool run_in_child(const std::function<bool()>& fn, bool drop_privileges);

}  // namespace tessary::update::testing
