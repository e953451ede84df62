#pragma once
// An in-process HTTP peer on 127.0.0.1 with a port of its own, and a port on which nothing listens.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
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

// One body served at a path with control over range requests and over how much of a reply goes out;
// counts the body bytes sent and keeps each request's Range header ("" when none).
class ServedBytes {
public:
    explicit ServedBytes(std::string body) : body_(std::move(body)) {}

    void set_body(std::string body) {
        std::lock_guard lk(m_);
        body_ = std::move(body);
    }
    // false: a Range header is ignored, the whole body comes with 200.
    void honour_ranges(bool on) { ranges_ = on; }
    // The next reply stops at this offset of the body and the connection drops (once).
    void cut_at(size_t offset) { cut_at_ = static_cast<long long>(offset); }
    // Every reply that reaches this offset waits there until release(), then the connection drops.
    void hold_at(size_t offset) { hold_at_ = static_cast<long long>(offset); }
    // Lets waiting replies go (their connections drop) and holds no more.
    void release() {
        hold_at_ = -1;
        std::lock_guard lk(m_);
        released_ = true;
        cv_.notify_all();
    }
    // True once a reply is waiting at the hold offset.
    bool wait_held(std::chrono::seconds limit) {
        std::unique_lock lk(m_);
        return cv_.wait_for(lk, limit, [&] { return held_ > 0; });
    }

    size_t sent() const { return sent_; }
    size_t size() const {
        std::lock_guard lk(m_);
        return body_.size();
    }
    std::vector<std::string> ranges() const {
        std::lock_guard lk(m_);
        return range_headers_;
    }

    void serve(httplib::Server& server, const std::string& path) {
        server.Get(path, [this](const httplib::Request& req, httplib::Response& res) {
            std::string body;
            {
                std::lock_guard lk(m_);
                range_headers_.push_back(req.get_header_value("Range"));
                body = body_;
            }
            // The request object is the server's own, not const: without its ranges the server sends
            // the whole body, as one that does not know ranges would.
            if (!ranges_) const_cast<httplib::Request&>(req).ranges.clear();
            const long long cut = cut_at_.exchange(-1);
            res.set_content_provider(body.size(), "application/octet-stream",
                                     [this, body, cut](size_t offset, size_t length, httplib::DataSink& sink) {
                                         size_t end = std::min(offset + std::min<size_t>(length, 4096), body.size());
                                         if (cut >= 0) {
                                             if (offset >= static_cast<size_t>(cut)) return false;
                                             end = std::min(end, static_cast<size_t>(cut));
                                         }
                                         const long long hold = hold_at_;
                                         if (hold >= 0 && offset >= static_cast<size_t>(hold)) {
                                             std::unique_lock lk(m_);
                                             ++held_;
                                             cv_.notify_all();
                                             cv_.wait(lk, [&] { return released_; });
                                             return false;
                                         }
                                         if (hold >= 0) end = std::min(end, static_cast<size_t>(hold));
                                         if (!sink.write(body.data() + offset, end - offset)) return false;
                                         sent_ += end - offset;
                                         return true;
                                     });
        });
    }

private:
    mutable std::mutex m_;
    std::condition_variable cv_;
    std::string body_;
    std::vector<std::string> range_headers_;
    std::atomic<bool> ranges_{true};
    std::atomic<long long> cut_at_{-1}, hold_at_{-1};
    std::atomic<size_t> sent_{0};
    int held_ = 0;
    bool released_ = false;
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
