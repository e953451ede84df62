#pragma once
// The launch's progress bar: where each stage stands, in the order the orchestrator runs them. Stages
// read their values here so that the whole bar is seen, and changed, in one place.

#include <cstdint>

namespace tarnhold::progress {

inline constexpr std::uint32_t kAuthorize = 5;        // auth: the launch ticket
inline constexpr std::uint32_t kJavaDownload = 8;     // java: the runtime archive
inline constexpr std::uint32_t kJavaUnpack = 12;      // java: unpacking it
inline constexpr std::uint32_t kModSync = 15;         // modpack: the manifest, then each file from here...
inline constexpr std::uint32_t kModSyncSpan = 20;     // ...over this many points (15 to 34)
inline constexpr std::uint32_t kForge = 35;           // forge: checking the installation
inline constexpr std::uint32_t kForgeDownload = 45;   // forge: the installer
inline constexpr std::uint32_t kForgeInstaller = 60;  // forge: running it
inline constexpr std::uint32_t kArguments = 85;       // jna, then the command line
inline constexpr std::uint32_t kGameStart = 100;      // game_process: starting the game

}  // namespace tarnhold::progress
