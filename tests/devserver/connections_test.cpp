// Slow clients: a whole request must arrive in time, and one address cannot take every worker.
// Linux routes all of 127.0.0.0/8 on the loopback device, so other addresses stand for other machines.
#include "support/devserver_harness.hpp"
#include "support/socket_flags.hpp"

#include <poll.h>

#include <condition_variable>

namespace devserver_test {
namespace {

using Steady = std::chrono::steady_clock;

// A connection to the server from the loopback address `source`, or -1.
int open_from(const char* source, int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, source, &local.sin_addr);
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(static_cast<uint16_t>(port));
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&server), sizeof server) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Clients that start a request and then send one more header line every `gap`, never finishing it.
class Tricklers {
public:
    Tricklers(const char* source, int port, int count, std::chrono::milliseconds gap) {
        for (int i = 0; i < count; ++i) {
            int fd = open_from(source, port);
            if (fd < 0) break;
            send_text(fd, "POST /api/auth/login HTTP/1.1\r\nHost: 127.0.0.1\r\n");
            fds_.push_back(fd);
        }
        thread_ = std::thread([this, gap] {
            std::unique_lock lock(mutex_);
            while (!woken_.wait_for(lock, gap, [this] { return stop_; }))
                for (int fd : fds_) send_text(fd, "X-Slow: 1\r\n");
        });
    }
    ~Tricklers() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        woken_.notify_all();
        thread_.join();
        for (int fd : fds_) ::close(fd);
    }
    const std::vector<int>& fds() const { return fds_; }
    // How many connections the server has answered or closed, looking without waiting.
    int ended() const {
        int n = 0;
        for (int fd : fds_) {
            pollfd p{fd, POLLIN, 0};
            n += ::poll(&p, 1, 0) > 0;
        }
        return n;
    }

private:
    static void send_text(int fd, const std::string& s) { ::send(fd, s.data(), s.size(), MSG_NOSIGNAL); }
    std::vector<int> fds_;
    std::mutex mutex_;
    std::condition_variable woken_;
    bool stop_ = false;
    std::thread thread_;
};

// The status of the reply waiting on `fd` (0: closed without one).
int reply_status(int fd) {
    std::string out;
    char buf[1024];
    for (ssize_t n; out.size() < 12 && (n = ::recv(fd, buf, sizeof buf, 0)) > 0;)
        out.append(buf, static_cast<std::size_t>(n));
    return out.size() >= 12 ? std::atoi(out.substr(9, 3).c_str()) : 0;
}

TEST(Connections, ARequestThatTricklesInIsCutAtItsDeadline) {
    tarnhold::devserver::ServerOptions o;
    o.request_deadline_ms = 1500;
    Harness h(o);
    ASSERT_EQ(h.start(), "");
    const auto start = Steady::now();
    Tricklers slow("127.0.0.1", h.port(), 1, std::chrono::milliseconds(100));
    ASSERT_EQ(slow.fds().size(), 1u);
    // Each line comes well within the read timeout; only the request's own deadline can end it.
    pollfd p{slow.fds()[0], POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 20'000), 1) << "the trickling request was never cut";
    EXPECT_GE(Steady::now() - start, std::chrono::milliseconds(1500));
    // A request sent at an ordinary pace is unaffected.
    EXPECT_EQ(h.client().Get("/api/server/info")->status, 200);
}

TEST(Connections, OneAddressHoldsNoMoreThanItsShare) {
    tarnhold::devserver::ServerOptions o;
    o.connections_per_address = 4;
    Harness h(o);
    ASSERT_EQ(h.start(), "");
    {
        // No further lines: a refused connection that is written to after its close would be reset.
        Tricklers slow("127.0.0.3", h.port(), 5, std::chrono::minutes(5));
        ASSERT_EQ(slow.fds().size(), 5u);
        // One of the five is refused at once; which one depends on the order the workers took them.
        int refused = -1;
        for (int i = 0; i < 1000 && refused < 0; ++i) {
            for (int fd : slow.fds()) {
                pollfd p{fd, POLLIN, 0};
                if (::poll(&p, 1, 0) > 0) refused = fd;
            }
            if (refused < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_GE(refused, 0) << "no connection over the share was refused";
        EXPECT_EQ(reply_status(refused), 503);
        EXPECT_EQ(slow.ended(), 1);
        // Another address is served meanwhile.
        EXPECT_EQ(h.client().Get("/api/server/info")->status, 200);
    }
    // Once the slow ones have gone, the address gets its share back.
    int status = 0;
    for (int i = 0; i < 200 && status != 200; ++i) {
        int fd = open_from("127.0.0.3", h.port());
        ASSERT_GE(fd, 0);
        const std::string get = "GET /api/server/info HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
        ::send(fd, get.data(), get.size(), MSG_NOSIGNAL);
        status = reply_status(fd);
        ::close(fd);
        if (status != 200) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(status, 200);
}

TEST(Connections, SixtyFourSlowClientsDoNotStarveTheRest) {
    Harness h;
    ASSERT_EQ(h.start(), "");
    std::vector<int> slow;
    for (int i = 0; i < 64; ++i) {
        int fd = open_from("127.0.0.1", h.port());
        ASSERT_GE(fd, 0);
        std::string start = "POST /api/auth/login HTTP/1.1\r\nHost: 127.0.0.1\r\n";
        ::send(fd, start.data(), start.size(), MSG_NOSIGNAL);
        slow.push_back(fd);
    }
    // Each slow client keeps its request alive with one more header line now and then.
    std::atomic<bool> stop{false};
    std::thread trickle([&] {
        while (!stop) {
            for (int fd : slow) ::send(fd, "X-Slow: 1\r\n", 11, MSG_NOSIGNAL);
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    });
    auto c = h.client();
    c.set_read_timeout(60);
    auto r = c.Get("/api/server/info");
    // Still held: the server has neither answered nor closed any slow connection.
    int held = 0;
    for (int fd : slow) {
        pollfd p{fd, POLLIN, 0};
        held += ::poll(&p, 1, 0) == 0;
    }
    stop = true;
    trickle.join();
    for (int fd : slow) ::close(fd);
    ASSERT_TRUE(r) << "no reply while 64 slow clients were connected";
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(held, 64);
}

// 200 slow sockets from one address held for 20 s: everybody else is still answered within a second,
// and by the end the server has let go of every slow one.
TEST(Connections, TwoHundredSlowSocketsDoNotStopTheRest) {
    Harness h;
    ASSERT_EQ(h.start(), "");
    Tricklers slow("127.0.0.2", h.port(), 200, std::chrono::milliseconds(500));
    ASSERT_EQ(slow.fds().size(), 200u);
    const auto until = Steady::now() + std::chrono::seconds(20);
    int answered = 0;
    auto slowest = Steady::duration::zero();
    while (Steady::now() < until) {
        const auto sent = Steady::now();
        auto c = h.client();
        c.set_read_timeout(5);
        auto r = c.Get("/api/server/info");
        ASSERT_TRUE(r) << "no reply after " << answered << " answered";
        EXPECT_EQ(r->status, 200);
        slowest = std::max(slowest, Steady::now() - sent);
        ++answered;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    EXPECT_LT(slowest, std::chrono::seconds(1));
    EXPECT_EQ(slow.ended(), 200);
}

}  // namespace
}  // namespace devserver_test
