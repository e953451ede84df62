#include "core/game_dir.hpp"

#include <cerrno>
#include <sys/stat.h>

#include "core/disk_space.hpp"
#include "platform/text.hpp"

namespace tarnhold {

std::filesystem::path get_game_dir(const HostContext& host) { return host.platform.game_dir(host.env); }

namespace {

// mkdir -p with 0777 before the umask: the deepest folder first, parents only when missing, so the
// error reported is the one for the folder that was asked for.
std::expected<void, std::string> create_with_parents(const std::filesystem::path& dir) {
    if (dir.empty()) return {};
    if (::mkdir(dir.c_str(), 0777) == 0) return {};
    int e = errno;
    struct stat st {};
    if (e == ENOENT) {
        if (auto r = create_with_parents(dir.parent_path()); !r) return r;
        if (::mkdir(dir.c_str(), 0777) == 0) return {};
        e = errno;
    }
    if (::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    if (e == ENOSPC) return std::unexpected(no_space_text(dir.parent_path()));
    return std::unexpected(os_error_text(e));
}

}  // namespace

std::expected<std::filesystem::path, std::string> ensure_game_dirs(const HostContext& host) {
    const auto dir = get_game_dir(host);
    for (auto sub : kGameSubdirs) {
        const auto p = dir / sub;
        struct stat st {};
        // Anything already there is left alone, even a file in a folder's place.
        if (::lstat(p.c_str(), &st) == 0) continue;
        if (auto r = create_with_parents(p); !r) return std::unexpected(r.error());
    }
    return dir;
}

}  // namespace tarnhold
