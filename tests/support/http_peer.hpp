#pragma once
// An in-process HTTP peer on 127.0.0.1 with a port of its own, and a port on which nothing listens.
#include <chrono>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>

namespace tarnhold::test {

// One request as it arrived, body included.
struct Seen {
    std::string method, path, body;
    httplib::Headers headers;
};

// Routes go on `server` before start(); the constructor that takes them starts at once.
class Peer {
public:
    Peer() {
        // "METHOD PATH[?query]", recorded before the handler runs: a handler that blocks has its
        // request listed already.
        server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
            std::lock_guard lk(m_);
            std::string line = req.method + " " + req.path;
            if (!req.params.empty()) {
                line += "?";
                bool first = true;
                for (const auto& [k, v] : req.params) {
                    line += (first ? "" : "&") + k + "=" + v;
                    first = false;
                }
            }
            requests_.push_back(line);
            return httplib::Server::HandlerResponse::Unhandled;
        });
        // The whole request, recorded before the reply is written: a logger fires only after it went
        // out, too late for a client that checks right after its request returned.
        server.set_post_routing_handler([this](const httplib::Request& req, httplib::Response&) {
            std::lock_guard lk(m_);
            seen_.push_back({req.method, req.path, req.body, req.headers});
        });
    }
    explicit Peer(const std::function<void(httplib::Server&)>& routes) : Peer() {
        routes(server);
        start();
    }
    ~Peer() { stop(); }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    void start() {
        port = server.bind_to_any_port("127.0.0.1");
        if (port <= 0) throw std::runtime_error("bind failed");
        thread_ = std::thread([this] { server.listen_after_bind(); });
        while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    void stop() {
        server.stop();
        if (thread_.joinable()) thread_.join();
    }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port); }
    std::string url(const std::string& path = "") const { return base() + path; }

    std::vector<std::string> requests() const {
        std::lock_guard lk(m_);
        return requests_;
    }
    std::vector<Seen> seen() const {
        std::lock_guard lk(m_);
        return seen_;
    }
    void clear_requests() {
        std::lock_guard lk(m_);
        requests_.clear();
        seen_.clear();
    }
    // Serves fixed bytes at a path.
    void file(const std::string& path, std::string body) {
        server.Get(path, [body = std::move(body)](const httplib::Request&, httplib::Response& res) {
            res.set_content(body, "application/octet-stream");
        });
    }

    httplib::Server server;
    int port = 0;

private:
    mutable std::mutex m_;
    std::vector<std::string> requests_;
    std::vector<Seen> seen_;
    std::thread thread_;
};

// A loopback port on which nothing listens: picked by the kernel, then released.
inline std::string refused_url() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
}

}  // namespace tarnhold::test
