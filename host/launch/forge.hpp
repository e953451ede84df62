#pragma once
// Minecraft 1.20.1 with Forge 47.3.0 in the game directory, installed by the official installer.
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/context.hpp"
#include "core/events.hpp"

namespace tarnhold {

inline constexpr std::string_view kForgeInstallerName = "forge-1.20.1-47.3.0-installer.jar";
inline constexpr std::string_view kForgeVersionId = "1.20.1-forge-47.3.0";
inline constexpr std::string_view kBaseVersion = "1.20.1";

// The two version files this stage installs and the command line is built from.
std::filesystem::path forge_version_file(const std::filesystem::path& game_dir);
std::filesystem::path vanilla_version_file(const std::filesystem::path& game_dir);

// A version file's content when it parses (within the size limit); nothing for a missing or cut-short one.
std::optional<nlohmann::json> read_version_json(const std::filesystem::path& file);

// The installer's Java: a javaw.exe is swapped for the java.exe beside it when there is one.
std::string installer_java(std::string_view java);

// Nothing to do when both version files exist; otherwise places the vanilla version file, fetches the
// digest-checked installer and runs it with --installClient against the game directory.
// `vanilla_ready`, when given, is called once the vanilla version file is in place (before the installer
// is fetched), so that work needing only that file can run beside the installer.
std::expected<void, std::string> install_forge(const HostContext& host, const AppHandle& app,
                                               const std::filesystem::path& game_dir, std::string_view backend_base,
                                               std::string_view java, const std::function<void()>& vanilla_ready = {});

}  // namespace tarnhold
