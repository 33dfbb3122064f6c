#include "update/install.h"

#include <brotli/decode.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace tessary::update {
namespace {

constexpr std::uint16_t kMachineAmd64 = 62;
constexpr std::uint16_t kMachineAarch64 = 183;
constexpr std::uint16_t kTypeExecutable = 2;
constexpr std::uint16_t kTypeSharedObject = 3;  // position-independent executables

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Closes now, reporting the outcome (a delayed write error shows here).
  bool close() {
    int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }

 private:
  int fd_;
};

bool write_all(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return true;
}

// The old program's permissions, without setuid, setgid, sticky, and write
// for group and others.
constexpr mode_t kInstalledModeBits = 0755;

// Owned by this user and writable by nobody else.
bool is_private_folder(const struct stat& folder) {
  return S_ISDIR(folder.st_mode) && folder.st_uid == ::geteuid() && (folder.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

std::uint16_t read_u16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

}  // namespace

std::optional<std::string> running_arch() {
  utsname name{};
  if (uname(&name) != 0) return std::nullopt;
  std::string_view machine = name.machine;
  if (machine == "x86_64" || machine == "amd64") return "x86_64";
  if (machine == "aarch64" || machine == "arm64") return "aarch64";
  return std::nullopt;
}

std::optional<std::filesystem::path> running_executable() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  // A program replaced while running shows as "... (deleted)": no file to replace.
  if (error || path.empty() || !std::filesystem::is_regular_file(path, error)) return std::nullopt;
  return path;
}

std::optional<std::vector<std::uint8_t>> unpack_package(std::span<const std::uint8_t> package, std::size_t max_size) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), BrotliDecoderDestroyInstance);
  if (!decoder) return std::nullopt;
  std::vector<std::uint8_t> out;
  std::uint8_t chunk[1 << 16];
  std::size_t available_in = package.size();
  const std::uint8_t* next_in = package.data();
  while (true) {
    std::size_t available_out = sizeof chunk;
    std::uint8_t* next_out = chunk;
    auto result =
        BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    std::size_t produced = sizeof chunk - available_out;
    if (out.size() + produced > max_size) return std::nullopt;
    out.insert(out.end(), chunk, chunk + produced);
    if (result == BROTLI_DECODER_RESULT_SUCCESS) {
      // Bytes after the end of the stream mean this is not our package.
      if (available_in != 0) return std::nullopt;
      return out;
    }
    // Needing more input with none left: a truncated package.
    if (result != BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) return std::nullopt;
  }
}

bool is_program_for(std::span<const std::uint8_t> program, std::string_view arch) {
  constexpr std::size_t kHeaderSize = 64;
  if (program.size() < kHeaderSize) return false;
  const std::uint8_t* p = program.data();
  bool elf64_le = p[0] == 0x7f && p[1] == 'E' && p[2] == 'L' && p[3] == 'F' && p[4] == 2 && p[5] == 1;
  if (!elf64_le) return false;
  std::uint16_t type = read_u16(p + 16), machine = read_u16(p + 18);
  if (type != kTypeExecutable && type != kTypeSharedObject) return false;
  return (arch == "x86_64" && machine == kMachineAmd64) || (arch == "aarch64" && machine == kMachineAarch64);
}

bool can_replace(const std::filesystem::path& executable) {
  auto dir = executable.parent_path();
  struct stat folder {};
  return !dir.empty() && ::stat(dir.c_str(), &folder) == 0 && is_private_folder(folder) &&
         ::access(dir.c_str(), W_OK | X_OK) == 0;
}

bool replace_executable(const std::filesystem::path& executable, std::span<const std::uint8_t> program) {
  struct stat current {};
  if (::stat(executable.c_str(), &current) != 0 || !S_ISREG(current.st_mode)) return false;
  auto dir = executable.parent_path();
  struct stat folder {};
  if (dir.empty() || ::stat(dir.c_str(), &folder) != 0 || !is_private_folder(folder)) return false;
  std::string name = ".";
  name += executable.filename().string();
  name += ".update-XXXXXX";
  std::string temp = (dir / name).string();
  Fd file(::mkostemp(temp.data(), O_CLOEXEC));
  if (file.get() < 0) return false;
  bool written = write_all(file.get(), program) && ::fchmod(file.get(), current.st_mode & kInstalledModeBits) == 0 &&
                 ::fsync(file.get()) == 0 && file.close() && ::rename(temp.c_str(), executable.c_str()) == 0;
  if (!written) {
    ::unlink(temp.c_str());
    return false;
  }
  // Make the rename itself durable.
  Fd directory(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (directory.get() >= 0) ::fsync(directory.get());
  return true;
}

}  // namespace tessary::update

namespace tessary::update {

bool install_package(const std::filesystem::path& executable, std::string_view arch,
                     std::span<const std::uint8_t> package) {
  auto program = unpack_package(package, kMaxProgramBytes);
  return program && is_program_for(*program, arch) && replace_executable(executable, *program);
}

}  // namespace tessary::update
