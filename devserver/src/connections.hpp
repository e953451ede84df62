#pragma once

// The HTTP server with two limits cpp-httplib lacks. Its read timeout holds per read, so a client that
// sends one byte now and then keeps a worker for ever: here a whole request (headers and body) must
// arrive within one deadline. And one client address may hold only so many connections at once, so
// slow clients from one place cannot take every worker from everybody else.

#include <httplib.h>

#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <string>

namespace tarnhold::devserver {

struct ConnectionLimits {
    std::chrono::milliseconds request_deadline{10'000};
    std::size_t per_address = 96;
};

class GuardedServer : public httplib::Server {
public:
    void set_connection_limits(ConnectionLimits limits) { limits_ = limits; }
    // Closes the listening socket; unlike stop(), also when listening has not begun yet.
    void halt();
    // After binding: room for many connections at once in the accept queue (cpp-httplib asks for 5,
    // so a burst of connections waits a second or more for the retried handshake).
    bool widen_backlog();

private:
    bool process_and_close_socket(socket_t sock) override;
    bool admit(const std::string& address);
    void leave(const std::string& address);

    ConnectionLimits limits_;
    std::mutex mutex_;
    std::map<std::string, std::size_t> open_;
};

}  // namespace tarnhold::devserver
