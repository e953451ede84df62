#pragma once
// Java 17 resolution: the player's path, the unpacked runtime, known installations, PATH, or a download.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/context.hpp"
#include "core/events.hpp"

namespace tarnhold {

// <game>/runtime/jre-17 and <game>/runtime/<archive name>.
std::filesystem::path runtime_dir(const std::filesystem::path& game_dir);
std::filesystem::path runtime_archive_path(const HostContext& host, const std::filesystem::path& game_dir);
// Where the archive is unpacked before the tree is moved to runtime/jre-17.
std::filesystem::path runtime_staging_dir(const std::filesystem::path& game_dir);

// Depth-first search for the first file whose lower-cased name is "java" (directory links followed,
// each real directory searched once). Nothing when the directory is missing or holds none.
std::optional<std::filesystem::path> find_executable_in_dir(const std::filesystem::path& dir);

// The Java executable for a launch (as text), emitting its log lines and, for a download, progress
// 8 and 12. `backend_url` is normalised here with sanitize_backend_url.
std::expected<std::string, std::string> ensure_effective_java(const HostContext& host, const AppHandle& app,
                                                              const std::optional<std::string>& java_path,
                                                              std::string_view backend_url,
                                                              const std::filesystem::path& game_dir);

// The suggestion for the settings dialog: unpacked runtime, known installations, else "java".
// No events, no download, never fails.
std::string detect_java(const HostContext& host);

}  // namespace tarnhold
