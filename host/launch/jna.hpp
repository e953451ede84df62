#pragma once
// The JNA fix: Minecraft's JNA 5.12.1 replaced by 5.14.0, which the game needs on Apple Silicon.
#include <filesystem>

#include "core/context.hpp"
#include "core/events.hpp"

namespace tarnhold {

// Puts JNA 5.14.0 in place and over the 5.12.1 files the libraries name; never fails.
void provision_jna(const HostContext& host, const AppHandle& app, const std::filesystem::path& game_dir);

}  // namespace tarnhold
