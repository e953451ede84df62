#pragma once
// Files compiled into the executable (zlib-compressed) and how the app scheme serves them.
#include <cstddef>
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace tarnhold::shell {

struct EmbeddedFile {
    std::string_view path;  // "/index.html", "/assets/index-abc.js"
    const char* data;       // zlib stream
    std::size_t compressed_size;
    std::size_t size;  // bytes after decompression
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

// The page's Content-Security-Policy: scripts only from the app itself plus each inline script of
// `entry_html` by its SHA-256, no eval, no plugins, frames, forms or <base>; images and connections
// to any address (news photos, skins, a backend anywhere).
std::string content_security_policy(std::string_view entry_html);

// MIME type by file extension, with a UTF-8 charset for text types.
std::string_view mime_type_for(std::string_view path);

struct Served {
    int status = 200;
    std::string_view mime;
    std::shared_ptr<const std::string> body;  // shared with the server's cache: replies copy nothing
};

// Serves one bundle at the app scheme. Each file is decompressed once, on its first request or by warm(),
// and kept for the server's life, so no request does more than a lookup. Safe to use from any thread.
class AssetServer {
public:
    explicit AssetServer(const AssetBundle& bundle);

    // Maps a request URI ("app://main/assets/x.js?v=1") to a reply; anything not in the bundle, or on
    // another host, is a 404; a damaged file is a 500 with the reason.
    Served serve(std::string_view uri);

    // Decompresses every file now, e.g. while the web process is still starting.
    void warm();

    // How many times a file has been decompressed so far (each file at most once).
    std::size_t decompressions() const;

    const AssetBundle& bundle() const { return bundle_; }

    // The policy every reply carries, made from the bundle's own entry page when the server is made.
    const std::string& policy() const { return policy_; }

private:
    using Entry = std::expected<std::shared_ptr<const std::string>, std::string>;
    const Entry& entry(const EmbeddedFile& file);

    const AssetBundle& bundle_;
    std::string policy_;
    mutable std::mutex mutex_;
    std::vector<std::unique_ptr<Entry>> cache_;  // by index in the bundle; null until first use
    std::size_t decompressions_ = 0;
};

inline constexpr std::string_view kAppScheme = "app";
inline constexpr std::string_view kAppOrigin = "app://main";
inline constexpr std::string_view kEntryPath = "/index.html";

}  // namespace tarnhold::shell
