/*
 * Answers whether a path exists and reads whole files, reporting errors through return values.
 */
#include "platform/files.hpp"

#include <cerrno>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>

#include "platform/text.hpp"

namespace tarnhold {

// exists() follows links, so a symlink whose target is gone counts as absent.
bool path_present(const std::filesystem::path& p) {
    std::error_code ec;
    return std::filesystem::exists(p, ec);
}

// Reads until end of file without asking for the size first; it sets no limit, so callers apply
// their own.
std::expected<std::string, std::string> read_whole_file(const std::filesystem::path& file) {
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(os_error_text(errno));
    std::string out;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            out.append(buf, static_cast<size_t>(n));
            continue;
        }
        if (n == 0) break;
        if (errno == EINTR) continue;
        int e = errno;
        ::close(fd);
        return std::unexpected(os_error_text(e));
    }
    ::close(fd);
    return out;
}

}  // namespace tarnhold
