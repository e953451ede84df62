#pragma once
// Java 17 resolution: the player's path, the unpacked runtime, known installations, PATH, or a download.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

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
// A link under `dir` that leads out of it: such a runtime is broken.
bool runtime_points_outside(const std::filesystem::path& dir);

// The Java executable for a launch (as text), emitting its log lines and, for a download, progress
// 8 and 12. `backend_url` is normalised here with sanitize_backend_url.
std::expected<std::string, std::string> ensure_effective_java(const HostContext& host, const AppHandle& app,
                                                              const std::optional<std::string>& java_path,
                                                              std::string_view backend_url,
                                                              const std::filesystem::path& game_dir);

// The last resort of ensure_effective_java: fetch_runtime_archive, then unpack_runtime.
std::expected<std::string, std::string> install_runtime(const HostContext& host, const AppHandle& app,
                                                        std::string_view base, const std::filesystem::path& game_dir);
// The digest-checked runtime archive into runtime/ (the CDN, then the public mirror), with progress 8.
std::expected<void, std::string> fetch_runtime_archive(const HostContext& host, const AppHandle& app,
                                                       std::string_view base, const std::filesystem::path& game_dir);
// The archive in runtime/ unpacked in place of runtime/jre-17, its file list written; progress 12.
// Returns the java inside.
std::expected<std::string, std::string> unpack_runtime(const HostContext& host, const AppHandle& app,
                                                       const std::filesystem::path& game_dir);

// <game>/runtime/jre-17.files: every file of the unpacked runtime with its size and SHA-256, written
// when it is unpacked, so that a damaged runtime can later be told from a good one.
std::filesystem::path runtime_file_list_path(const std::filesystem::path& game_dir);
// {"files": [{"path", "size", "sha256"} or {"path", "link"} for a symbolic link]}, sorted by path.
std::expected<nlohmann::ordered_json, std::string> list_runtime_tree(const std::filesystem::path& dir);
std::expected<void, std::string> write_runtime_file_list(const std::filesystem::path& game_dir);

// The suggestion for the settings dialog: unpacked runtime, known installations, else "java".
// No events, no download, never fails.
std::string detect_java(const HostContext& host);

}  // namespace tarnhold
