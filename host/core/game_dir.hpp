#pragma once
#include <array>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/context.hpp"

namespace tarnhold {

inline constexpr std::array<std::string_view, 8> kGameSubdirs = {"mods",          "config", "bin",      "natives",
                                                                 "resourcepacks", "assets", "versions", "libraries"};

std::filesystem::path get_game_dir(const HostContext& host);
// Creates the missing sub-folders (and the game directory with them); returns the game directory.
std::expected<std::filesystem::path, std::string> ensure_game_dirs(const HostContext& host);

}  // namespace tarnhold
