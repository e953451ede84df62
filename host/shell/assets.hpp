#pragma once
// Files compiled into the executable (zlib-compressed) and how the app scheme serves them.
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace tarnhold::shell {

struct EmbeddedFile {
    std::string_view path;  // "/index.html", "/assets/index-abc.js"
    const char* data;       // zlib stream
    std::size_t compressed_size;
    std::size_t size;       // bytes after decompression
};

struct AssetBundle {
    const EmbeddedFile* files;  // sorted by path
    std::size_t count;

    const EmbeddedFile* find(std::string_view path) const;
};

// The front end served at app://main/ (the UI build, or a notice page in host-only builds).
extern const AssetBundle ui_assets;
// The two bridge scripts injected into every page of the app.
extern const AssetBundle bridge_scripts;

std::expected<std::string, std::string> decompress(const EmbeddedFile& file);

// MIME type by file extension, with a UTF-8 charset for text types.
std::string_view mime_type_for(std::string_view path);

struct Served {
    int status = 200;
    std::string mime;
    std::string body;
};

// Maps a request URI of the app scheme ("app://main/assets/x.js?v=1") to a reply; anything not in the
// bundle, or on another host, is a 404.
Served serve(const AssetBundle& bundle, std::string_view uri);

inline constexpr std::string_view kAppScheme = "app";
inline constexpr std::string_view kAppOrigin = "app://main";
inline constexpr std::string_view kEntryPath = "/index.html";

}  // namespace tarnhold::shell
