/*
 * Maps request paths to files under a served folder, lists such folders, and supplies content
 * types and encoded URL paths. Both resolve_inside and list_files turn a path into its canonical
 * form first and then ask is_within, so a symbolic link is judged by its target. The root passed
 * in must already be canonical, because the comparison is made name by name.
 */
#include "files.hpp"

#include "fields.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace tarnhold::devserver {

// Compares whole path components, so "/srv/cdn2" is not taken to lie in "/srv/cdn", as a plain
// text prefix test would have it.
bool is_within(const fs::path& root, const fs::path& path) {
    auto r = root.begin();
    auto p = path.begin();
    for (; r != root.end(); ++r, ++p) {
        if (r->empty()) continue;  // trailing separator of the root
        if (p == path.end() || *r != *p) return false;
    }
    return true;
}

ResolvedFile resolve_inside(const fs::path& canonical_root, const std::string& relative) {
    if (relative.empty()) return {Resolve::NotFound, {}};
    if (relative.find('\0') != std::string::npos || relative.find('\\') != std::string::npos) {
        return {Resolve::Forbidden, {}};
    }
    fs::path candidate = canonical_root;
    std::size_t start = 0;
    // The bound includes the end of the text so that "a/" yields a last, empty segment and is
    // refused. A leading '/' is refused the same way, before an absolute path could replace the
    // root in the append below.
    while (start <= relative.size()) {
        std::size_t slash = relative.find('/', start);
        std::string segment = relative.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (segment.empty() || segment == "." || segment == "..") return {Resolve::Forbidden, {}};
        candidate /= segment;
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    std::error_code ec;
    // canonical needs the file to exist, so a missing file ends as NotFound before the root check.
    fs::path real = fs::canonical(candidate, ec);
    if (ec) return {Resolve::NotFound, {}};
    if (!is_within(canonical_root, real)) return {Resolve::Forbidden, {}};
    if (!fs::is_regular_file(real, ec)) return {Resolve::NotFound, {}};
    return {Resolve::Ok, real};
}

std::string content_type_for(const fs::path& file) {
    // The element count is part of the type. Raise it with each new entry; a count that is too
    // high leaves null keys for the loop to compare.
    static const std::array<std::pair<const char*, const char*>, 16> types{{
        {".json", "application/json"},
        {".jar", "application/java-archive"},
        {".gz", "application/gzip"},
        {".tgz", "application/gzip"},
        {".zip", "application/zip"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".svg", "image/svg+xml"},
        {".ico", "image/x-icon"},
        {".html", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".txt", "text/plain; charset=utf-8"},
        {".toml", "text/plain; charset=utf-8"},
        {".woff2", "font/woff2"},
    }};
    // Only the last extension counts, in any letter case: "a.tar.GZ" is looked up as ".gz".
    std::string ext = lower(file.extension().string());
    for (const auto& [e, type] : types) {
        if (ext == e) return type;
    }
    return "application/octet-stream";
}

std::string url_encode_path(const std::string& path) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : path) {
        // Works on bytes, so a UTF-8 letter becomes several escapes: "é" is written as "%C3%A9".
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~' || c == '/') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0x0f];
        }
    }
    return out;
}

std::vector<ListedFile> list_files(const fs::path& canonical_root, const fs::path& dir) {
    std::vector<ListedFile> files;
    std::error_code ec;
    // A folder that cannot be opened sets ec, which skips the loop and gives an empty list.
    fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        const auto& entry = *it;
        std::string name = entry.path().filename().string();
        if (name.starts_with(".")) {
            // A hidden folder is skipped with all its contents; this must be done before the
            // iterator moves on.
            if (entry.is_directory(ec)) it.disable_recursion_pending();
            continue;
        }
        // A separate error code for this entry lets a file that vanishes during the walk be
        // skipped without ending the walk.
        std::error_code fec;
        fs::path real = fs::canonical(entry.path(), fec);
        if (fec || !is_within(canonical_root, real)) {
            if (entry.is_directory(fec)) it.disable_recursion_pending();
            continue;
        }
        if (!fs::is_regular_file(real, fec)) continue;
        auto size = fs::file_size(real, fec);
        if (fec) continue;
        // The name is that of the entry, even for a link, while the size is that of its target.
        files.push_back({entry.path().lexically_relative(dir).generic_string(), size});
    }
    std::ranges::sort(files, {}, &ListedFile::relative);
    return files;
}

}  // namespace tarnhold::devserver
