/*
 * Implements the update tests' helpers: temporary directories, whole-file reads and writes, Base64
 * through libsodium, Brotli compression, a fake ELF program, and wrappers that run the minisign
 * and openssl command-line tools. MinisignKey and LoopbackCertificate each own a TempDir that
 * holds their files for as long as the object lives. run_in_child forks so a test body can run
 * under another user and report a yes or no back through its exit code.
 */
#include "test_support.h"

#include <brotli/encode.h>
#include <sodium.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "update/install.h"

namespace tessary::update::testing {

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "tessary-update-XXXXXX").string();
  // mkdtemp replaces the XXXXXX suffix in place and creates the directory, which is why the
  // pattern is held in a writable string.
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // Owner permissions are added back first so directories a test made unreadable or unwritable can
  // still be emptied; errors are ignored since a destructor must not throw.
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
  fs::remove_all(path_, ignored);
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void write_file(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string base64(std::string_view bytes) {
  // The length libsodium reports counts a terminating NUL; 3 input bytes give 5, of which 4 are
  // characters.
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

// The span points into text's storage without copying, so the text must outlive it.
std::span<const std::uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string brotli(std::string_view bytes) { return brotli_quality(bytes, 5); }

std::string brotli_quality(std::string_view bytes, int quality) {
  // The buffer is sized for the worst case; size goes in as its capacity and comes back as the
  // compressed length.
  std::string out(BrotliEncoderMaxCompressedSize(bytes.size()), '\0');
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(quality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                             reinterpret_cast<const std::uint8_t*>(bytes.data()), &size,
                             reinterpret_cast<std::uint8_t*>(out.data()))) {
    throw std::runtime_error("brotli failed");
  }
  out.resize(size);
  return out;
}

std::string fake_program(std::string_view fill) {
  std::string header(64, '\0');
  header[0] = 0x7f, header[1] = 'E', header[2] = 'L', header[3] = 'F';
  header[4] = 2, header[5] = 1, header[6] = 1;  // 64-bit, little-endian, version 1
  header[16] = 3;  // position-independent executable
  // The machine field, at offsets 18 and 19, is written little-endian and chosen from the running
  // architecture so the header matches this processor.
  std::uint16_t machine = running_arch() == "aarch64" ? 183 : 62;
  header[18] = static_cast<char>(machine & 0xff);
  header[19] = static_cast<char>(machine >> 8);
  return header + std::string(fill);
}

namespace {

void run(const std::string& command) {
  // Any nonzero status from the shell, including a failure to start the command, throws.
  if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

std::string quoted(const fs::path& path) {
  std::string text = "'";
  text += path.string();
  text += "'";
  return text;
}

}  // namespace

MinisignKey::MinisignKey() {
  // Generates a key pair into the object's own directory, then reads the public file back through
  // parse_encoded_public_key, so a key the program cannot read fails at construction.
  run(std::string(TESSARY_MINISIGN) + " -G -W -q -p " + quoted(dir_.path() / "key.pub") + " -s " +
      quoted(dir_.path() / "key.sec") + " >/dev/null");
  std::string file = read_file(dir_.path() / "key.pub");
  encoded_ = base64(file);
  auto parsed = parse_encoded_public_key(encoded_);
  if (!parsed) throw std::runtime_error("minisign made a key this program cannot read");
  key_ = *parsed;
}

std::string MinisignKey::sign(std::string_view bytes, bool legacy, const std::string& comment) const {
  // The counter is shared by all keys and gives each signed message its own file name; minisign
  // writes the signature next to it with .minisig appended.
  static int counter = 0;
  auto message = dir_.path() / ("message-" + std::to_string(counter++));
  write_file(message, bytes);
  run(std::string(TESSARY_MINISIGN) + " -S -q" + (legacy ? " -l" : "") + " -s " + quoted(dir_.path() / "key.sec") +
      " -m " + quoted(message) + " -t '" + comment + "' </dev/null >/dev/null");
  return read_file(message.string() + ".minisig");
}

LoopbackCertificate::LoopbackCertificate() {
  run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj /CN=127.0.0.1"
      " -addext subjectAltName=IP:127.0.0.1 -keyout " +
      quoted(private_key()) + " -out " + quoted(certificate()) + " 2>/dev/null");
}

bool run_in_child(const std::function<bool()>& fn, bool drop_privileges) {
  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // Group is changed before user, because after setuid the process no longer has the right to
    // change its group; exit code 3 marks that failure.
    if (drop_privileges && ::geteuid() == 0) {
      constexpr uid_t kNobody = 65534;
      if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(3);
    }
    ::_exit(fn() ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Exit codes 0 and 1 carry fn's answer; any other code, or death by a signal, means the child
  // itself failed.
  if (!WIFEXITED(status) || WEXITSTATUS(status) > 1) throw std::runtime_error("child process failed");
  return WEXITSTATUS(status) == 0;
}

}  // namespace tessary::update::testing
