#pragma once
// After a game that ended badly: what it left behind (its crash report, the end of its log, a JVM
// fatal-error file, its last output lines) and the common cause found in it.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/events.hpp"

namespace tarnhold {

// Every cause a finding can name.
inline constexpr std::string_view kCrashCauses[] = {
    "out_of_memory", "memory_unavailable", "java_version",  "mod_dependencies", "duplicate_mods",
    "mod_failed",    "graphics",           "damaged_files", "unknown",
};

struct CrashFinding {
    std::string cause = "unknown";
    std::string details;                   // short English text of what was found
    std::vector<std::string> mods;         // mod ids or file names it names
    std::string report;                    // the crash report's path (or the JVM's fatal-error file), or empty
    std::optional<std::uint32_t> heap_mb;  // the memory the game was given, when known
};

// Files older than `since` belong to an earlier game and are not read. `output` is the game's last
// output lines. `heap_mb` is the game's -Xmx, when known.
CrashFinding read_crash(const std::filesystem::path& game_dir, std::filesystem::file_time_type since,
                        std::string_view output, std::optional<std::uint32_t> heap_mb);

// The same on texts already read; `report` is the crash report's path for the finding.
CrashFinding recognise_crash(std::string_view text, std::optional<std::uint32_t> heap_mb, std::string report = {});

// "-Xmx4096M" / "-Xmx4G" among the game's arguments, in MB.
std::optional<std::uint32_t> heap_mb_of(const std::vector<std::string>& args);

// The console's "> Причина сбоя: …" line.
std::string crash_cause_line(const CrashFinding& finding);

// {exitCode, cause, details, mods, report}
nlohmann::ordered_json crash_payload(int exit_code, const CrashFinding& finding);

}  // namespace tarnhold
