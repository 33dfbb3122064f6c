#include "storage_space.h"

#include <system_error>
#include <utility>

namespace tessary {

std::optional<StorageSpace> storage_space(const std::filesystem::path& dir) {
  std::error_code error;
  const std::filesystem::space_info info = std::filesystem::space(dir, error);
  if (error || info.capacity == static_cast<std::uintmax_t>(-1)) return std::nullopt;
  return StorageSpace{info.available, info.capacity};
}

void add_storage_space_command(CommandTable& commands, std::filesystem::path data_dir) {
  commands.add("storage_space", [dir = std::move(data_dir)](const nlohmann::json&) {
    const std::optional<StorageSpace> space = storage_space(dir);
    if (!space) return CommandResult::failure("the free space of the data directory cannot be read");
    return CommandResult::success({{"available", space->available}, {"capacity", space->capacity}});
  });
}

}  // namespace tessary
