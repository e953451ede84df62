/*
 * Wraps file-system queries, removal and whole-file reading so that failures come back as values
 * instead of exceptions. The queries and removals use the error_code forms of std::filesystem and
 * drop the reason, while the reader works on a raw descriptor and returns the OS's error text.
 */
#include "platform/files.hpp"

#include <cerrno>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>

#include "platform/text.hpp"

namespace tarnhold {

bool path_present(const std::filesystem::path& p) {
    std::error_code ec;
    return std::filesystem::exists(p, ec);
}

std::optional<std::uint64_t> regular_file_size(const std::filesystem::path& p) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(p, ec)) return std::nullopt;
    const auto size = std::filesystem::file_size(p, ec);
    if (ec) return std::nullopt;
    return size;
}

void remove_quietly(const std::filesystem::path& p) {
    std::error_code ec;
    std::filesystem::remove(p, ec);
}

void remove_files_older_than(const std::filesystem::path& dir, std::chrono::hours age) {
    const auto limit = std::filesystem::file_time_type::clock::now() - age;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        // A separate code from the iterator's, so one unreadable file is skipped instead of ending
        // the walk.
        std::error_code e2;
        if (it->is_regular_file(e2) && it->last_write_time(e2) < limit && !e2) std::filesystem::remove(it->path(), e2);
    }
}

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
        // A signal interrupted the read before any data arrived, so it is simply tried again.
        if (errno == EINTR) continue;
        // Saved first, because close may overwrite errno.
        int e = errno;
        ::close(fd);
        return std::unexpected(os_error_text(e));
    }
    ::close(fd);
    return out;
}

}  // namespace tarnhold
