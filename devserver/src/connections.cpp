/*
 * Carries an accepted connection through to its close, under a per-address count and a per-request
 * deadline. process_and_close_socket names the peer and asks admit for a place, then either sends
 * a ready-made 503 or serves keep-alive requests through a DeadlineStream and gives the place back
 * with leave. The stream waits in wait_for, which also watches the listening socket: once halt has
 * swapped that for INVALID_SOCKET, waiting workers give up after about one slice. mutex_ guards
 * the connection counts and is not held while a request is served.
 */
#include "connections.hpp"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

namespace tarnhold::devserver {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

#ifdef __APPLE__
constexpr int kNoSignal = 0;  // SO_NOSIGPIPE on the socket instead
#else
// A send to a peer that has gone then fails with EPIPE instead of raising SIGPIPE, whose default
// action ends the process.
constexpr int kNoSignal = MSG_NOSIGNAL;
#endif

// Long waits are cut into slices so that a stopping server does not wait for its slow clients.
constexpr milliseconds kWaitSlice{100};

// The numeric flags keep getnameinfo from asking DNS, so this does not stall on a slow resolver.
// On failure the result is empty and *port is left alone.
std::string numeric_name(const sockaddr_storage& addr, socklen_t len, int* port) {
    char host[NI_MAXHOST] = "";
    char serv[NI_MAXSERV] = "";
    if (::getnameinfo(reinterpret_cast<const sockaddr*>(&addr), len, host, sizeof host, serv, sizeof serv,
                      NI_NUMERICHOST | NI_NUMERICSERV) != 0)
        return {};
    if (port) *port = std::atoi(serv);
    return host;
}

std::string peer_name(socket_t sock, int* port = nullptr) {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    if (::getpeername(sock, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return {};
    return numeric_name(addr, len, port);
}

// 1: ready, 0: not within `timeout`, -1: error or the server is stopping.
int wait_for(socket_t sock, short events, milliseconds timeout, const std::atomic<socket_t>& listening) {
    // The end time is fixed once, so slices and EINTR retries do not stretch the wait: a 250 ms
    // timeout polls for up to 100, 100 and then about 50 ms.
    const auto until = Clock::now() + timeout;
    while (listening != INVALID_SOCKET) {
        auto left = std::chrono::duration_cast<milliseconds>(until - Clock::now());
        if (left.count() <= 0) return 0;
        pollfd p{sock, events, 0};
        int n = ::poll(&p, 1, static_cast<int>(std::min(left, kWaitSlice).count()));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        // An error or hang-up on the socket also counts as ready; the recv or send that follows
        // reports it.
        if (n > 0) return 1;
    }
    return -1;
}

milliseconds to_ms(time_t sec, time_t usec) { return milliseconds(sec * 1000 + usec / 1000); }

// A socket stream whose reads also end at the current request's deadline.
class DeadlineStream final : public httplib::Stream {
public:
    DeadlineStream(socket_t sock, milliseconds read_timeout, milliseconds write_timeout,
                   const std::atomic<socket_t>& listening)
        : sock_(sock), read_timeout_(read_timeout), write_timeout_(write_timeout), listening_(listening) {
#ifdef __APPLE__
        // macOS has no MSG_NOSIGNAL: a peer gone away is an EPIPE on this socket, not a SIGPIPE.
        const int one = 1;
        ::setsockopt(sock_, SOL_SOCKET, SO_NOSIGPIPE, &one, sizeof one);
#endif
    }

    void set_deadline(Clock::time_point deadline) { deadline_ = deadline; }
    bool has_buffered() const { return off_ < len_; }

    bool is_readable() const override {
        // Bytes already in buffer_ count as readable even past the deadline; they need no wait.
        if (has_buffered()) return true;
        auto left = std::chrono::duration_cast<milliseconds>(deadline_ - Clock::now());
        if (left.count() <= 0) return false;
        return wait_for(sock_, POLLIN, std::min(left, read_timeout_), listening_) == 1;
    }

    bool is_writable() const override { return wait_for(sock_, POLLOUT, write_timeout_, listening_) == 1; }

    ssize_t read(char* ptr, size_t size) override {
        if (has_buffered()) return take(ptr, size);
        if (!is_readable()) return -1;
        // Small reads go through the 4096-byte buffer, so a parser taking one byte at a time does
        // not cost one recv per byte. Larger ones go straight to the caller, in order, since the
        // buffer is empty here.
        if (size >= sizeof buffer_) return receive(ptr, size);
        ssize_t n = receive(buffer_, sizeof buffer_);
        if (n <= 0) return n;
        off_ = 0;
        len_ = static_cast<std::size_t>(n);
        return take(ptr, size);
    }

    ssize_t write(const char* ptr, size_t size) override {
        if (!is_writable()) return -1;
        for (;;) {
            ssize_t n = ::send(sock_, ptr, size, kNoSignal);
            if (n < 0 && errno == EINTR) continue;
            return n;
        }
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override { ip = peer_name(sock_, &port); }

    void get_local_ip_and_port(std::string& ip, int& port) const override {
        sockaddr_storage addr{};
        socklen_t len = sizeof addr;
        if (::getsockname(sock_, reinterpret_cast<sockaddr*>(&addr), &len) == 0) ip = numeric_name(addr, len, &port);
    }

    socket_t socket() const override { return sock_; }

private:
    ssize_t take(char* ptr, size_t size) {
        std::size_t n = std::min(size, len_ - off_);
        std::memcpy(ptr, buffer_ + off_, n);
        off_ += n;
        return static_cast<ssize_t>(n);
    }

    ssize_t receive(char* ptr, size_t size) {
        for (;;) {
            ssize_t n = ::recv(sock_, ptr, size, 0);
            if (n < 0 && errno == EINTR) continue;
            return n;
        }
    }

    socket_t sock_;
    milliseconds read_timeout_, write_timeout_;
    const std::atomic<socket_t>& listening_;
    // Already due, so reads that need the socket fail until set_deadline is called.
    Clock::time_point deadline_ = Clock::now();
    char buffer_[4096];
    std::size_t off_ = 0, len_ = 0;
};

// The refusal of a connection over its address's share, written before its request is read.
void refuse(socket_t sock) {
    static const std::string body = R"({"error":"Слишком много соединений с этого адреса, повторите позже"})";
    const std::string reply =
        "HTTP/1.1 503 Service Unavailable\r\nContent-Type: application/json; charset=utf-8\r\n"
        "Content-Length: " +
        std::to_string(body.size()) +
        "\r\nRetry-After: 5\r\nX-Content-Type-Options: nosniff\r\nConnection: close\r\n\r\n" + body;
#ifdef __APPLE__
    const int one = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_NOSIGPIPE, &one, sizeof one);
#endif
    ::send(sock, reply.data(), reply.size(), kNoSignal | MSG_DONTWAIT);
    // What already arrived is read, so that closing does not reset the connection before the reply is read.
    char buf[4096];
    // MSG_DONTWAIT ends the loop once nothing more is queued, so a silent client does not hold the
    // worker.
    while (::recv(sock, buf, sizeof buf, MSG_DONTWAIT) > 0) {}
}

}  // namespace

void GuardedServer::halt() {
    // The exchange hands the descriptor to just one caller, so two calls cannot close it twice,
    // and it tells wait_for to stop before the socket goes away.
    socket_t sock = svr_sock_.exchange(INVALID_SOCKET);
    if (sock == INVALID_SOCKET) return;
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
}

bool GuardedServer::widen_backlog() { return ::listen(svr_sock_, SOMAXCONN) == 0; }

bool GuardedServer::admit(const std::string& address) {
    std::lock_guard lock(mutex_);
    // A new address starts at 0. With the default limit of 96, the 97th simultaneous connection is
    // refused and not counted, so leave is due only after true.
    std::size_t& n = open_[address];
    if (n >= limits_.per_address) return false;
    ++n;
    return true;
}

void GuardedServer::leave(const std::string& address) {
    std::lock_guard lock(mutex_);
    // Dropping the entry at zero keeps the map from growing with addresses that have gone.
    if (auto it = open_.find(address); it != open_.end() && --it->second == 0) open_.erase(it);
}

bool GuardedServer::process_and_close_socket(socket_t sock) {
    const std::string address = peer_name(sock);
    bool ok = false;
    if (!admit(address)) {
        refuse(sock);
    } else {
        DeadlineStream stream(sock, to_ms(read_timeout_sec_, read_timeout_usec_),
                              to_ms(write_timeout_sec_, write_timeout_usec_), svr_sock_);
        const milliseconds keep_alive(keep_alive_timeout_sec_ * 1000);
        // The first request's time runs from the connection, each later one's from its first byte.
        stream.set_deadline(Clock::now() + limits_.request_deadline);
        for (std::size_t left = keep_alive_max_count_; left > 0 && svr_sock_ != INVALID_SOCKET; --left) {
            if (left != keep_alive_max_count_) {
                // A pipelined request may already sit in the stream's buffer, where poll cannot
                // see it; waiting then could time out on a request that has arrived.
                if (!stream.has_buffered() && wait_for(sock, POLLIN, keep_alive, svr_sock_) != 1) break;
                stream.set_deadline(Clock::now() + limits_.request_deadline);
            }
            bool closed = false;
            // The second argument makes this the connection's last request, when the keep-alive
            // count is used up or the server is stopping.
            ok = process_request(stream, left == 1 || svr_sock_ == INVALID_SOCKET, closed, nullptr);
            if (!ok || closed) break;
        }
        leave(address);
    }
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
    return ok;
}

}  // namespace tarnhold::devserver
