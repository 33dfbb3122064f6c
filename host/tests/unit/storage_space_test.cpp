#include <gtest/gtest.h>

#include <filesystem>

#include "commands.h"
#include "storage_space.h"

namespace {

using tessary::CommandTable;

TEST(StorageSpace, AnswersTheDataDirectorysFileSystemAndFailsWithoutOne) {
  const std::filesystem::path existing = std::filesystem::temp_directory_path();
  const std::filesystem::path missing = existing / "tessary-no-such-dir" / "deeper";
  for (const auto& [dir, ok] : {std::pair{existing, true}, std::pair{missing, false}}) {
    SCOPED_TRACE(dir.string());
    CommandTable table;
    tessary::add_storage_space_command(table, dir);
    const tessary::CommandResult result = table.invoke("storage_space", nlohmann::json::object());
    ASSERT_EQ(result.ok, ok) << result.value;
    if (!ok) {
      EXPECT_EQ(result.value, "the free space of the data directory cannot be read");
      continue;
    }
    const nlohmann::json answer = nlohmann::json::parse(result.value);
    EXPECT_GT(answer["capacity"].get<std::uintmax_t>(), 0u);
    EXPECT_LE(answer["available"].get<std::uintmax_t>(), answer["capacity"].get<std::uintmax_t>());
  }
}

}  // namespace
