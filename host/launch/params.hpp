#pragma once
// What the Play button asks for: the launch request and its two accepted JSON forms.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/settings.hpp"

namespace tarnhold {

struct LaunchGameParams {
    std::string username;
    std::string uuid;
    std::string access_token;
    std::uint32_t ram_mb = 0;
    std::optional<std::string> java_path;
    std::string backend_url;
    std::optional<std::string> profile;  // none: kDefaultProfile
};

// Accepts the object form (unknown keys ignored) or the array form with 6 or 7 elements in field
// order. Types are exact; the error names what is wrong.
std::expected<LaunchGameParams, std::string> launch_params_from_json(const nlohmann::ordered_json& j);

}  // namespace tarnhold
