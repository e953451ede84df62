#pragma once
// The Java command line of the game, built from the installed version files.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/context.hpp"
#include "app/events.hpp"
#include "launch/launch.hpp"

namespace tarnhold {

inline constexpr std::string_view kForgeVersionId = "1.20.1-forge-47.3.0";
inline constexpr std::string_view kBaseVersion = "1.20.1";
inline constexpr std::string_view kAssetIndex = "5";
inline constexpr std::string_view kDefaultMainClass = "cpw.mods.bootstraplauncher.BootstrapLauncher";

std::filesystem::path forge_version_file(const std::filesystem::path& game_dir);
std::filesystem::path vanilla_version_file(const std::filesystem::path& game_dir);

// An ordered list of distinct path texts.
class ClassPath {
public:
    void add(std::string entry);
    const std::vector<std::string>& entries() const { return entries_; }
    std::string joined() const;

private:
    std::vector<std::string> entries_;
    std::unordered_set<std::string> seen_;
};

// Puts JNA 5.14.0 in place and over the 5.12.1 files the libraries name; never fails.
void provision_jna(const HostContext& host, const AppHandle& app, const std::filesystem::path& game_dir);

std::expected<std::vector<std::string>, std::string> build_launch_command(
    const HostContext& host, const AppHandle& app, const std::filesystem::path& game_dir,
    const LaunchGameParams& params, std::string_view ticket, std::string_view backend_base);

// Appends the allowed, existing libraries of `libraries` (anything but an array adds nothing).
void collect_library_paths(const std::filesystem::path& library_dir, ClassPath& class_path,
                           const nlohmann::json* libraries, const Platform& platform);
bool library_allowed(const nlohmann::json& library, const Platform& platform);
std::optional<std::filesystem::path> maven_library_path(const std::filesystem::path& library_dir,
                                                        std::string_view coordinate);

// Everything of the argument list but the file reading and the skin-server probe.
struct LaunchArgumentInputs {
    std::filesystem::path game_dir;
    const nlohmann::json* forge = nullptr;    // parsed Forge version file
    const nlohmann::json* vanilla = nullptr;  // parsed vanilla version file
    const LaunchGameParams* params = nullptr;
    std::string ticket;
    std::optional<std::string> agent_argument;
};
std::vector<std::string> assemble_launch_arguments(const HostContext& host, const LaunchArgumentInputs& in);

// The assets directory the game gets: ours when it holds objects, else the standard launcher's store.
std::filesystem::path choose_assets_dir(const HostContext& host, const std::filesystem::path& game_dir);

}  // namespace tarnhold
