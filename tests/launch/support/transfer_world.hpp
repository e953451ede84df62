#pragma once
// A throwaway world for the transfer, Java and authorization tests: temp dirs, a local HTTP peer,
// a private tool folder for PATH and a sink that records every event.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "core/context.hpp"
#include "core/events.hpp"

namespace tarnhold::transfer_test {

namespace fs = std::filesystem;

inline fs::path make_temp_dir() {
    std::string tmpl = (fs::temp_directory_path() / "tarnhold-l1-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    return tmpl;
}

inline void write_file(const fs::path& p, const std::string& text, bool executable = false) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
    if (executable) fs::permissions(p, static_cast<fs::perms>(0755));
}

inline std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline std::vector<std::string> dir_names(const fs::path& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        names.push_back(it->path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

struct Event {
    std::string name;
    nlohmann::ordered_json payload;  // keeps the wire order of keys
};

class RecordingSink : public EventSink {
public:
    void emit(std::string_view event, const std::string& payload_json) override {
        std::lock_guard lk(m_);
        events_.push_back({std::string(event), nlohmann::ordered_json::parse(payload_json)});
    }
    std::vector<Event> events() const {
        std::lock_guard lk(m_);
        return events_;
    }
    std::vector<std::string> logs() const {
        std::vector<std::string> out;
        for (const auto& e : events())
            if (e.name == kEventLog) out.push_back(e.payload.get<std::string>());
        return out;
    }
    // Every event as one text: "log:...", "status:...", "progress:<json>".
    std::vector<std::string> trace() const {
        std::vector<std::string> out;
        for (const auto& e : events()) {
            if (e.name == kEventLog) out.push_back("log:" + e.payload.get<std::string>());
            else if (e.name == kEventStatus) out.push_back("status:" + e.payload.get<std::string>());
            else out.push_back("progress:" + e.payload.dump());
        }
        return out;
    }

private:
    mutable std::mutex m_;
    std::vector<Event> events_;
};

struct Seen {
    std::string method, path, body;
    httplib::Headers headers;
};

// An HTTP peer on 127.0.0.1 with a free port; routes are fixed before it starts.
class Peer {
public:
    explicit Peer(const std::function<void(httplib::Server&)>& routes) {
        // Recorded before the reply is written: a logger fires only after it went out, too late for
        // a client that checks right after its request returned.
        srv_.set_post_routing_handler([this](const httplib::Request& req, httplib::Response&) {
            std::lock_guard lk(m_);
            seen_.push_back({req.method, req.path, req.body, req.headers});
        });
        routes(srv_);
        port_ = srv_.bind_to_any_port("127.0.0.1");
        if (port_ <= 0) throw std::runtime_error("bind failed");
        thread_ = std::thread([this] { srv_.listen_after_bind(); });
        while (!srv_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~Peer() {
        srv_.stop();
        thread_.join();
    }
    std::string url(const std::string& path = "") const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    std::vector<Seen> seen() const {
        std::lock_guard lk(m_);
        return seen_;
    }

private:
    httplib::Server srv_;
    int port_ = 0;
    std::thread thread_;
    mutable std::mutex m_;
    std::vector<Seen> seen_;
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

struct World {
    fs::path root = make_temp_dir();
    fs::path bin = root / "bin";  // the only folder on the tools' search path
    std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
    AppHandle app{sink};
    HostContext host;

    // Real tools are linked into `bin`; nothing else of the machine (no system java) is reachable.
    explicit World(std::vector<std::string> tools = {"curl", "tar", "gzip"}) {
        fs::create_directories(bin);
        fs::create_directories(root / "home");
        for (const auto& t : tools) fs::create_symlink("/usr/bin/" + t, bin / t);
        host.config.backend_url = "https://backend.invalid";
        host.config.game_server = "mc.invalid:25565";
        host.config.signing_key = "0123456789abcdefghijklmnopqrstuv";
        host.platform = Platform::linux_x64();
        host.env = Environment{root / "home", std::nullopt, bin.string()};
    }
    ~World() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    World(const World&) = delete;
    World& operator=(const World&) = delete;

    fs::path game_dir() const { return root / "home/.local/share/tarnhold"; }
    void fake_tool(const std::string& name, const std::string& script) {
        std::error_code ec;
        fs::remove(bin / name, ec);
        write_file(bin / name, "#!/bin/sh\n" + script + "\n", true);
    }
    // The platform's known Java paths, moved below the world's root.
    void root_java_paths() {
        for (auto* list : {&host.platform.java_paths_launch, &host.platform.java_paths_detect})
            for (auto& p : *list) p = (root / "sys" / fs::path(p).relative_path()).string();
    }
};

}  // namespace tarnhold::transfer_test
