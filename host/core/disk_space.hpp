#pragma once
// A write that failed because the disk is full says so, with the folder, instead of a tool's bare
// "Failure writing output".
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace tarnhold {

// Below this much room a failed write is taken for a full disk.
inline constexpr std::uintmax_t kFullDiskBytes = 256 * 1024;

// "Недостаточно места на диске: " + folder.
std::string no_space_text(const std::filesystem::path& folder);
// no_space_text(folder) when the file system holding folder (or its nearest existing parent) has
// almost no room left; nothing when it has room or cannot be asked.
std::optional<std::string> out_of_space_text(const std::filesystem::path& folder);

}  // namespace tarnhold
