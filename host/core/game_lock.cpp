#include "core/game_lock.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "platform/text.hpp"

namespace tarnhold {

GameDirLock::GameDirLock(GameDirLock&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }

GameDirLock& GameDirLock::operator=(GameDirLock&& o) noexcept {
    if (this != &o) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = o.fd_;
        o.fd_ = -1;
    }
    return *this;
}

GameDirLock::~GameDirLock() {
    // close, never LOCK_UN: unlocking would also free the lock the game holds through its copy.
    if (fd_ >= 0) ::close(fd_);
}

std::expected<GameDirLock, std::string> GameDirLock::acquire(const std::filesystem::path& game_dir) {
    const auto path = game_dir / kGameLockFile;
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return std::unexpected("Failed to open " + path_to_text(path) + ": " + os_error_text(errno));
    // Well above the standard streams, so handing it to a child as descriptor 3 never lands on itself.
    if (int high = ::fcntl(fd, F_DUPFD_CLOEXEC, 10); high >= 0) {
        ::close(fd);
        fd = high;
    }
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int e = errno;
        if (e == EINTR) continue;
        ::close(fd);
        if (e == EWOULDBLOCK) return std::unexpected(std::string(kGameBusyText));
        return std::unexpected("Failed to lock " + path_to_text(path) + ": " + os_error_text(e));
    }
    return GameDirLock(fd);
}

}  // namespace tarnhold
