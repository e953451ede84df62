#include "shell/single_instance.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace tarnhold::shell {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kRaise = "raise\n";
constexpr std::string_view kShown = "shown\n";

bool socket_address(const fs::path& path, sockaddr_un& addr) {
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    if (path.native().size() >= sizeof addr.sun_path) return false;
    std::memcpy(addr.sun_path, path.c_str(), path.native().size());
    return true;
}

void set_timeouts(int fd, std::chrono::milliseconds limit) {
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(limit.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((limit.count() % 1000) * 1000);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

#ifdef __APPLE__
// macOS knows neither SOCK_CLOEXEC, SOCK_NONBLOCK, accept4 nor MSG_NOSIGNAL: the same settings made
// afterwards, and a broken connection reports EPIPE instead of raising SIGPIPE (SO_NOSIGPIPE).
int unix_socket(bool nonblocking) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0) return fd;
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    if (nonblocking) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &one, sizeof one);
    return fd;
}
int accept_connection(int listen_fd) {
    const int c = ::accept(listen_fd, nullptr, nullptr);
    if (c < 0) return c;
    ::fcntl(c, F_SETFD, FD_CLOEXEC);
    // Unlike Linux, an accepted socket inherits the listener's O_NONBLOCK; the request is read with a timeout.
    ::fcntl(c, F_SETFL, ::fcntl(c, F_GETFL) & ~O_NONBLOCK);
    const int one = 1;
    ::setsockopt(c, SOL_SOCKET, SO_NOSIGPIPE, &one, sizeof one);
    return c;
}
constexpr int kNoSignal = 0;
#else
int unix_socket(bool nonblocking) {
    return ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | (nonblocking ? SOCK_NONBLOCK : 0), 0);
}
int accept_connection(int listen_fd) { return ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC); }
constexpr int kNoSignal = MSG_NOSIGNAL;
#endif

// Asks the launcher listening at addr to show its window; true once it said it did.
bool ask_to_raise(const sockaddr_un& addr) {
    const int fd = unix_socket(false);
    if (fd < 0) return false;
    set_timeouts(fd, std::chrono::seconds(5));
    bool shown = false;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0 &&
        ::send(fd, kRaise.data(), kRaise.size(), kNoSignal) == static_cast<ssize_t>(kRaise.size())) {
        char buf[16];
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        shown = n >= static_cast<ssize_t>(kShown.size()) && std::string_view(buf, kShown.size()) == kShown;
    }
    ::close(fd);
    return shown;
}

}  // namespace

SingleInstance SingleInstance::claim(const fs::path& data_dir, std::chrono::milliseconds patience) {
    SingleInstance s;
    std::error_code ec;
    // The player's own, like the web view's data kept there.
    if (fs::create_directories(data_dir, ec)) fs::permissions(data_dir, fs::perms::owner_all, ec);
    const fs::path sock = data_dir / "instance.sock";
    sockaddr_un addr{};
    if (!socket_address(sock, addr)) return s;
    s.lock_fd_ = ::open((data_dir / "instance.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (s.lock_fd_ < 0) return s;

    const auto deadline = std::chrono::steady_clock::now() + patience;
    for (;;) {
        if (::flock(s.lock_fd_, LOCK_EX | LOCK_NB) == 0) {
            // Ours alone now: a socket file left by a launcher that died is stale.
            ::unlink(sock.c_str());
            s.listen_fd_ = unix_socket(true);
            if (s.listen_fd_ >= 0 && ::bind(s.listen_fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0 &&
                ::listen(s.listen_fd_, 8) == 0) {
                s.role_ = Role::first;
                return s;
            }
            s.release();
            return s;
        }
        if (errno != EWOULDBLOCK && errno != EINTR) return s;
        if (ask_to_raise(addr)) {
            s.role_ = Role::raised;
            return s;
        }
        // The holder is starting (not listening yet) or ending (no longer answering): wait for either.
        if (std::chrono::steady_clock::now() >= deadline) return s;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

SingleInstance::SingleInstance(SingleInstance&& o) noexcept
    : role_(o.role_), lock_fd_(o.lock_fd_), listen_fd_(o.listen_fd_), pending_(o.pending_) {
    o.lock_fd_ = o.listen_fd_ = o.pending_ = -1;
}

SingleInstance& SingleInstance::operator=(SingleInstance&& o) noexcept {
    if (this != &o) {
        release();
        role_ = o.role_;
        lock_fd_ = o.lock_fd_;
        listen_fd_ = o.listen_fd_;
        pending_ = o.pending_;
        o.lock_fd_ = o.listen_fd_ = o.pending_ = -1;
    }
    return *this;
}

SingleInstance::~SingleInstance() { release(); }

bool SingleInstance::take_request() {
    if (listen_fd_ < 0) return false;
    const int c = accept_connection(listen_fd_);
    if (c < 0) return false;
    // Only this user's own processes can reach a socket in a 0700 folder; still, never wait long on one.
    set_timeouts(c, std::chrono::seconds(1));
    char buf[16];
    const ssize_t n = ::recv(c, buf, sizeof buf, 0);
    if (n < static_cast<ssize_t>(kRaise.size()) || std::string_view(buf, kRaise.size()) != kRaise) {
        ::close(c);
        return false;
    }
    if (pending_ >= 0) ::close(pending_);
    pending_ = c;
    return true;
}

void SingleInstance::answer(bool shown) {
    if (pending_ < 0) return;
    if (shown) (void)!::send(pending_, kShown.data(), kShown.size(), kNoSignal);
    ::close(pending_);
    pending_ = -1;
}

void SingleInstance::release() {
    if (pending_ >= 0) ::close(pending_);
    if (listen_fd_ >= 0) ::close(listen_fd_);
    if (lock_fd_ >= 0) ::close(lock_fd_);
    pending_ = listen_fd_ = lock_fd_ = -1;
}

}  // namespace tarnhold::shell
