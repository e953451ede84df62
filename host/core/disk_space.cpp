/*
 * Tells whether a failed write can be put down to a full disk and words the message for it.
 */
#include "core/disk_space.hpp"

#include "platform/text.hpp"

namespace tarnhold {

namespace fs = std::filesystem;

std::string no_space_text(const fs::path& folder) { return "Недостаточно места на диске: " + path_to_text(folder); }

std::optional<std::string> out_of_space_text(const fs::path& folder) {
    fs::path probe = folder;
    // The folder may not exist yet, so the nearest existing parent is measured, while the message
    // names the folder asked for.
    std::error_code ec;
    while (!probe.empty() && !fs::exists(probe, ec)) probe = probe.parent_path();
    if (probe.empty()) return std::nullopt;
    const auto room = fs::space(probe, ec);
    if (ec || room.available >= kFullDiskBytes) return std::nullopt;
    return no_space_text(folder);
}

}  // namespace tarnhold
