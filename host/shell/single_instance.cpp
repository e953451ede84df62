/*
 * Decides by a file lock which process of a data folder owns the window, and lets later starts ask
 * the owner over a Unix socket to show it. claim() either takes the lock and starts a reader
 * thread, or connects and waits for the owner's reply. The reader collects request bytes and
 * passes complete requests through a mutex-guarded queue, with a pipe byte as the wake-up. The
 * owner's loop then pairs each successful take_request() with an answer(), which replies on that
 * connection and closes it.
 */
#include "shell/single_instance.hpp"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <vector>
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

// Fails when the path would leave no room for the terminating zero, which the memset supplies.
// With the 108-byte sun_path of Linux, 107 bytes still fit and 108 are refused.
bool socket_address(const fs::path& path, sockaddr_un& addr) {
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    if (path.native().size() >= sizeof addr.sun_path) return false;
    std::memcpy(addr.sun_path, path.c_str(), path.native().size());
    return true;
}

// Splits the limit into whole seconds and microseconds, as timeval wants it: 1500 ms becomes 1 s
// and 500000 us.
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
    // The lock holder may be connected to but not answering, and without a limit this start would
    // hang in recv.
    set_timeouts(fd, std::chrono::seconds(5));
    bool shown = false;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0 &&
        ::send(fd, kRaise.data(), kRaise.size(), kNoSignal) == static_cast<ssize_t>(kRaise.size())) {
        char buf[16];
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        // The reply must arrive whole in this one recv. A timeout (-1), a close without an answer
        // (0) or fewer than six bytes all count as not shown.
        shown = n >= static_cast<ssize_t>(kShown.size()) && std::string_view(buf, kShown.size()) == kShown;
    }
    ::close(fd);
    return shown;
}

}  // namespace

// The listener and the connections being read, on a thread of their own; requests that asked for the
// window wait in `ready`, and a byte in the pipe says so.
struct SingleInstance::Requests {
    int listener = -1;
    int wake_read = -1, wake_write = -1;
    std::mutex m;
    std::deque<int> ready;
    std::atomic<bool> stop{false};
    std::thread reader;

    struct Waiting {
        int fd;
        std::chrono::steady_clock::time_point until;
        std::string got;
    };

    // The reader thread's loop. It alone touches `waiting`, so only the handover to `ready` needs
    // the mutex. The 100 ms poll limit lets it notice `stop` and expired connections even when no
    // descriptor becomes readable.
    void run() {
        std::vector<Waiting> waiting;
        while (!stop.load()) {
            std::vector<pollfd> fds{{listener, POLLIN, 0}};
            for (const auto& w : waiting) fds.push_back({w.fd, POLLIN, 0});
            ::poll(fds.data(), fds.size(), 100);
            const auto now = std::chrono::steady_clock::now();
            if (fds[0].revents & POLLIN)
                for (int c; (c = accept_connection(listener)) >= 0;) {
                    ::fcntl(c, F_SETFL, ::fcntl(c, F_GETFL) | O_NONBLOCK);
                    // Bytes gather in `got` across passes, so a request split into "rai" and
                    // "se\n" is still recognised, provided it is complete within one second of
                    // being accepted.
                    waiting.push_back({c, now + std::chrono::seconds(1), {}});
                }
            // Tries every connection without looking at its poll result, including those accepted
            // just above, which were not in `fds`. This relies on O_NONBLOCK: a silent one gives
            // EAGAIN and stays in the list.
            for (size_t i = 0; i < waiting.size();) {
                Waiting& w = waiting[i];
                char buf[16];
                const ssize_t n = ::recv(w.fd, buf, sizeof buf, 0);
                if (n > 0) w.got.append(buf, static_cast<size_t>(n));
                const bool asked = w.got.size() >= kRaise.size();
                const bool gone = n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
                if (!asked && !gone && now < w.until) {
                    ++i;
                    continue;
                }
                // The connection leaves the reader here, so it goes back to blocking mode, with a
                // one-second limit on the send that answer() later makes from the caller's thread.
                if (asked && w.got.compare(0, kRaise.size(), kRaise) == 0) {
                    ::fcntl(w.fd, F_SETFL, ::fcntl(w.fd, F_GETFL) & ~O_NONBLOCK);
                    set_timeouts(w.fd, std::chrono::seconds(1));
                    {
                        std::lock_guard lk(m);
                        ready.push_back(w.fd);
                    }
                    // Written after the push, so a caller woken by the byte finds the request
                    // queued. A write refused by a full pipe loses nothing, since the unread bytes
                    // already keep the read end readable.
                    const char one = 1;
                    (void)!::write(wake_write, &one, 1);
                } else {
                    ::close(w.fd);
                }
                // The next connection moves into slot i, which is why i is not advanced on this
                // path.
                waiting.erase(waiting.begin() + static_cast<long>(i));
            }
        }
        for (const auto& w : waiting) ::close(w.fd);
    }

    // The thread must be joined before anything is closed, because run() still uses the listener
    // and the pipe. After the join nothing else fills `ready`, so it is read without the mutex.
    ~Requests() {
        stop.store(true);
        if (reader.joinable()) reader.join();
        for (int fd : ready) ::close(fd);
        for (int fd : {listener, wake_read, wake_write})
            if (fd >= 0) ::close(fd);
    }
};

// Tries the lock, then asks its holder, and repeats every 20 ms until one works or patience runs
// out. The role stays `alone` on every early return. Patience is checked only after a full try, so
// even zero allows one attempt, and a slow reply can stretch the wait beyond it.
SingleInstance SingleInstance::claim(const fs::path& data_dir, std::chrono::milliseconds patience) {
    SingleInstance s;
    std::error_code ec;
    // The player's own, like the web view's data kept there.
    if (fs::create_directories(data_dir, ec)) fs::permissions(data_dir, fs::perms::owner_all, ec);
    const fs::path sock = data_dir / "instance.sock";
    sockaddr_un addr{};
    if (!socket_address(sock, addr)) return s;
    // O_CLOEXEC matters for the lock itself: a child that inherited this descriptor would keep the
    // flock held after the launcher had ended.
    s.lock_fd_ = ::open((data_dir / "instance.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (s.lock_fd_ < 0) return s;

    const auto deadline = std::chrono::steady_clock::now() + patience;
    for (;;) {
        // The kernel drops a flock when its last descriptor closes, even after a crash, so an
        // existing lock file does not by itself mean a running launcher. The unlink below must
        // stay under the lock, and bind would fail on a leftover socket file.
        if (::flock(s.lock_fd_, LOCK_EX | LOCK_NB) == 0) {
            // Ours alone now: a socket file left by a launcher that died is stale.
            ::unlink(sock.c_str());
            auto requests = std::make_shared<Requests>();
            requests->listener = unix_socket(true);
            int wake[2];
            if (requests->listener >= 0 &&
                ::bind(requests->listener, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0 &&
                ::listen(requests->listener, 8) == 0 && ::pipe(wake) == 0) {
                requests->wake_read = wake[0];
                requests->wake_write = wake[1];
                for (int fd : wake) {
                    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
                    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
                }
                try {
                    // The thread keeps a raw pointer to the heap object, not to `s`, so moving the
                    // SingleInstance leaves it valid. ~Requests joins the thread before that
                    // object goes.
                    requests->reader = std::thread([r = requests.get()] { r->run(); });
                } catch (const std::system_error&) {
                    s.release();
                    return s;
                }
                s.listen_fd_ = requests->wake_read;
                s.requests_ = std::move(requests);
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

// The source's descriptors become -1, so its destructor cannot close the ones that now belong to
// this object.
SingleInstance::SingleInstance(SingleInstance&& o) noexcept
    : role_(o.role_),
      lock_fd_(o.lock_fd_),
      listen_fd_(o.listen_fd_),
      pending_(o.pending_),
      requests_(std::move(o.requests_)) {
    o.lock_fd_ = o.listen_fd_ = o.pending_ = -1;
}

SingleInstance& SingleInstance::operator=(SingleInstance&& o) noexcept {
    if (this != &o) {
        // Gives up this object's own lock, reader and pending connection first; overwriting the
        // members would leak the descriptors.
        release();
        role_ = o.role_;
        lock_fd_ = o.lock_fd_;
        listen_fd_ = o.listen_fd_;
        pending_ = o.pending_;
        requests_ = std::move(o.requests_);
        o.lock_fd_ = o.listen_fd_ = o.pending_ = -1;
    }
    return *this;
}

SingleInstance::~SingleInstance() { release(); }

// Drains every wake-up byte but takes only one request. With two queued, the pipe falls silent
// after the first call, so the caller has to repeat until this returns false.
bool SingleInstance::take_request() {
    if (!requests_) return false;
    char drained[64];
    while (::read(requests_->wake_read, drained, sizeof drained) > 0) {}
    int c = -1;
    {
        std::lock_guard lk(requests_->m);
        if (requests_->ready.empty()) return false;
        c = requests_->ready.front();
        requests_->ready.pop_front();
    }
    // A request taken earlier and never answered is dropped here, which its asker sees as a
    // refusal.
    if (pending_ >= 0) ::close(pending_);
    pending_ = c;
    return true;
}

void SingleInstance::answer(bool shown) {
    if (pending_ < 0) return;
    // When shown is false the connection just closes, ask_to_raise() reads 0 bytes, and the asker
    // goes back to trying the lock.
    if (shown) (void)!::send(pending_, kShown.data(), kShown.size(), kNoSignal);
    ::close(pending_);
    pending_ = -1;
}

// Can be called repeatedly, as the destructor does after an explicit call: everything is reset to
// -1 or null. The lock is closed last, so a successor gets it only after this listener is gone.
// listen_fd_ is not closed here because Requests owns that descriptor.
void SingleInstance::release() {
    if (pending_ >= 0) ::close(pending_);
    // The reader ends, and the listener and the wake-up pipe close with it.
    requests_.reset();
    if (lock_fd_ >= 0) ::close(lock_fd_);
    pending_ = listen_fd_ = lock_fd_ = -1;
}

}  // namespace tarnhold::shell
