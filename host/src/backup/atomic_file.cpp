#include "atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "host_texts.h"

namespace tessary::backup {

namespace {

// WHAT: the key of the text, "cannotRead", "cannotWrite" or "cannotWriteIn".
[[noreturn]] void fail(std::string_view what, const std::filesystem::path& path, int error) {
  throw FileError(host_text(what, {{"path", path.string()}, {"reason", std::strerror(error)}}));
}

// Closes the descriptor and removes the temporary file unless released.
struct TempFile {
  int fd = -1;
  std::string path;
  ~TempFile() {
    if (fd >= 0) ::close(fd);
    if (!path.empty()) ::unlink(path.c_str());
  }
};

}  // namespace

void write_file_atomically(const std::filesystem::path& target, std::string_view bytes) {
  const std::filesystem::path folder = target.parent_path().empty() ? "." : target.parent_path();
  TempFile temp;
  std::string pattern = (folder / ("." + target.filename().string() + ".XXXXXX")).string();
  temp.fd = ::mkstemp(pattern.data());
  if (temp.fd < 0) fail("cannotWriteIn", folder, errno);
  temp.path = pattern;
  // mkstemp makes it private; a saved file gets the usual permissions.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(temp.fd, 0666 & ~mask);
  std::size_t written = 0;
  while (written < bytes.size()) {
    ssize_t n = ::write(temp.fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail("cannotWrite", target, errno);
    written += static_cast<std::size_t>(n);
  }
  if (::fsync(temp.fd) != 0) fail("cannotWrite", target, errno);
  const int fd = temp.fd;
  temp.fd = -1;
  if (::close(fd) != 0) fail("cannotWrite", target, errno);
  if (::rename(temp.path.c_str(), target.c_str()) != 0) fail("cannotWrite", target, errno);
  temp.path.clear();
  // The rename itself reaches the disk with the folder.
  int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

std::string read_regular_file(const std::filesystem::path& path) {
  // Non-blocking so that a FIFO in its place cannot hold the caller.
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) fail("cannotRead", path, errno);
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    fail("cannotRead", path, EINVAL);
  }
  std::string out;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int error = errno;
      ::close(fd);
      fail("cannotRead", path, error);
    }
    if (n == 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

}  // namespace tessary::backup
