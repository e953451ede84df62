#pragma once
// Runs real windows for tests: Xvfb + openbox, WebKitWebDriver driving the app, and cleanup of all of it.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <utility>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

extern char** environ;

namespace tarnhold::guitest {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;

inline fs::path make_temp_dir(const std::string& tag) {
    std::string tmpl = (fs::temp_directory_path() / ("tarnhold-" + tag + "-XXXXXX")).string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    return tmpl;
}

// A child in its own process group, so stopping it also stops everything it started.
class Child {
public:
    Child() = default;
    Child(const std::vector<std::string>& argv, const std::vector<std::string>& env, const fs::path& log,
          int pass_fd = -1) {
        pid_ = fork();
        if (pid_ < 0) throw std::runtime_error("fork failed");
        if (pid_ == 0) {
            setsid();
            int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            int in = open("/dev/null", O_RDONLY);
            if (in >= 0) dup2(in, 0);
            if (out >= 0) {
                dup2(out, 1);
                dup2(out, 2);
            }
            if (pass_fd >= 0) dup2(pass_fd, 3);
            for (int fd = pass_fd >= 0 ? 4 : 3; fd < 1024; ++fd) close(fd);
            std::vector<char*> a, e;
            for (auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
            a.push_back(nullptr);
            for (auto& s : env) e.push_back(const_cast<char*>(s.c_str()));
            e.push_back(nullptr);
            execvpe(a[0], a.data(), e.data());
            _exit(127);
        }
    }
    Child(Child&& o) noexcept : pid_(std::exchange(o.pid_, -1)) {}
    Child& operator=(Child&& o) noexcept {
        stop();
        pid_ = std::exchange(o.pid_, -1);
        return *this;
    }
    ~Child() { stop(); }

    pid_t pid() const { return pid_; }
    bool running() {
        if (pid_ <= 0) return false;
        int st;
        return waitpid(pid_, &st, WNOHANG) == 0;
    }
    void stop() {
        if (pid_ <= 0) return;
        kill(-pid_, SIGTERM);
        auto deadline = std::chrono::steady_clock::now() + 3s;
        int st;
        while (waitpid(pid_, &st, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                kill(-pid_, SIGKILL);
                waitpid(pid_, &st, 0);
                break;
            }
            std::this_thread::sleep_for(20ms);
        }
        kill(-pid_, SIGKILL);  // stragglers of the group (web processes, bus daemon)
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
};

inline int free_port() {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    int port = ntohs(a.sin_port);
    close(s);
    return port;
}

inline bool wait_until(const std::function<bool()>& ok, std::chrono::milliseconds timeout,
                       std::chrono::milliseconds step = 50ms) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (ok()) return true;
        std::this_thread::sleep_for(step);
    }
    return ok();
}

// Where the current test leaves what it saw when it failed: build/test-artifacts/failed/SUITE.TEST/.
// Empty while it has not failed, and in suites that name no such folder.
inline fs::path failed_test_folder() {
#ifdef TARNHOLD_FAILED_TESTS_DIR
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    if (info && info->result()->Failed())
        return fs::path(TARNHOLD_FAILED_TESTS_DIR) / (std::string(info->test_suite_name()) + "." + info->name());
#endif
    return {};
}

// One X display with a window manager, and a throwaway home for everything started on it.
class XSession {
public:
    explicit XSession(bool window_manager = true) : root_(make_temp_dir("gui")) {
        for (auto d : {"home", "data", "cache", "config"}) fs::create_directories(root_ / d);
        int p[2];
        if (pipe(p) != 0) throw std::runtime_error("pipe failed");
        xvfb_ = Child({"Xvfb", "-displayfd", "3", "-screen", "0", "1600x1000x24", "-nolisten", "tcp"}, base_env(),
                      root_ / "xvfb.log", p[1]);
        close(p[1]);
        pollfd pfd{p[0], POLLIN, 0};
        std::string num;
        // A loaded machine can take many seconds to get Xvfb up (it compiles its keymap first); if we stop
        // listening, its write of the display number fails and it quits.
        while (poll(&pfd, 1, 60000) > 0) {
            char c;
            if (read(p[0], &c, 1) != 1 || c == '\n') break;
            num += c;
        }
        close(p[0]);
        if (num.empty()) throw std::runtime_error("Xvfb did not start (see " + (root_ / "xvfb.log").string() + ")");
        display_ = ":" + num;
        if (window_manager) {
            wm_ = Child({"openbox"}, env(), root_ / "openbox.log");
            // openbox owns the WM selection once it manages the screen.
            wait_until(
                [&] {
                    return run({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}).find("window id") != std::string::npos;
                },
                10s);
        }
    }
    ~XSession() {
        keep_if_failed();
        wm_.stop();
        xvfb_.stop();
        std::error_code ec;
        if (!std::getenv("TARNHOLD_KEEP_TEST_DIRS")) fs::remove_all(root_, ec);
    }

    const fs::path& root() const { return root_; }
    fs::path home() const { return root_ / "home"; }
    fs::path data_home() const { return root_ / "data"; }
    const std::string& display() const { return display_; }

    // The environment of everything started on this display.
    std::vector<std::string> env() const {
        auto e = base_env();
        e.push_back("DISPLAY=" + display_);
        e.push_back("HOME=" + home().string());
        e.push_back("XDG_DATA_HOME=" + data_home().string());
        e.push_back("XDG_CACHE_HOME=" + (root_ / "cache").string());
        e.push_back("XDG_CONFIG_HOME=" + (root_ / "config").string());
        return e;
    }

    // Runs a short X tool on the display and returns its standard output; `extra_env` adds to env().
    std::string run(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env = {}) const {
        fs::path out = root_ / "tool.out";
        fs::remove(out);
        auto e = env();
        for (const auto& add : extra_env) {
            // The first of two same names wins: the one added replaces the inherited one.
            const std::string key = add.substr(0, add.find('=') + 1);
            std::erase_if(e, [&](const std::string& v) { return v.starts_with(key); });
            e.push_back(add);
        }
        Child c(argv, e, out);
        int st = 0;
        auto deadline = std::chrono::steady_clock::now() + 20s;
        while (waitpid(c.pid(), &st, WNOHANG) == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(10ms);
        std::ifstream in(out);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // The display's folder for this session under failed_test_folder(): the logs of everything started on
    // the display (the app's own output is in webdriver.log), its screenshots and the game's launch logs.
    fs::path failed_folder() const {
        const fs::path to = failed_test_folder();
        return to.empty() ? to : to / root_.filename();
    }

private:
    void keep_if_failed() const {
        const fs::path to = failed_folder();
        if (to.empty()) return;
        std::error_code ec;
        fs::create_directories(to, ec);
        for (const auto& entry : fs::directory_iterator(root_, ec)) {
            const auto ext = entry.path().extension();
            if (entry.is_regular_file(ec) && (ext == ".log" || ext == ".png" || ext == ".json"))
                fs::copy_file(entry.path(), to / entry.path().filename(), fs::copy_options::overwrite_existing, ec);
        }
        const fs::path launch_logs = data_home() / "tarnhold" / "logs";
        if (fs::is_directory(launch_logs, ec))
            fs::copy(launch_logs, to / "game-logs", fs::copy_options::recursive | fs::copy_options::overwrite_existing,
                     ec);
        std::fprintf(stderr, "The failed test's logs and screenshots: %s\n", to.c_str());
    }

    static std::vector<std::string> base_env() {
        std::vector<std::string> e;
        static const std::vector<std::string> drop = {"DISPLAY=",         "HOME=",
                                                      "XDG_DATA_HOME=",   "XDG_CACHE_HOME=",
                                                      "XDG_CONFIG_HOME=", "DBUS_SESSION_BUS_ADDRESS=",
                                                      "WAYLAND_DISPLAY="};
        for (char** p = environ; *p; ++p) {
            std::string s(*p);
            bool skip = false;
            for (auto& d : drop) skip = skip || s.starts_with(d);
            if (!skip) e.push_back(s);
        }
        e.push_back("NO_AT_BRIDGE=1");
        e.push_back("GSETTINGS_BACKEND=memory");
        return e;
    }

    fs::path root_;
    std::string display_;
    Child xvfb_;
    Child wm_;
};

// A W3C WebDriver client for WebKitWebDriver, which starts the app with --automation.
class Driver {
public:
    explicit Driver(const XSession& x) : x_(x), port_(free_port()), http_("127.0.0.1", port_) {
        // A private session bus, gone with the driver, so nothing is auto-launched and left behind.
        proc_ = Child({"dbus-run-session", "--", "WebKitWebDriver", "--port=" + std::to_string(port_)}, x.env(),
                      x.root() / "webdriver.log");
        http_.set_read_timeout(60, 0);
        http_.set_connection_timeout(2, 0);
        if (!wait_until(
                [&] {
                    auto r = http_.Get("/status");
                    return r && r->status == 200;
                },
                15s, 100ms))
            throw std::runtime_error("WebKitWebDriver did not start");
    }
    ~Driver() {
        // A failed test's last look at the display, while the app still shows it.
        if (const fs::path to = x_.failed_folder(); !to.empty()) {
            std::error_code ec;
            fs::create_directories(to, ec);
            try {
                x_.run({"import", "-window", "root", (to / "last-screen.png").string()});
            } catch (const std::exception&) {}
        }
        end_session();
        proc_.stop();
    }

    void start_session(const fs::path& binary, std::vector<std::string> args = {"--automation"}) {
        json caps = {
            {"capabilities",
             {{"alwaysMatch", {{"webkitgtk:browserOptions", {{"binary", binary.string()}, {"args", args}}}}}}}};
        json r = request("POST", "/session", caps);
        session_ = r.at("value").at("sessionId").get<std::string>();
        request("POST", path("/timeouts"), {{"script", 60000}});
    }

    void end_session() {
        if (session_.empty()) return;
        http_.Delete(path(""));
        session_.clear();
    }
    bool has_session() const { return !session_.empty(); }

    // Runs a function body in the page; `return` gives the result.
    json exec(const std::string& body, json args = json::array()) {
        return request("POST", path("/execute/sync"), {{"script", body}, {"args", args}}).at("value");
    }
    // The body gets `done` and calls it with the result.
    json exec_async(const std::string& body, json args = json::array()) {
        std::string script = "const done = arguments[arguments.length - 1];\n" + body;
        return request("POST", path("/execute/async"), {{"script", script}, {"args", args}}).at("value");
    }
    json get(const std::string& sub) { return request("GET", path(sub), nullptr).at("value"); }

    // A bridge call from the page: {"ok":value} or {"error":text,"type":typeof text}.
    json invoke(const std::string& command, const json& args = json::object()) {
        return exec_async(
            "window.__TARNHOLD_INTERNALS__.invoke(arguments[0], arguments[1]).then("
            "v => done({ok: v === undefined ? '<undefined>' : v}), e => done({error: e, type: typeof e}));",
            json::array({command, args}));
    }
    json window_op(const std::string& op) {
        return exec_async(
            "window.__TARNHOLD_INTERNALS__.window[arguments[0]]().then(v => done({ok: v}), e => done({error: "
            "String(e)}));",
            json::array({op}))["ok"];
    }

    // Scripts run by exec() go to the frame with this index of the current page, or back to its parent.
    void switch_to_frame(int index) { request("POST", path("/frame"), {{"id", index}}); }
    void switch_to_parent() { request("POST", path("/frame/parent"), json::object()); }

private:
    std::string path(const std::string& sub) const { return "/session/" + session_ + sub; }
    json request(const std::string& method, const std::string& p, const json& body) {
        httplib::Result r = method == "GET"    ? http_.Get(p.c_str())
                            : method == "POST" ? http_.Post(p.c_str(), body.dump(), "application/json")
                                               : http_.Delete(p.c_str());
        if (!r) throw std::runtime_error("WebDriver " + method + " " + p + ": no answer");
        json j = json::parse(r->body, nullptr, false);
        if (r->status != 200) throw std::runtime_error("WebDriver " + method + " " + p + ": " + r->body);
        return j;
    }

    const XSession& x_;
    int port_;
    httplib::Client http_;
    Child proc_;
    std::string session_;
};

// A /proc file's text, or "" once the process is gone: a read after it went fails with ESRCH, which
// istreambuf_iterator passes on as an exception.
inline std::string read_proc_text(const fs::path& path) {
    std::ifstream in(path);
    try {
        return std::string((std::istreambuf_iterator<char>(in)), {});
    } catch (const std::ios_base::failure&) {
        return {};
    }
}

// The web process an app started (WebKitWebProcess somewhere below it), if there is one now.
inline std::optional<pid_t> web_process_of(pid_t app) {
    struct Proc {
        pid_t pid, ppid;
        bool web;
    };
    std::vector<Proc> all;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string stat = read_proc_text(entry.path() / "stat");
        // pid (comm) state ppid ...: the name may hold spaces and brackets, so read on from its last ')'.
        auto open = stat.find('('), close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close + 2 > stat.size()) continue;
        std::istringstream rest(stat.substr(close + 2));
        std::string state;
        pid_t ppid = 0;
        if (!(rest >> state >> ppid) || state == "Z") continue;
        all.push_back(
            {std::atoi(stat.c_str()), ppid, stat.substr(open + 1, close - open - 1).starts_with("WebKitWebProces")});
    }
    std::vector<pid_t> below{app};
    for (std::size_t i = 0; i < below.size(); ++i)
        for (const auto& p : all)
            if (p.ppid == below[i]) {
                if (p.web) return p.pid;
                below.push_back(p.pid);
            }
    return std::nullopt;
}

// The X window of the app, found the way the notes say (GTK keeps a hidden 10x10 window too).
struct Geometry {
    int x = 0, y = 0, width = 0, height = 0;
};

// The visible window titled `title`. xdotool matches WM_NAME only, which GTK leaves as it was when the
// locale cannot encode the title (a Russian title without a UTF-8 locale); _NET_WM_NAME, which window
// managers show, is UTF-8 in every locale, and xprop is asked in UTF-8 to print it as it is.
inline std::string x_window_titled(const XSession& x, const std::string& title) {
    std::istringstream ids(x.run({"xdotool", "search", "--onlyvisible", "--classname", "."}));
    for (std::string id; ids >> id;) {
        std::istringstream props(x.run({"xprop", "-id", id, "-notype", "_NET_WM_NAME", "WM_NAME"}, {"LC_ALL=C.UTF-8"}));
        std::string net_name, wm_name;
        for (std::string line; std::getline(props, line);) {
            if (line.starts_with("_NET_WM_NAME = ")) net_name = line.substr(15);
            if (line.starts_with("WM_NAME = ")) wm_name = line.substr(10);
        }
        if ((net_name.empty() ? wm_name : net_name) == "\"" + title + "\"") return id;
    }
    return {};
}

inline std::optional<Geometry> x_window_geometry(const XSession& x, const std::string& title) {
    const std::string id = x_window_titled(x, title);
    if (id.empty()) return std::nullopt;
    std::string shell = x.run({"xdotool", "getwindowgeometry", "--shell", id});
    Geometry g;
    std::istringstream lines(shell);
    for (std::string line; std::getline(lines, line);) {
        auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string k = line.substr(0, eq);
        int v = std::atoi(line.c_str() + eq + 1);
        if (k == "X") g.x = v;
        if (k == "Y") g.y = v;
        if (k == "WIDTH") g.width = v;
        if (k == "HEIGHT") g.height = v;
    }
    return g;
}

}  // namespace tarnhold::guitest
