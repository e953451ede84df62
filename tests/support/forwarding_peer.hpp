#pragma once
// A peer in front of another HTTP server (the dev backend): every request is passed on and counted
// here, replies that name the server's address name this peer's instead (so the manifest's file URLs
// lead back through it), and the files under /cdn/ can be slowed, refused or held.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "support/http_peer.hpp"

namespace tarnhold::test {

class ForwardingPeer {
public:
    // `target`: "http://127.0.0.1:PORT".
    explicit ForwardingPeer(std::string target) : target_(std::move(target)) {
        const auto colon = target_.rfind(':');
        target_port_ = std::stoi(target_.substr(colon + 1));
        auto forward = [this](const httplib::Request& req, httplib::Response& res) { pass_on(req, res); };
        peer.server.Get(".*", forward);
        peer.server.Post(".*", forward);
        peer.start();
    }
    ~ForwardingPeer() { release(); }

    std::string base() const { return peer.base(); }
    // Requests as "METHOD PATH[?query]", in arrival order.
    std::vector<std::string> requests() const { return peer.requests(); }
    size_t count(const std::string& line) const {
        const auto all = requests();
        return static_cast<size_t>(std::count(all.begin(), all.end(), line));
    }

    // Added before every reply under /cdn/.
    std::atomic<int> cdn_latency_ms{0};
    // A /cdn/ path for which this returns non-zero is answered with that status, never passed on.
    void refuse(std::function<int(const std::string& path)> rule) {
        std::lock_guard lk(m_);
        refuse_ = std::move(rule);
    }
    // The next request for this /cdn/ path waits until release(); later ones pass.
    void hold(std::string path) {
        std::lock_guard lk(m_);
        held_path_ = std::move(path);
        released_ = false;
    }
    bool wait_held(std::chrono::seconds limit = std::chrono::seconds(120)) {
        std::unique_lock lk(m_);
        return cv_.wait_for(lk, limit, [&] { return holding_ > 0; });
    }
    void release() {
        std::lock_guard lk(m_);
        released_ = true;
        cv_.notify_all();
    }

    Peer peer;

private:
    void pass_on(const httplib::Request& req, httplib::Response& res) {
        if (req.path.starts_with("/cdn/")) {
            std::function<int(const std::string&)> rule;
            {
                std::unique_lock lk(m_);
                rule = refuse_;
                if (req.path == held_path_ && !released_) {
                    held_path_.clear();
                    ++holding_;
                    cv_.notify_all();
                    cv_.wait(lk, [&] { return released_; });
                }
            }
            if (const int ms = cdn_latency_ms.load(); ms > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            if (const int status = rule ? rule(req.path) : 0; status != 0) {
                res.status = status;
                res.set_content("refused", "text/plain");
                return;
            }
        }
        httplib::Client client("127.0.0.1", target_port_);
        client.set_read_timeout(120, 0);
        httplib::Headers headers;
        // Ranges are not passed on: a continued download gets the whole file, as from a server without them.
        const_cast<httplib::Request&>(req).ranges.clear();
        for (const char* h : {"Content-Type", "Authorization"})
            if (req.has_header(h)) headers.emplace(h, req.get_header_value(h));
        auto reply = req.method == "POST"
                         ? client.Post(req.target, headers, req.body, req.get_header_value("Content-Type"))
                         : client.Get(req.target, headers);
        if (!reply) {
            res.status = 502;
            return;
        }
        res.status = reply->status;
        std::string body = reply->body;
        if (!req.path.starts_with("/cdn/"))
            for (size_t at; (at = body.find(target_)) != std::string::npos;) body.replace(at, target_.size(), base());
        const std::string type = reply->get_header_value("Content-Type");
        res.set_content(std::move(body), type.empty() ? "application/octet-stream" : type);
    }

    std::string target_;
    int target_port_ = 0;
    std::mutex m_;
    std::condition_variable cv_;
    std::function<int(const std::string&)> refuse_;
    std::string held_path_;
    bool released_ = true;
    int holding_ = 0;
};

}  // namespace tarnhold::test
