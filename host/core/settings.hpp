#pragma once
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/context.hpp"

namespace tarnhold {

// The build profile when neither the player nor the launch request names one.
inline constexpr std::string_view kDefaultProfile = "vanguard";

struct LauncherSettings {
    std::uint32_t ram_mb = 4096;
    std::string java_path;
    std::string backend_url;
    std::string auto_connect_server;
    bool fullscreen = false;
    std::string profile = std::string(kDefaultProfile);

    bool operator==(const LauncherSettings&) const = default;
};

inline constexpr std::string_view kSettingsFile = "launcher-settings.json";
// Where save_settings keeps the last settings file it could not read, instead of overwriting it.
inline constexpr std::string_view kUnreadableSuffix = ".unreadable";
inline constexpr std::size_t kMaxSettingsFileBytes = 1024 * 1024;

std::string default_profile();
LauncherSettings default_settings(const Config& config);

// Trims, drops trailing "/" and keeps local-machine addresses from being used.
std::string sanitize_backend_url(std::string_view url, const Config& config);

// The accepted form: all six keys but `profile` required, exact types, unknown keys ignored.
std::expected<LauncherSettings, std::string> settings_from_json(const nlohmann::ordered_json& j);
nlohmann::ordered_json settings_to_json(const LauncherSettings& s);
// The written form: two-space pretty JSON, field order fixed, no final line break.
std::string settings_to_text(const LauncherSettings& s);

// save_settings refuses, leaving the stored file as it was, a heap outside this range (MB) and a
// backend address that is not http(s).
inline constexpr std::uint32_t kMinRamMb = 512;
inline constexpr std::uint32_t kMaxRamMb = 65536;
inline constexpr std::string_view kRamRangeError = "Память для игры должна быть от 512 до 65536 МБ";
inline constexpr std::string_view kBackendUrlError = "Адрес сервера должен начинаться с http:// или https://";

LauncherSettings get_settings(const HostContext& host);
std::expected<void, std::string> save_settings(LauncherSettings settings, const HostContext& host);

}  // namespace tarnhold
