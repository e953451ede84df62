// tarnhold-bench: figures for the desktop shell.
//  - event delivery: events emitted from a command's worker thread into the page (events/s, order, losses)
//  - start-up: process start to the first contentful paint of the embedded front end
// Each measurement runs in a fresh child process (the shell owns the process while it runs). Without a
// DISPLAY the bench starts its own Xvfb.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "app/commands.hpp"
#include "app/config.hpp"
#include "shell/shell.hpp"

namespace tarnhold::shell {
extern const AssetBundle bench_page_assets;
}

namespace {

using json = nlohmann::ordered_json;
namespace fs = std::filesystem;

double epoch_ms() {
    using namespace std::chrono;
    return duration<double, std::milli>(system_clock::now().time_since_epoch()).count();
}

long vm_hwm_kb(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.starts_with("VmHWM:")) return std::atol(line.c_str() + 6);
    return 0;
}

// Peak resident memory of the web process(es) this UI process started.
long web_process_hwm_kb() {
    long best = 0;
    for (const auto& e : fs::directory_iterator("/proc")) {
        const std::string name = e.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(e.path() / "stat");
        std::string s((std::istreambuf_iterator<char>(stat)), {});
        auto close = s.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(s.substr(close + 2));
        char state;
        int ppid = 0;
        rest >> state >> ppid;
        if (ppid != getpid() || s.find("WebKitWebProces") == std::string::npos) continue;
        best = std::max(best, vm_hwm_kb(std::stoi(name)));
    }
    return best;
}

const tarnhold::HostContext& host_context() {
    static const tarnhold::HostContext host{tarnhold::build_config(), tarnhold::Platform::native(),
                                            tarnhold::Environment::from_process()};
    return host;
}

int child_events(int count, int pad) {
    using namespace tarnhold;
    CommandTable table;
    json result;
    std::mutex m;
    std::chrono::steady_clock::time_point t0, t_emitted;
    table.add("bench_params", [&](const json&, CallContext&) -> CommandResult { return json{{"count", count}}; });
    table.add("bench_emit", [&](const json&, CallContext& call) -> CommandResult {
        const std::string padding(static_cast<std::size_t>(pad), 'x');
        {
            std::lock_guard lk(m);
            t0 = std::chrono::steady_clock::now();
        }
        for (int i = 0; i < count; ++i) call.app.emit("bench:event", json{{"seq", i}, {"pad", padding}});
        std::lock_guard lk(m);
        t_emitted = std::chrono::steady_clock::now();
        return json(nullptr);
    });
    table.add("bench_done", [&](const json& args, CallContext& call) -> CommandResult {
        const auto t1 = std::chrono::steady_clock::now();
        std::lock_guard lk(m);
        const double secs = std::chrono::duration<double>(t1 - t0).count();
        result = json{{"events", count},
                      {"payload_bytes", json{{"seq", count - 1}, {"pad", std::string(pad, 'x')}}.dump().size()},
                      {"received", args.value("received", 0)},
                      {"in_order", args.value("inOrder", false)},
                      {"seconds", secs},
                      {"events_per_second", count / secs},
                      {"emit_seconds", std::chrono::duration<double>(t_emitted - t0).count()},
                      {"page_batches", args.value("batches", 0)},
                      {"ui_rss_peak_mb", vm_hwm_kb(getpid()) / 1024.0},
                      {"web_rss_peak_mb", web_process_hwm_kb() / 1024.0}};
        if (call.window) (void)call.window->close();
        return json(nullptr);
    });
    shell::Options o;
    o.assets = &shell::bench_page_assets;
    int rc = shell::run(table, host_context(), o);
    std::cout << result.dump() << std::endl;
    return rc;
}

int child_startup(double spawned_at) {
    using namespace tarnhold;
    const double main_at = epoch_ms();
    CommandTable table = make_command_table();
    json result;
    table.add("bench_startup", [&](const json& args, CallContext& call) -> CommandResult {
        const double origin = args.value("timeOrigin", 0.0);
        result = json{{"exec_to_main_ms", main_at - spawned_at},
                      {"exec_to_navigation_ms", origin - spawned_at},
                      {"exec_to_first_paint_ms", args.value("paint", 0.0) + origin - spawned_at},
                      {"paint_kind", args.value("kind", "")}};
        if (call.window) (void)call.window->close();
        return json(nullptr);
    });
    shell::Options o;  // the embedded front end, as the app serves it
    // First contentful paint where the engine reports it; otherwise the frame after the first one drawn.
    o.extra_page_script = R"JS(
      (() => {
        let sent = false;
        const report = (paint, kind) => {
          if (sent) return; sent = true;
          window.__TARNHOLD_INTERNALS__.invoke('bench_startup', {timeOrigin: performance.timeOrigin, paint, kind});
        };
        try {
          new PerformanceObserver((list) => {
            for (const e of list.getEntries())
              if (e.name === 'first-contentful-paint') report(e.startTime, 'first-contentful-paint');
          }).observe({type: 'paint', buffered: true});
        } catch (e) {}
        addEventListener('load', () => setTimeout(() => requestAnimationFrame(() => requestAnimationFrame(
          () => report(performance.now(), 'second frame after load'))), 3000));
      })();
    )JS";
    int rc = shell::run(table, host_context(), o);
    std::cout << result.dump() << std::endl;
    return rc;
}

// Runs this binary in child mode and returns the JSON line it prints last.
json run_child(const std::vector<std::string>& args, int timeout_s = 120) {
    int p[2];
    if (pipe(p) != 0) return nullptr;
    const std::string spawned = std::to_string(epoch_ms());
    pid_t pid = fork();
    if (pid == 0) {
        dup2(p[1], 1);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 2);
        close(p[0]);
        std::vector<std::string> a = {"/proc/self/exe", "--child"};
        a.insert(a.end(), args.begin(), args.end());
        a.push_back(spawned);
        std::vector<char*> argv;
        for (auto& s : a) argv.push_back(s.data());
        argv.push_back(nullptr);
        execv("/proc/self/exe", argv.data());
        _exit(127);
    }
    close(p[1]);
    std::string out;
    pollfd pfd{p[0], POLLIN, 0};
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
    while (std::chrono::steady_clock::now() < deadline && poll(&pfd, 1, 200) >= 0) {
        if (!(pfd.revents & (POLLIN | POLLHUP))) continue;
        char buf[4096];
        ssize_t n = read(p[0], buf, sizeof buf);
        if (n <= 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    close(p[0]);
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    // The last line that is a JSON object is the result (test builds also echo console messages).
    std::istringstream lines(out);
    json last = nullptr;
    for (std::string line; std::getline(lines, line);) {
        auto j = json::parse(line, nullptr, false);
        if (!j.is_discarded() && j.is_object()) last = j;
    }
    return last;
}

pid_t start_xvfb() {
    int p[2];
    if (pipe(p) != 0) return -1;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(p[1], 3);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", "1600x1000x24", "-nolisten", "tcp", nullptr);
        _exit(127);
    }
    close(p[1]);
    std::string num;
    char c;
    pollfd pfd{p[0], POLLIN, 0};
    while (poll(&pfd, 1, 15000) > 0 && read(p[0], &c, 1) == 1 && c != '\n') num += c;
    close(p[0]);
    if (num.empty()) return -1;
    setenv("DISPLAY", (":" + num).c_str(), 1);
    return pid;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::string(argv[1]) == "--child") {
        const std::string mode = argc > 2 ? argv[2] : "";
        if (mode == "events" && argc == 6) return child_events(std::atoi(argv[3]), std::atoi(argv[4]));
        if (mode == "startup" && argc == 4) return child_startup(std::atof(argv[3]));
        return 2;
    }
    setenv("NO_AT_BRIDGE", "1", 0);
    pid_t xvfb = -1;
    if (!std::getenv("DISPLAY")) {
        xvfb = start_xvfb();
        if (xvfb < 0) {
            std::cerr << "no DISPLAY and Xvfb could not be started\n";
            return 1;
        }
    }
    // A throwaway home, so the bench neither reads nor writes the user's own data.
    std::string tmpl = (fs::temp_directory_path() / "tarnhold-bench-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) return 1;
    setenv("HOME", tmpl.c_str(), 1);
    setenv("XDG_DATA_HOME", (tmpl + "/data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (tmpl + "/cache").c_str(), 1);

    int failures = 0;
    std::cout << "Event delivery from a command's worker thread into the page\n";
    struct Case {
        int count, pad;
    } cases[] = {{100000, 60}, {20000, 1000}};
    for (auto c : cases) {
        for (int run = 1; run <= 3; ++run) {
            json r = run_child({"events", std::to_string(c.count), std::to_string(c.pad)});
            if (r.is_null() || !r.contains("events")) {
                std::cout << "  run failed (no result)\n";
                ++failures;
                continue;
            }
            const bool complete = r["received"] == c.count && r["in_order"] == true;
            failures += complete ? 0 : 1;
            std::printf("  %6d events of %4d B: %8.0f events/s  (%.3f s total, emit %.3f s, %d page batches)  "
                        "received %d, %s; UI RSS peak %.0f MB, web RSS peak %.0f MB\n",
                        c.count, r["payload_bytes"].get<int>(), r["events_per_second"].get<double>(),
                        r["seconds"].get<double>(), r["emit_seconds"].get<double>(), r["page_batches"].get<int>(),
                        r["received"].get<int>(), r["in_order"] == true ? "in order" : "OUT OF ORDER",
                        r["ui_rss_peak_mb"].get<double>(), r["web_rss_peak_mb"].get<double>());
        }
    }

    std::cout << "\nStart-up of the shell with the embedded front end (process start -> first paint)\n";
    std::vector<double> to_main, to_nav, to_paint;
    std::string kind;
    for (int run = 1; run <= 5; ++run) {
        json r = run_child({"startup"});
        if (r.is_null() || !r.contains("exec_to_first_paint_ms")) {
            std::cout << "  run failed (no result)\n";
            ++failures;
            continue;
        }
        to_main.push_back(r["exec_to_main_ms"]);
        to_nav.push_back(r["exec_to_navigation_ms"]);
        to_paint.push_back(r["exec_to_first_paint_ms"]);
        kind = r["paint_kind"];
        std::printf("  run %d: exec->main %6.1f ms, exec->navigation start %6.1f ms, exec->first paint %6.1f ms\n", run,
                    to_main.back(), to_nav.back(), to_paint.back());
    }
    std::printf("  median: exec->main %.1f ms, exec->navigation start %.1f ms, exec->first paint %.1f ms (%s)\n",
                median(to_main), median(to_nav), median(to_paint), kind.c_str());

    std::error_code ec;
    fs::remove_all(tmpl, ec);
    if (xvfb > 0) {
        kill(xvfb, SIGTERM);
        waitpid(xvfb, nullptr, 0);
    }
    return failures ? 1 : 0;
}
