#include "shell/assets.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

#include <zlib.h>

namespace tarnhold::shell {

const EmbeddedFile* AssetBundle::find(std::string_view path) const {
    const EmbeddedFile* end = files + count;
    const EmbeddedFile* it =
        std::lower_bound(files, end, path, [](const EmbeddedFile& f, std::string_view p) { return f.path < p; });
    return it != end && it->path == path ? it : nullptr;
}

std::expected<std::string, std::string> decompress(const EmbeddedFile& file) {
    std::string out(file.size, '\0');
    uLongf out_len = static_cast<uLongf>(file.size);
    int rc = uncompress(reinterpret_cast<Bytef*>(out.data()), &out_len, reinterpret_cast<const Bytef*>(file.data),
                        static_cast<uLong>(file.compressed_size));
    // A zero-length file still has a valid (tiny) zlib stream, but uncompress reports Z_BUF_ERROR for it.
    if (rc == Z_BUF_ERROR && file.size == 0) return std::string();
    if (rc != Z_OK || out_len != file.size)
        return std::unexpected("embedded file " + std::string(file.path) + " is damaged (zlib " + std::to_string(rc) +
                               ")");
    return out;
}

std::string_view mime_type_for(std::string_view path) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 20> kTypes{{
        {".html", "text/html; charset=utf-8"},
        {".htm", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".json", "application/json"},
        {".map", "application/json"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".gif", "image/gif"},
        {".webp", "image/webp"},
        {".ico", "image/x-icon"},
        {".woff2", "font/woff2"},
        {".woff", "font/woff"},
        {".ttf", "font/ttf"},
        {".otf", "font/otf"},
        {".wasm", "application/wasm"},
        {".txt", "text/plain; charset=utf-8"},
    }};
    std::string_view name =
        path.substr(path.find_last_of('/') == std::string_view::npos ? 0 : path.find_last_of('/') + 1);
    auto dot = name.find_last_of('.');
    if (dot != std::string_view::npos) {
        std::string ext(name.substr(dot));
        std::transform(ext.begin(), ext.end(), ext.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        for (const auto& [e, type] : kTypes)
            if (e == ext) return type;
    }
    return "application/octet-stream";
}

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Bad escapes stay as they are: such a path then simply matches nothing.
std::string percent_decode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2])));
            i += 2;
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

Served not_found() {
    static const auto body = std::make_shared<const std::string>("Not Found");
    return {404, "text/plain; charset=utf-8", body};
}

}  // namespace

AssetServer::AssetServer(const AssetBundle& bundle) : bundle_(bundle), cache_(bundle.count) {}

const AssetServer::Entry& AssetServer::entry(const EmbeddedFile& file) {
    const auto index = static_cast<std::size_t>(&file - bundle_.files);
    std::lock_guard lock(mutex_);
    auto& slot = cache_[index];
    if (!slot) {
        auto raw = decompress(file);
        ++decompressions_;
        slot = raw ? std::make_unique<Entry>(std::make_shared<const std::string>(std::move(*raw)))
                   : std::make_unique<Entry>(std::unexpected(raw.error()));
    }
    return *slot;
}

void AssetServer::warm() {
    for (std::size_t i = 0; i < bundle_.count; ++i) (void)entry(bundle_.files[i]);
}

std::size_t AssetServer::decompressions() const {
    std::lock_guard lock(mutex_);
    return decompressions_;
}

Served AssetServer::serve(std::string_view uri) {
    const std::string prefix = std::string(kAppOrigin) + "/";
    if (!uri.starts_with(prefix) && uri != kAppOrigin) return not_found();
    std::string_view rest = uri.substr(kAppOrigin.size());
    rest = rest.substr(0, rest.find_first_of("?#"));
    std::string path = percent_decode(rest);
    if (path.empty() || path == "/") path = std::string(kEntryPath);
    const EmbeddedFile* file = bundle_.find(path);
    if (!file) return not_found();
    const Entry& body = entry(*file);
    if (!body) return {500, "text/plain; charset=utf-8", std::make_shared<const std::string>(body.error())};
    return {200, mime_type_for(path), *body};
}

}  // namespace tarnhold::shell
