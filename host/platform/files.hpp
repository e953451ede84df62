#pragma once
// Small file-system questions every floor asks, answered without exceptions.
#include <expected>
#include <filesystem>
#include <string>

namespace tarnhold {

// True when something exists at p; an error (no permission, a bad path) counts as absent.
bool path_present(const std::filesystem::path& p);

// The whole file, or the OS's description of why it cannot be read (see os_error_text).
std::expected<std::string, std::string> read_whole_file(const std::filesystem::path& file);

}  // namespace tarnhold
