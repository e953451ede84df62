#pragma once
// The support report: one archive G/support/tarnhold-report-YYYY-MM-DD_HH-MM-SS.tar.gz that a player
// hands to the community's support, with secrets masked. Nothing is sent anywhere.
#include <cstddef>
#include <ctime>
#include <expected>
#include <filesystem>
#include <string>

#include "core/context.hpp"

namespace tarnhold {

// What the page knows about itself; the headless runner knows none of it.
struct ReportPageFacts {
    std::string painting_mode = "unknown";
    std::string web_engine = "unknown";
    std::string gpu_renderer = "unknown";
};

// Content beyond this many bytes is left out, the oldest first, so the archive stays small.
inline constexpr std::size_t kSupportReportCap = 20u * 1024 * 1024;

// "Bearer X", an access token argument or field, and the launch ticket property, whatever their value.
std::string mask_report_secrets(std::string text);

// Writes the archive and returns its path.
std::expected<std::filesystem::path, std::string> write_support_report(const HostContext& host,
                                                                       const ReportPageFacts& page, std::time_t now);

}  // namespace tarnhold
