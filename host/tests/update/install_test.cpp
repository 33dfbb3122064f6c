#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "test_support.h"
#include "update/install.h"

namespace tessary::update {
namespace {

using namespace testing;

TEST(Install, UnpacksOnlyCompleteBrotliPackages) {
  const std::string program = fake_program(std::string(300000, 'p'));
  const std::string package = brotli(program);
  auto unpacked = unpack_package(as_bytes(package), 1 << 20);
  ASSERT_TRUE(unpacked);
  EXPECT_EQ(std::string(unpacked->begin(), unpacked->end()), program);

  EXPECT_FALSE(unpack_package(as_bytes(package.substr(0, package.size() - 1)), 1 << 20));  // truncated
  EXPECT_FALSE(unpack_package(as_bytes(package + "x"), 1 << 20));  // trailing bytes
  EXPECT_FALSE(unpack_package(as_bytes(package), program.size() - 1));  // over the limit
  EXPECT_FALSE(unpack_package({}, 1 << 20));  // empty
  EXPECT_FALSE(unpack_package(as_bytes(program), 1 << 20));  // not compressed
}

TEST(Install, RecognisesProgramsForThisProcessor) {
  auto arch = running_arch();
  ASSERT_TRUE(arch);
  auto self = read_file(*running_executable());
  EXPECT_TRUE(is_program_for(as_bytes(self), *arch));
  EXPECT_FALSE(is_program_for(as_bytes(self), *arch == "x86_64" ? "aarch64" : "x86_64"));
  EXPECT_TRUE(is_program_for(as_bytes(fake_program("")), *arch));
  EXPECT_FALSE(is_program_for(as_bytes(self.substr(0, 63)), *arch));
  EXPECT_FALSE(is_program_for(as_bytes("#!/bin/sh\necho hello\n" + std::string(64, ' ')), *arch));
  auto thirty_two_bit = fake_program("");
  thirty_two_bit[4] = 1;
  EXPECT_FALSE(is_program_for(as_bytes(thirty_two_bit), *arch));
}

class Replace : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::permissions(dir_.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                     fs::perms::others_read | fs::perms::others_exec);
    write_file(exe_, original_);
    fs::permissions(exe_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
  }
  // Nothing but the program is left in its directory.
  void expect_only_program(const std::string& content) {
    EXPECT_EQ(read_file(exe_), content);
    std::size_t entries = 0;
    for ([[maybe_unused]] auto& e : fs::directory_iterator(dir_.path())) ++entries;
    EXPECT_EQ(entries, 1u);
  }

  TempDir dir_;
  fs::path exe_ = dir_.path() / "tessary";
  const std::string original_ = fake_program("old program");
  const std::string update_ = fake_program(std::string(1 << 20, 'n'));
};

TEST_F(Replace, PutsTheNewProgramInPlaceWithTheOldPermissions) {
  fs::permissions(exe_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  EXPECT_TRUE(can_replace(exe_));
  ASSERT_TRUE(replace_executable(exe_, as_bytes(update_)));
  expect_only_program(update_);
  struct stat st {};
  ASSERT_EQ(::stat(exe_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0750u);
}

TEST_F(Replace, LeavesTheProgramUntouchedInADirectoryItCannotWrite) {
  fs::permissions(dir_.path(), fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  auto exe = exe_;
  auto update = update_;
  EXPECT_FALSE(run_in_child([&] { return can_replace(exe); }, true));
  EXPECT_FALSE(run_in_child([&] { return replace_executable(exe, as_bytes(update)); }, true));
  fs::permissions(dir_.path(), fs::perms::owner_write, fs::perm_options::add);
  expect_only_program(original_);
}

// A folder others can write lets them swap the program; a new program
// never keeps setuid or setgid, nor write for group and others.
TEST_F(Replace, OnlyInAFolderNobodyElseCanWriteAndNeverSetuid) {
  struct Case {
    mode_t folder;
    mode_t program;
    std::optional<mode_t> installed;  // nothing: refused
  };
  const Case cases[] = {
      {0755, 0755, 0755}, {0700, 0700, 0700}, {0755, 04755, 0755}, {0755, 02755, 0755}, {0755, 06777, 0755},
      {0775, 0755, {}},   {0757, 0755, {}},   {01777, 0755, {}},   {0770, 0750, {}},
  };
  auto exe = exe_;
  auto update = update_;
  for (const auto& c : cases) {
    write_file(exe_, original_);
    ASSERT_EQ(::chmod(exe_.c_str(), c.program), 0);
    ASSERT_EQ(::chmod(dir_.path().c_str(), c.folder), 0);
    // As the folder's owner (not root, who may write anywhere).
    constexpr uid_t kNobody = 65534;
    if (::geteuid() == 0) {
      ASSERT_EQ(::chown(dir_.path().c_str(), kNobody, kNobody), 0);
      ASSERT_EQ(::chown(exe_.c_str(), kNobody, kNobody), 0);
      ASSERT_EQ(::chmod(exe_.c_str(), c.program), 0);  // chown clears setuid
    }
    const std::string label = "folder " + std::to_string(c.folder) + " program " + std::to_string(c.program);
    EXPECT_EQ(run_in_child([&] { return can_replace(exe); }, true), c.installed.has_value()) << label;
    EXPECT_EQ(run_in_child([&] { return replace_executable(exe, as_bytes(update)); }, true), c.installed.has_value())
        << label;
    struct stat st {};
    ASSERT_EQ(::stat(exe_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.installed.value_or(c.program)) << label;
    expect_only_program(c.installed ? update_ : original_);
  }
  if (::geteuid() == 0) ASSERT_EQ(::chown(dir_.path().c_str(), 0, 0), 0);
  ::chmod(dir_.path().c_str(), 0755);
}

TEST_F(Replace, LeavesTheProgramUntouchedWhenWritingFails) {
  // The file size limit makes the write fail part way through, as a full disk would.
  auto exe = exe_;
  auto update = update_;
  EXPECT_FALSE(run_in_child(
      [&] {
        ::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{64 * 1024, 64 * 1024};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        return replace_executable(exe, as_bytes(update));
      },
      false));
  expect_only_program(original_);
}

TEST_F(Replace, RefusesAMissingProgram) {
  fs::remove(exe_);
  EXPECT_FALSE(replace_executable(exe_, as_bytes(update_)));
  EXPECT_FALSE(fs::exists(exe_));
}

}  // namespace
}  // namespace tessary::update
