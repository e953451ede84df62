#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tarnhold::devserver {

namespace fs = std::filesystem;

struct ServerOptions {
    std::string host = "127.0.0.1";
    int port = 3001;                   // 0: any free port
    std::optional<fs::path> data_dir;  // none: state only in memory
    std::optional<fs::path> cdn_dir;
    std::optional<fs::path> ui_dir;
    fs::path seed_file;
    std::string signing_key;  // empty: verify-launch refuses every request
    std::string public_url;   // base used in manifest URLs; empty: the address it listens on
    std::vector<std::string> extra_origins;
    bool dev_login = true;
    int pbkdf2_iterations = 0;  // 0: the default
    int latency_ms = 0;         // every reply is held back this long (tests of slow links)
    int link_kbit = 0;          // CDN files share one link of this many kbit/s; 0: no limit
    int max_hashing = 0;        // password hashes at once; 0: one per core
    int hash_wait_ms = 2000;    // how long a sign-in waits for a free hashing slot before 503
    // A whole request (headers and body) arrives within this many milliseconds, plus latency_ms.
    int request_deadline_ms = 10000;
    // Open connections of one client address; more are refused (503) before their request is read.
    int connections_per_address = 96;
    // How often expired sessions leave the database.
    int session_reap_interval_ms = 3600 * 1000;
    // Milliseconds of a steady clock for sign-in throttling; none: the real one (tests step it).
    std::function<std::int64_t()> clock_ms;
    // Milliseconds since the epoch for session expiry; none: the system clock (tests step it).
    std::function<std::int64_t()> wall_clock_ms;
    // One line per request ("GET /api/news 200"); defaults to standard output, flushed.
    std::function<void(const std::string&)> log;
};

class DevServer {
public:
    static std::expected<std::unique_ptr<DevServer>, std::string> create(ServerOptions options);
    ~DevServer();

    // Binds the listening socket and returns the port.
    std::expected<int, std::string> bind();
    // Serves until stop(); returns false when listening failed.
    bool run();
    void stop();
    std::string base_url() const;

private:
    struct Impl;
    explicit DevServer(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace tarnhold::devserver
