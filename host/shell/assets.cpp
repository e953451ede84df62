/*
 * Serves files embedded in the program as replies to URIs under the app's origin. serve turns a
 * URI into a bundle path, looks it up by binary search and answers with the decompressed body, or
 * with 404 or 500. entry decompresses a file on first use and keeps the result, under a mutex that
 * also guards the counter; warm fills the cache ahead of time. The constructor derives the content
 * security policy from the entry page's inline scripts.
 */
#include "shell/assets.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <utility>
#include <vector>

#include <zlib.h>

#include "platform/crypto.hpp"

namespace tarnhold::shell {

// Relies on files being sorted by path in byte order; in an unsorted table existing files may not
// be found.
const EmbeddedFile* AssetBundle::find(std::string_view path) const {
    const EmbeddedFile* end = files + count;
    const EmbeddedFile* it =
        std::lower_bound(files, end, path, [](const EmbeddedFile& f, std::string_view p) { return f.path < p; });
    // lower_bound gives the first path not less than the wanted one, which may be a different
    // file, hence the comparison.
    return it != end && it->path == path ? it : nullptr;
}

std::expected<std::string, std::string> decompress(const EmbeddedFile& file) {
    std::string out(file.size, '\0');
    uLongf out_len = static_cast<uLongf>(file.size);
    int rc = uncompress(reinterpret_cast<Bytef*>(out.data()), &out_len, reinterpret_cast<const Bytef*>(file.data),
                        static_cast<uLong>(file.compressed_size));
    // A zero-length file still has a valid (tiny) zlib stream, but uncompress reports Z_BUF_ERROR for it.
    if (rc == Z_BUF_ERROR && file.size == 0) return std::string();
    // A stream that unpacks to fewer bytes than recorded also counts as damaged, and the message
    // then shows zlib code 0.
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
    // Only the last path segment counts, so a dot in a directory name is no extension: "/a.b/c"
    // gets the default type.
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
        // Decoding is a single pass: "%41" becomes "A", but "%2541" becomes "%41" and stays so. A
        // "%" with fewer than two characters after it is copied.
        if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2])));
            i += 2;
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

std::string base64(std::string_view bytes) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
        std::uint32_t v = 0;
        for (std::size_t k = 0; k < 3; ++k) v = (v << 8) | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0u);
        // n bytes fill n + 1 characters and the rest is padding: "A" gives v = 0x410000, the
        // indexes 16 and 16, and so "QQ==".
        for (std::size_t k = 0; k < 4; ++k) out.push_back(k <= n ? kAlphabet[(v >> (18 - 6 * k)) & 63] : '=');
    }
    return out;
}

// A policy hash is the base64 of the 32 raw digest bytes, so the hex text is turned back into
// bytes first.
std::string sha256_base64(std::string_view text) {
    const std::string hex = sha256_hex(text);
    std::string raw;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        raw.push_back(static_cast<char>(hex_value(hex[i]) * 16 + hex_value(hex[i + 1])));
    return base64(raw);
}

std::string lower_ascii(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

// The bodies of the page's <script> elements without a src, exactly as the engine hashes them.
std::vector<std::string_view> inline_scripts(std::string_view html) {
    std::vector<std::string_view> out;
    // Used for finding tags in any letter case. It has the same length as html, so offsets found
    // here cut the body from the original, whose exact bytes must be hashed.
    const std::string lower = lower_ascii(html);
    for (std::size_t at = lower.find("<script"); at != std::string::npos; at = lower.find("<script", at)) {
        const std::size_t tag_end = lower.find('>', at);
        if (tag_end == std::string::npos) break;
        const std::size_t close = lower.find("</script", tag_end);
        if (close == std::string::npos) break;
        const std::string_view tag = std::string_view(lower).substr(at, tag_end - at);
        // The white space before the name keeps attributes such as data-src from counting as src.
        const bool has_src = tag.find(" src=") != std::string_view::npos ||
                             tag.find("\tsrc=") != std::string_view::npos ||
                             tag.find("\nsrc=") != std::string_view::npos;
        if (!has_src) out.push_back(html.substr(tag_end + 1, close - tag_end - 1));
        // "</script" does not match "<script", so the next search moves on to a later element.
        at = close;
    }
    return out;
}

Served not_found() {
    static const auto body = std::make_shared<const std::string>("Not Found");
    return {404, "text/plain; charset=utf-8", body};
}

}  // namespace

// Inline scripts run only if their hash is listed, so the page served must be byte for byte the
// one passed in here.
std::string content_security_policy(std::string_view entry_html) {
    std::string scripts = "'self'";
    for (std::string_view body : inline_scripts(entry_html)) scripts += " 'sha256-" + sha256_base64(body) + "'";
    return "default-src 'self'; script-src " + scripts +
           "; style-src 'self' 'unsafe-inline'; img-src 'self' * data: blob:; font-src 'self' data:; "
           "connect-src 'self' *; object-src 'none'; base-uri 'none'; "
           "frame-src 'none'; form-action 'none'";
}

AssetServer::AssetServer(const AssetBundle& bundle) : bundle_(bundle), cache_(bundle.count) {
    // Read apart from the cache: the policy must exist before the first reply, whichever file that is.
    const EmbeddedFile* entry = bundle_.find(kEntryPath);
    // With a missing or damaged entry page no hashes are added and script-src stays at 'self'.
    auto html = entry ? decompress(*entry) : std::expected<std::string, std::string>(std::string());
    policy_ = content_security_policy(html ? *html : std::string());
}

// file must be an element of bundle_.files, not a copy, since its position there is its cache
// index.
const AssetServer::Entry& AssetServer::entry(const EmbeddedFile& file) {
    const auto index = static_cast<std::size_t>(&file - bundle_.files);
    // Held during decompression too, so simultaneous requests for one file unpack it once.
    std::lock_guard lock(mutex_);
    auto& slot = cache_[index];
    if (!slot) {
        auto raw = decompress(file);
        ++decompressions_;
        // A failure is kept as well: a damaged file is not tried again.
        slot = raw ? std::make_unique<Entry>(std::make_shared<const std::string>(std::move(*raw)))
                   : std::make_unique<Entry>(std::unexpected(raw.error()));
    }
    // The reference is used after the lock is released. That works because a filled slot is not
    // replaced and the cache keeps its size.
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
    // The slash stops a longer host name that merely begins with the origin from matching.
    const std::string prefix = std::string(kAppOrigin) + "/";
    if (!uri.starts_with(prefix) && uri != kAppOrigin) return not_found();
    std::string_view rest = uri.substr(kAppOrigin.size());
    // Query and fragment are cut before decoding, so an encoded "%3F" remains part of the path.
    rest = rest.substr(0, rest.find_first_of("?#"));
    std::string path = percent_decode(rest);
    if (path.empty() || path == "/") path = std::string(kEntryPath);
    const EmbeddedFile* file = bundle_.find(path);
    if (!file) return not_found();
    const Entry& body = entry(*file);
    if (!body) return {500, "text/plain; charset=utf-8", std::make_shared<const std::string>(body.error())};
    // The reply shares the cached string instead of copying it.
    return {200, mime_type_for(path), *body};
}

}  // namespace tarnhold::shell
