// Installing a downloaded package over the running program on Linux.
//
// The package is the program's executable compressed with Brotli (RFC 7932):
// the program is one self-contained file (the front end is compiled in), so
// nothing else needs to travel with it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tessary::update {

inline constexpr std::size_t kMaxProgramBytes = 64 * 1024 * 1024;

// The processor family as the update manifests name it ("x86_64",
// "aarch64"), from the running system; nothing for any other.
std::optional<std::string> running_arch();

// The running program's own file (symbolic links resolved).
std::optional<std::filesystem::path> running_executable();

// Decompresses PACKAGE; nothing if it is not valid Brotli, is truncated or
// would exceed MAX_SIZE bytes.
std::optional<std::vector<std::uint8_t>> unpack_package(std::span<const std::uint8_t> package, std::size_t max_size);

// True if PROGRAM is a 64-bit little-endian ELF executable for ARCH.
bool is_program_for(std::span<const std::uint8_t> program, std::string_view arch);

// True if the folder holding EXECUTABLE is this user's, writable by this
// user and by nobody else (no write for group or others): a program that
// others could replace is never installed there.
bool can_replace(const std::filesystem::path& executable);

// Writes PROGRAM to a new file beside EXECUTABLE with EXECUTABLE's
// permissions less setuid, setgid and write for group and others, flushes it
// to disk and renames it over EXECUTABLE in one step. Refuses a folder that
// can_replace refuses. On any failure the new file is removed and
// EXECUTABLE is untouched.
bool replace_executable(const std::filesystem::path& executable, std::span<const std::uint8_t> program);

// The whole install: unpacks PACKAGE, checks it holds a program for ARCH and
// puts that program in place of EXECUTABLE.
bool install_package(const std::filesystem::path& executable, std::string_view arch,
                     std::span<const std::uint8_t> package);

}  // namespace tessary::update
