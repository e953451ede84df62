#pragma once
// The Play button: from a launch request to a running game.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/context.hpp"
#include "app/events.hpp"

namespace tarnhold {

struct LaunchGameParams {
    std::string username;
    std::string uuid;
    std::string access_token;
    std::uint32_t ram_mb = 0;
    std::optional<std::string> java_path;
    std::string backend_url;
    std::optional<std::string> profile;  // none: "vanguard"
};

inline constexpr std::string_view kDefaultProfile = "vanguard";

// Accepts the object form (unknown keys ignored) or the array form with 6 or 7 elements in field
// order. Types are exact; the error names what is wrong.
std::expected<LaunchGameParams, std::string> launch_params_from_json(const nlohmann::ordered_json& j);

// Success means the game process and its watchers have been started.
std::expected<void, std::string> launch_minecraft(const HostContext& host, const AppHandle& app,
                                                  const LaunchGameParams& params);

// Brings the profile's files in the game directory up to date with the backend's manifest; never fails.
void sync_modpack(const HostContext& host, const AppHandle& app, const std::filesystem::path& game_dir,
                  std::string_view backend_base, std::string_view profile);

// True when a manifest path (relative, already free of "..") names one of the launcher's own areas:
// runtime/, bin/, libraries/, versions/, natives/, launcher-settings.json, forge-installer.jar.
// fold_case where the file system ignores case (macOS).
bool in_managed_area(const std::filesystem::path& rel, bool fold_case);

// Exposed for tests: the manifest URL rewrite for entries that name the local development backend.
std::string rewrite_manifest_url(std::string url, std::string_view backend_base, std::string_view default_host);
// The host name of a base URL ("https://api.example:8443/x" -> "api.example").
std::string url_host(std::string_view url);

}  // namespace tarnhold
