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

#include "core/context.hpp"
#include "core/events.hpp"
#include "launch/forge.hpp"
#include "launch/params.hpp"

namespace tarnhold {

inline constexpr std::string_view kAssetIndex = "5";
inline constexpr std::string_view kDefaultMainClass = "cpw.mods.bootstraplauncher.BootstrapLauncher";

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

// The parsed Forge and vanilla version files of the game directory.
struct VersionFiles {
    nlohmann::json forge;
    nlohmann::json vanilla;
};
// Errors: "Failed to read|parse Forge|Vanilla version json: " + reason.
std::expected<VersionFiles, std::string> read_version_files(const std::filesystem::path& game_dir);

// Reads nothing from the network: the agent argument comes from the authlib stage, already probed.
std::vector<std::string> build_launch_command(const HostContext& host, const std::filesystem::path& game_dir,
                                              const VersionFiles& versions, const LaunchGameParams& params,
                                              std::string_view ticket, std::optional<std::string> agent_argument);

// Appends the allowed, existing libraries of `libraries` (anything but an array adds nothing).
void collect_library_paths(const std::filesystem::path& library_dir, ClassPath& class_path,
                           const nlohmann::json* libraries, const Platform& platform);
bool library_allowed(const nlohmann::json& library, const Platform& platform);
// Where a library entry's file lies (the JNA 5.14.0 file in place of an older one, when present);
// nothing for an entry that names no file.
std::optional<std::string> library_file(const std::filesystem::path& library_dir, const nlohmann::json& library);
std::optional<std::filesystem::path> maven_library_path(const std::filesystem::path& library_dir,
                                                        std::string_view coordinate);

// Everything of the argument list but the file reading.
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
