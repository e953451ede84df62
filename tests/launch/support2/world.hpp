/*
 * Gives tests an isolated host to run launch code against, and records of what that code did.
 * World owns a temp tree and builds its AppHandle over a RecordingSink, whose events a test reads
 * as copies or waits for. Peer runs an HTTP server on its own thread: set its routes, call
 * start(), then use base(), since the port is 0 until then. Sink and peer each guard their list
 * with a mutex because writers and readers sit on different threads. A World's tree goes with the
 * World, while run_scoped_dir folders and the jars in them last until exit.
 */
#pragma once
// A throwaway world for the Forge, argument, game-process and launch tests: a temp HOME, a recording
// event sink, a local HTTP peer with a request log, and Java fixtures compiled on demand.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "core/context.hpp"
#include "core/events.hpp"
#include "platform/crypto.hpp"
#include "platform/process.hpp"

namespace tarnhold::l2test {

namespace fs = std::filesystem;
using nlohmann::json;

inline fs::path make_temp_dir(const char* tag = "l2") {
    std::string tmpl = (fs::temp_directory_path() / (std::string("tarnhold-") + tag + "-XXXXXX")).string();
    // mkdtemp overwrites the six X characters in place, so tmpl must be a writable string and
    // holds the real folder name afterwards.
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    return tmpl;
}

inline void write_file(const fs::path& p, const std::string& text, bool executable = false) {
    // A bare name such as "a.txt" has an empty parent, for which there is no folder to create.
    if (p.has_parent_path()) fs::create_directories(p.parent_path());
    // The temporary stream closes at the end of this statement, so the text is on file before the
    // mode changes.
    std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
    if (executable) fs::permissions(p, static_cast<fs::perms>(0755));
}

// A temp folder that lives until the test program ends (shared fixtures, compiled jars).
inline fs::path run_scoped_dir(const char* tag) {
    struct Holder {
        std::vector<fs::path> dirs;
        ~Holder() {
            std::error_code ec;
            for (const auto& d : dirs) fs::remove_all(d, ec);
        }
    };
    static Holder holder;
    // Takes no lock of its own; java_fixture_jar calls it while holding its mutex.
    holder.dirs.push_back(make_temp_dir(tag));
    return holder.dirs.back();
}

// A path that can't be opened reads as empty text, so absent and empty files look alike here.
inline std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

struct Event {
    std::string name;
    json payload;
};

class RecordingSink : public EventSink {
public:
    void emit(std::string_view event, const std::string& payload_json) override {
        {
            std::lock_guard lk(m_);
            events_.push_back({std::string(event), json::parse(payload_json)});
        }
        // Notified after the lock is released, so a woken waiter can take m_ at once.
        cv_.notify_all();
    }
    std::vector<Event> events() const {
        std::lock_guard lk(m_);
        // Returns a copy made under the lock; logs() and trace() walk such a copy while emit() may
        // go on adding.
        return events_;
    }
    std::vector<std::string> logs() const {
        std::vector<std::string> out;
        for (const auto& e : events())
            if (e.name == kEventLog) out.push_back(e.payload.get<std::string>());
        return out;
    }
    // Each event as one text: "log:<line>", "status:<word>", "progress:<n>:<step>[:<file>]".
    std::vector<std::string> trace() const {
        std::vector<std::string> out;
        for (const auto& e : events()) out.push_back(render(e));
        return out;
    }
    static std::string render(const Event& e) {
        if (e.name == kEventLog) return "log:" + e.payload.get<std::string>();
        if (e.name == kEventStatus) return "status:" + e.payload.get<std::string>();
        // Any event that is neither a log nor a status is taken as progress; at() throws if
        // "progress" or "step" is absent.
        std::string s = "progress:" + std::to_string(e.payload.at("progress").get<int>()) + ":" +
                        e.payload.at("step").get<std::string>();
        if (e.payload.contains("currentFile")) s += ":" + e.payload.at("currentFile").get<std::string>();
        return s;
    }
    // Waits until an event satisfies pred; false after the timeout.
    bool wait_for(const std::function<bool(const Event&)>& pred, std::chrono::seconds timeout = std::chrono::seconds(60)) {
        // Scans the whole history, so an event recorded before the call also counts. pred runs
        // with m_ held and must not call events(), logs() or trace() on this sink, which would
        // lock the same mutex again.
        std::unique_lock lk(m_);
        return cv_.wait_for(lk, timeout, [&] {
            for (const auto& e : events_)
                if (pred(e)) return true;
            return false;
        });
    }

private:
    mutable std::mutex m_;
    std::condition_variable cv_;
    std::vector<Event> events_;
};

inline bool is_status(const Event& e, std::string_view word) {
    // The name is compared first because get<std::string>() throws on a payload that is not a
    // string, such as a progress object.
    return e.name == kEventStatus && e.payload.get<std::string>() == word;
}

// A temp HOME whose game directory follows the Linux rules (or macOS's when asked).
struct World {
    // Members initialise in declaration order: home needs root, and app needs sink.
    fs::path root = make_temp_dir();
    fs::path home = root / "home";
    std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
    AppHandle app{sink};
    HostContext host;

    explicit World(Platform platform = Platform::linux_x64()) {
        fs::create_directories(home);
        host.platform = std::move(platform);
        host.env.home = home;
        const char* path = std::getenv("PATH");
        // Building a string from a null pointer is undefined, hence the fallback for an unset
        // PATH.
        host.env.path = path ? path : "/usr/bin:/bin";
        // The .invalid domain is reserved and does not resolve, so a test that forgets to set an
        // address fails instead of reaching a real server.
        host.config.backend_url = "https://backend.invalid";
        host.config.game_server = "mc.invalid:25565";
        host.config.sources = {"https://meta.invalid", "https://forge.invalid", "https://central.invalid",
                               "https://temurin.invalid", "https://agent.invalid/authlib-injector-1.2.5.jar"};
        host.config.signing_key = "0123456789abcdef0123456789abcdef";
    }
    ~World() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    // A copy would share root, and the first destructor to run would delete the other's files.
    World(const World&) = delete;
    World& operator=(const World&) = delete;

    fs::path game_dir() const { return host.platform.game_dir(host.env); }
};

// An in-process HTTP peer on 127.0.0.1 with a port of its own; records "METHOD PATH" (+"?query").
class Peer {
public:
    Peer() {
        // Recorded before the handler runs, so a client that has its answer finds its request here.
        server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
            std::lock_guard lk(m_);
            std::string line = req.method + " " + req.path;
            if (!req.params.empty()) {
                line += "?";
                bool first = true;
                // Params are sorted by key, so "/x?b=2&a=1" is recorded as "GET /x?a=1&b=2".
                for (const auto& [k, v] : req.params) {
                    line += (first ? "" : "&") + k + "=" + v;
                    first = false;
                }
            }
            requests_.push_back(line);
            // Unhandled passes the request on to the normal routes; one that matches no route is
            // still in the log.
            return httplib::Server::HandlerResponse::Unhandled;
        });
    }
    ~Peer() { stop(); }
    void start() {
        port = server.bind_to_any_port("127.0.0.1");
        if (port <= 0) throw std::runtime_error("bind failed");
        thread_ = std::thread([this] { server.listen_after_bind(); });
        while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    void stop() {
        // listen_after_bind() blocks until the server stops, so stop() has to come before join().
        // The joinable() check lets a test stop the peer early and the destructor do so again.
        server.stop();
        if (thread_.joinable()) thread_.join();
    }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port); }
    std::vector<std::string> requests() const {
        std::lock_guard lk(m_);
        return requests_;
    }
    void clear_requests() {
        std::lock_guard lk(m_);
        requests_.clear();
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
    std::thread thread_;
};

// Compiles one Java source (class Main) into a runnable jar; cached per source text for the test run.
inline fs::path java_fixture_jar(const std::string& name, const std::string& source) {
    static std::mutex m;
    std::lock_guard lk(m);
    static const fs::path cache = run_scoped_dir("l2-java");
    // Twelve hex digits of the source's digest are part of the folder name, so a changed source
    // under the same name gets a new jar.
    const fs::path dir = cache / (name + "-" + sha256_hex(source).substr(0, 12));
    const fs::path jar = dir / (name + ".jar");
    if (fs::exists(jar)) return jar;
    write_file(dir / "src" / "Main.java", source);
    auto javac = run_collect({"javac", "-d", (dir / "classes").string(), (dir / "src" / "Main.java").string()});
    if (!javac || !javac->status.success())
        throw std::runtime_error("javac failed: " + (javac ? javac->err : javac.error()));
    auto jar_run = run_collect({"jar", "--create", "--file", jar.string(), "--main-class", "Main", "-C",
                                (dir / "classes").string(), "."});
    if (!jar_run || !jar_run->status.success())
        throw std::runtime_error("jar failed: " + (jar_run ? jar_run->err : jar_run.error()));
    return jar;
}

inline std::string file_sha256(const fs::path& p) { return sha256_hex(read_file(p)); }

}  // namespace tarnhold::l2test
