#pragma once
// Small file-system questions every floor asks, answered without exceptions.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace tarnhold {

// True when something exists at p; an error (no permission, a bad path) counts as absent.
bool path_present(const std::filesystem::path& p);

// The size of a regular file; nothing for anything else or an error.
std::optional<std::uint64_t> regular_file_size(const std::filesystem::path& p);

// Removes a file (not a folder tree); a failure is ignored.
void remove_quietly(const std::filesystem::path& p);

// Removes the regular files directly in `dir` last written longer ago than `age`: what a killed run left.
void remove_files_older_than(const std::filesystem::path& dir, std::chrono::hours age);

// The whole file, or the OS's description of why it cannot be read (see os_error_text).
std::expected<std::string, std::string> read_whole_file(const std::filesystem::path& file);

}  // namespace tarnhold
