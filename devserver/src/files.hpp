#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tarnhold::devserver {

namespace fs = std::filesystem;

enum class Resolve { Ok, Forbidden, NotFound };

struct ResolvedFile {
    Resolve result = Resolve::NotFound;
    fs::path path;  // canonical, inside the root, a regular file
};

// Maps a request path below a served folder (already URL-decoded, without the leading
// prefix) to a regular file that really lies inside `canonical_root`. Empty, "." and ".."
// segments, NUL bytes and backslashes are refused outright; symbolic links are followed
// only as far as their target stays inside the root.
ResolvedFile resolve_inside(const fs::path& canonical_root, const std::string& relative);

// True when `path` (canonical) is `root` or lies below it.
bool is_within(const fs::path& root, const fs::path& path);

std::string content_type_for(const fs::path& file);

// Percent-encodes every byte outside the unreserved set, keeping "/" as the separator.
std::string url_encode_path(const std::string& path);

struct ListedFile {
    std::string relative;  // '/'-separated
    std::uintmax_t size = 0;
};

// Regular files below `dir` (recursively, sorted by path), skipping names that start with "."
// and anything whose real location is outside `canonical_root`.
std::vector<ListedFile> list_files(const fs::path& canonical_root, const fs::path& dir);

}  // namespace tarnhold::devserver
