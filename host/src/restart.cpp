#include "restart.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

namespace tessary {

std::filesystem::path running_executable() {
  std::error_code error;
  std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) throw std::system_error(error, "cannot resolve the running program");
  return path;
}

std::string exec_program(const std::filesystem::path& path) {
  const std::string file = path.string();
  char* argv[] = {const_cast<char*>(file.c_str()), nullptr};
  execv(file.c_str(), argv);
  return "cannot start " + file + ": " + std::strerror(errno);
}

}  // namespace tessary
