// tarnhold-bench: what a player meets in the desktop shell, each figure beside its floor in the same run.
//  - exec -> first contentful paint, and -> the frame that draws the whole main screen: the launcher's front
//    end against a bare WebKitGTK page (tarnhold-bench-floor)
//  - idle: PSS of the UI, network and web processes, and the web and UI processes' CPU over 30 s, main
//    screen sitting idle signed in against the dev backend (the wardrobe showing the seeded skin), against
//    the same for the bare page
//  - rest: the same PSS while a stand-in game runs and the window is away (hidden), at several points of the
//    rest and the worst of them, beside the processes' own heap (anonymous PSS, which other WebKit processes
//    on the machine do not share); a baseline that knows the rest takes part too
//  - flood: game:log lines from a command's worker thread into the real React console (open) against
//    the bench's trivial listener page: lines/s, frames painted during the flood, web-process RSS growth
//    (at the peak also split into anonymous memory and mapped files)
// Contenders run interleaved (floor, launcher, baseline, floor, ...), each in a fresh process; figures are
// the median with min-max, and the ratio of medians against the floor. --baseline runs another build's
// tarnhold-bench (e.g. one built before a change) as a third contender with the same children.
// Every figure with a goal prints it beside the launcher's median, met or missed.
// Without a DISPLAY the bench starts its own Xvfb.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <glib-unix.h>
#include <gtk/gtk.h>

#include "series.hpp"
#include "commands/commands.hpp"
#include "core/config.hpp"
#include "paint_probe.hpp"
#include "shell/shell.hpp"

namespace tarnhold::shell {
extern const AssetBundle bench_page_assets;
}

using tarnhold::bench::Series;

namespace {

using json = nlohmann::ordered_json;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double epoch_ms() {
    using namespace std::chrono;
    return duration<double, std::milli>(system_clock::now().time_since_epoch()).count();
}

// ---- /proc readers ----

long status_kb(int pid, std::string_view key) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.starts_with(key)) return std::atol(line.c_str() + key.size());
    return 0;
}

// `key` ("Pss:", "Pss_Anon:") of a process's memory, in kB.
long rollup_kb(int pid, std::string_view key) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
    for (std::string line; std::getline(in, line);)
        if (line.starts_with(key)) return std::atol(line.c_str() + key.size());
    return 0;
}

long pss_kb(int pid) { return rollup_kb(pid, "Pss:"); }

struct ProcInfo {
    int pid = 0, ppid = 0;
    std::string comm;
    long long ticks = 0;  // user + system CPU time
};

std::vector<ProcInfo> all_processes() {
    std::vector<ProcInfo> out;
    for (const auto& e : fs::directory_iterator("/proc")) {
        const std::string name = e.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(e.path() / "stat");
        std::string s((std::istreambuf_iterator<char>(stat)), {});
        auto open = s.find('('), close = s.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        ProcInfo p;
        p.pid = std::stoi(name);
        p.comm = s.substr(open + 1, close - open - 1);
        std::istringstream rest(s.substr(close + 2));
        std::vector<std::string> f{std::istream_iterator<std::string>(rest), {}};
        if (f.size() < 13) continue;
        p.ppid = std::stoi(f[1]);
        p.ticks = std::stoll(f[11]) + std::stoll(f[12]);
        out.push_back(std::move(p));
    }
    return out;
}

// The process and everything it started, itself first.
std::vector<ProcInfo> process_tree(int root) {
    auto all = all_processes();
    std::vector<ProcInfo> out;
    std::vector<int> frontier{root};
    for (const auto& p : all)
        if (p.pid == root) out.push_back(p);
    while (!frontier.empty()) {
        int parent = frontier.back();
        frontier.pop_back();
        for (const auto& p : all)
            if (p.ppid == parent) {
                out.push_back(p);
                frontier.push_back(p.pid);
            }
    }
    return out;
}

bool is_web_process(const ProcInfo& p) { return p.comm.starts_with("WebKitWebProces"); }
bool is_network_process(const ProcInfo& p) { return p.comm.starts_with("WebKitNetworkP"); }

int web_process_of(int ui_pid) {
    for (const auto& p : process_tree(ui_pid))
        if (is_web_process(p)) return p.pid;
    return 0;
}

// A process's resident size (kB) and what it is made of: anonymous memory, mapped files (the engine's code and
// fonts as they are first touched), shared memory.
struct Resident {
    long total = 0, anon = 0, file = 0, shmem = 0;
};
Resident resident_of(int pid) {
    Resident r;
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        for (auto [key, field] : {std::pair<std::string_view, long*>{"VmRSS:", &r.total},
                                  {"RssAnon:", &r.anon},
                                  {"RssFile:", &r.file},
                                  {"RssShmem:", &r.shmem}})
            if (line.starts_with(key)) *field = std::atol(line.c_str() + key.size());
    return r;
}

// Samples a process's resident size from `before` until stopped; keeps the peak and its make-up.
class RssSampler {
public:
    void start(int pid) {
        pid_ = pid;
        before_ = peak_ = resident_of(pid);
        running_ = true;
        thread_ = std::thread([this] {
            while (running_) {
                sample();
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });
    }
    void stop() {
        running_ = false;
        if (thread_.joinable()) thread_.join();
        sample();
    }
    long before() const { return before_.total; }
    // The peak's growth over the start, whole and split by kind, in MB.
    json growth() const {
        return json{{"rss_growth_mb", (peak_.total - before_.total) / 1024.0},
                    {"rss_growth_anon_mb", (peak_.anon - before_.anon) / 1024.0},
                    {"rss_growth_file_mb", (peak_.file - before_.file) / 1024.0},
                    {"rss_growth_shmem_mb", (peak_.shmem - before_.shmem) / 1024.0}};
    }

private:
    void sample() {
        const Resident now = resident_of(pid_);
        if (now.total > peak_.total) peak_ = now;
    }

    int pid_ = 0;
    std::atomic<bool> running_{false};
    Resident before_, peak_;  // peak_: the sampling thread's until stop() joined it
    std::thread thread_;
};

// ---- children (each runs one shell in its own process) ----

const tarnhold::HostContext& host_context() {
    static const tarnhold::HostContext host{tarnhold::build_config(), tarnhold::Platform::native(),
                                            tarnhold::Environment::from_process()};
    return host;
}

// A console line of the usual shape, padded to `bytes`; the page finds its number after "line ".
std::string log_line(int i, int bytes) {
    std::string s = "[12:00:00] [Render thread/INFO] [minecraft/Bench]: line " + std::to_string(i) + " ";
    if (static_cast<int>(s.size()) < bytes) s.append(static_cast<std::size_t>(bytes) - s.size(), 'x');
    return s;
}

void print_result(const json& j) { std::cout << j.dump() << std::endl; }

// The trivial listener page: counts game:log lines and checks their order.
int child_events(int count, int bytes) {
    using namespace tarnhold;
    CommandTable table;
    std::mutex m;
    Clock::time_point t0;
    RssSampler rss;
    table.add("bench_params", [&](const json&, CallContext&) -> CommandResult { return json{{"count", count}}; });
    table.add("bench_emit", [&](const json&, CallContext& call) -> CommandResult {
        {
            std::lock_guard lk(m);
            rss.start(web_process_of(getpid()));
            t0 = Clock::now();
        }
        for (int i = 0; i < count; ++i) call.app.emit("game:log", json(log_line(i, bytes)));
        return json(nullptr);
    });
    table.add("bench_done", [&](const json& args, CallContext& call) -> CommandResult {
        const auto t1 = Clock::now();
        std::lock_guard lk(m);
        rss.stop();
        const double secs = std::chrono::duration<double>(t1 - t0).count();
        json result{{"lines", count},
                    {"received", args.value("received", 0)},
                    {"in_order", args.value("inOrder", false)},
                    {"lines_per_second", count / secs},
                    {"frames", args.value("frames", 0)},
                    {"fps", args.value("frames", 0) / secs}};
        result.update(rss.growth());
        print_result(result);
        if (call.window) (void)call.window->close();
        return json(nullptr);
    });
    shell::Options o;
    o.assets = &shell::bench_page_assets;
    return shell::run(table, host_context(), o);
}

// The real front end with its console open: the same lines as the trivial page gets.
int child_flood(int count, int bytes) {
    using namespace tarnhold;
    CommandTable table = make_command_table();
    std::mutex m;
    Clock::time_point t0;
    RssSampler rss;
    int web = 0;
    table.add("bench_flood", [&](const json&, CallContext& call) -> CommandResult {
        {
            std::lock_guard lk(m);
            web = web_process_of(getpid());
            rss.start(web);
            t0 = Clock::now();
        }
        for (int i = 0; i < count; ++i) call.app.emit("game:log", json(log_line(i, bytes)));
        return json(nullptr);
    });
    table.add("bench_flood_done", [&](const json& args, CallContext& call) -> CommandResult {
        const auto t1 = Clock::now();
        {
            std::lock_guard lk(m);
            rss.stop();
        }
        const double secs = std::chrono::duration<double>(t1 - t0).count();
        // Back to idle: the resident size 5 s after the last line was shown.
        std::this_thread::sleep_for(std::chrono::seconds(5));
        const long after = status_kb(web, "VmRSS:");
        json result{{"lines", count},
                    {"shown_rows", args.value("rows", 0)},
                    {"in_order", args.value("inOrder", false)},
                    {"lines_per_second", count / secs},
                    {"frames", args.value("frames", 0)},
                    {"fps", args.value("frames", 0) / secs},
                    {"rss_after_5s_mb", (after - rss.before()) / 1024.0}};
        result.update(rss.growth());
        print_result(result);
        if (call.window) (void)call.window->close();
        return json(nullptr);
    });
    shell::Options o;
    // Waits for the main screen, opens the console, asks for the flood, and counts the frames drawn until
    // the last line is on screen; then checks the rows shown are the newest lines, in order.
    o.extra_page_script = "const __benchLast = " + json(log_line(count - 1, bytes)).dump() + ";\n" + R"JS(
      (() => {
        const t = window.__TARNHOLD_INTERNALS__;
        const number = (text) => { const m = /line (\d+) /.exec(text || ''); return m ? Number(m[1]) : -1; };
        const open = () => {
          const button = document.querySelector('button[title="Консоль игры и лог запуска"]');
          if (!button) { setTimeout(open, 50); return; }
          button.click();
          const waitBody = () => {
            const body = document.querySelector('[data-testid="console-body"]');
            if (!body) { requestAnimationFrame(waitBody); return; }
            let frames = 0;
            const tick = () => {
              frames++;
              const rows = body.children;
              const last = rows[rows.length - 1];
              if (last && last.textContent === __benchLast) {
                let inOrder = true;
                for (let i = 1; i < rows.length; i++)
                  if (number(rows[i].textContent) !== number(rows[i - 1].textContent) + 1) inOrder = false;
                t.invoke('bench_flood_done', { frames, rows: rows.length, inOrder });
                return;
              }
              requestAnimationFrame(tick);
            };
            t.invoke('bench_flood', {});
            requestAnimationFrame(tick);
          };
          requestAnimationFrame(waitBody);
        };
        addEventListener('load', () => setTimeout(open, 0));
      })();
    )JS";
    return shell::run(table, host_context(), o);
}

// Signs the seeded player in against the dev backend at `backend` the way the page keeps a session (token and
// user record in local storage, which every later window of the same data folder finds), then closes.
int child_signin(const std::string& backend) {
    using namespace tarnhold;
    CommandTable table = make_command_table();
    table.add("bench_signed_in", [&](const json& args, CallContext& call) -> CommandResult {
        print_result(args);
        if (call.window) (void)call.window->close();
        return json(nullptr);
    });
    shell::Options o;
    o.extra_page_script = "const __benchBackend = " + json(backend).dump() + ";\n" + R"JS(
      addEventListener('load', async () => {
        const t = window.__TARNHOLD_INTERNALS__;
        try {
          const r = await fetch(__benchBackend + '/api/auth/login', {method: 'POST',
            headers: {'Content-Type': 'application/json'},
            body: JSON.stringify({login: 'admin', password: 'admin-dev-pass'})});
          const s = await r.json();
          if (!r.ok || !s.token) throw new Error('login: ' + r.status);
          localStorage.setItem('token', s.token);
          localStorage.setItem('user', JSON.stringify(s.user));
          // Local storage reaches the disk a moment later.
          setTimeout(() => t.invoke('bench_signed_in', {signed_in: true}), 1500);
        } catch (e) {
          t.invoke('bench_signed_in', {signed_in: false, error: String(e)});
        }
      });
    )JS";
    return shell::run(table, host_context(), o);
}

// Reports, once, that the wardrobe shows the player's model (its canvas is in and a frame went by).
const char* kWardrobeProbe = R"JS(
  (() => {
    const look = () => {
      if (!document.querySelector('[data-testid="skin-canvas"]')) { setTimeout(look, 200); return; }
      requestAnimationFrame(() => window.__TARNHOLD_INTERNALS__.invoke('bench_wardrobe', {}));
    };
    addEventListener('load', look);
  })();
)JS";

// Sets the frame that draws the whole main screen going: once its title carries the server's name, the next
// frame draws it. Timed as that frame begins: after its callbacks the engine styles, lays out and paints the
// screen, and what runs after the frame (the screen's effects, replies) says nothing about when it was drawn.
// Calls the command `bench_screen` with {screen: ms since timeOrigin, timeOrigin}.
constexpr const char* kScreenProbe = R"JS(
      (() => {
        const seen = () => {
          if (!document.querySelector('[data-testid="server-name"]')) return false;
          requestAnimationFrame(() => window.__TARNHOLD_INTERNALS__.invoke('bench_screen',
            {screen: performance.now(), timeOrigin: performance.timeOrigin}));
          return true;
        };
        const watch = new MutationObserver(() => { if (seen()) watch.disconnect(); });
        watch.observe(document, {childList: true, subtree: true});
      })();
)JS";

// The windows a rest child hid, and when the player came back to them (epoch ms; 0: not yet).
std::vector<GtkWindow*> rest_hidden;
std::atomic<double> rest_back_at{0};

// The real front end while a stand-in game runs: the game starts once the wardrobe shows and writes a console
// line every 200 ms, and the window goes out of sight; once the page hears that the window rests, the child
// reports it. On SIGUSR2 the player comes back: the window is shown, and the frame that draws the whole main
// screen after that is reported (a page made again draws it anew).
int child_rest(double spawned_at) {
    using namespace tarnhold;
    (void)spawned_at;
    CommandTable table = make_command_table();
    std::atomic<bool> playing{false};
    table.add("bench_wardrobe", [&](const json&, CallContext&) -> CommandResult {
        print_result(json{{"wardrobe", true}});
        return json(nullptr);
    });
    table.add("bench_game", [&](const json&, CallContext& call) -> CommandResult {
        if (playing.exchange(true)) return json(nullptr);
        call.app.emit("game:status", json("RUNNING"));
        // The player leaves the window: without a window manager nothing minimises it, so it is hidden
        // (to the web engine, as to the player, the same as minimised).
        g_idle_add(
            +[](gpointer) -> gboolean {
                GList* all = gtk_window_list_toplevels();
                for (GList* l = all; l; l = l->next)
                    if (gtk_widget_get_visible(GTK_WIDGET(l->data))) {
                        rest_hidden.push_back(GTK_WINDOW(l->data));
                        gtk_window_iconify(GTK_WINDOW(l->data));
                        gtk_widget_hide(GTK_WIDGET(l->data));
                    }
                g_list_free(all);
                return G_SOURCE_REMOVE;
            },
            nullptr);
        std::thread([app = call.app] {
            for (int i = 0;; ++i) {
                app.emit("game:log", json(log_line(i, 80)));
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
            }
        }).detach();
        return json(nullptr);
    });
    table.add("bench_rest", [&](const json& args, CallContext&) -> CommandResult {
        print_result(json{{"resting", args.value("resting", false)}});
        return json(nullptr);
    });
    table.add("bench_screen", [&](const json& args, CallContext&) -> CommandResult {
        const double back = rest_back_at.load();
        if (back > 0)
            print_result(json{{"back_to_screen_ms", args.value("timeOrigin", 0.0) + args.value("screen", 0.0) - back}});
        return json(nullptr);
    });
    // Not SIGUSR1: the engine's threads use that one for themselves.
    g_unix_signal_add(
        SIGUSR2,
        +[](gpointer) -> gboolean {
            rest_back_at = epoch_ms();
            for (GtkWindow* w : rest_hidden) {
                // Without a window manager nobody hands the shown window the focus: it takes it itself.
                g_signal_connect(w, "map-event", G_CALLBACK(+[](GtkWidget* widget, GdkEvent*, gpointer) -> gboolean {
                                     if (GdkWindow* gdk = gtk_widget_get_window(widget))
                                         gdk_window_focus(gdk, GDK_CURRENT_TIME);
                                     return FALSE;
                                 }),
                                 nullptr);
                gtk_widget_show(GTK_WIDGET(w));
                gtk_window_deiconify(w);
                gtk_window_present(w);
            }
            return G_SOURCE_REMOVE;
        },
        nullptr);
    shell::Options o;
    o.rest_after = std::chrono::seconds(2);
    o.extra_page_script = std::string(kWardrobeProbe) + kScreenProbe + R"JS(
      (() => {
        const t = window.__TARNHOLD_INTERNALS__;
        t.listen('window:rest', (p) => { if (p && p.resting) t.invoke('bench_rest', {resting: true}); });
        const start = () => {
          if (!document.querySelector('[data-testid="skin-canvas"]')) { setTimeout(start, 200); return; }
          t.invoke('bench_game', {});
        };
        addEventListener('load', start);
      })();
    )JS";
    return shell::run(table, host_context(), o);
}

// The real front end; reports its first paint and its whole main screen; then closes (startup) or stays until
// killed (idle).
int child_app(double spawned_at, bool stay) {
    using namespace tarnhold;
    const double main_at = epoch_ms();
    CommandTable table = make_command_table();
    table.add("bench_wardrobe", [&](const json&, CallContext&) -> CommandResult {
        print_result(json{{"wardrobe", true}});
        return json(nullptr);
    });
    // Reported once both are in: the first contentful paint, and the frame that draws the whole main screen.
    json paint, screen;
    auto report = [&, stay](CallContext& call) {
        if (paint.is_null() || screen.is_null()) return;
        const double origin = paint.value("timeOrigin", 0.0);
        print_result(json{{"exec_to_main_ms", main_at - spawned_at},
                          {"exec_to_navigation_ms", origin - spawned_at},
                          {"exec_to_first_paint_ms", paint.value("paint", 0.0) + origin - spawned_at},
                          {"exec_to_screen_ms", screen.value("screen", 0.0) + origin - spawned_at},
                          {"paint_kind", paint.value("kind", "")}});
        if (!stay && call.window) (void)call.window->close();
    };
    table.add("bench_startup", [&](const json& args, CallContext& call) -> CommandResult {
        paint = args;
        report(call);
        return json(nullptr);
    });
    table.add("bench_screen", [&](const json& args, CallContext& call) -> CommandResult {
        screen = args;
        report(call);
        return json(nullptr);
    });
    shell::Options o;  // the embedded front end, as the app serves it
    o.extra_page_script =
        tarnhold::bench::paint_probe("(r) => window.__TARNHOLD_INTERNALS__.invoke('bench_startup', r)") + kScreenProbe;
    if (stay) o.extra_page_script += kWardrobeProbe;
    return shell::run(table, host_context(), o);
}

// ---- the parent ----

struct Child {
    pid_t pid = -1;
    int out = -1;
    std::string buffer;
};

Child spawn(const std::string& exe, std::vector<std::string> args) {
    Child c;
    int p[2];
    if (pipe(p) != 0) return c;
    args.push_back(std::to_string(epoch_ms()));
    c.pid = fork();
    if (c.pid == 0) {
        dup2(p[1], 1);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 2);
        close(p[0]);
        std::vector<std::string> a = {exe};
        a.insert(a.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& s : a) argv.push_back(s.data());
        argv.push_back(nullptr);
        execv(exe.c_str(), argv.data());
        _exit(127);
    }
    close(p[1]);
    c.out = p[0];
    return c;
}

// The next line of the child's output that is a JSON object (test builds also echo console messages).
json next_result(Child& c, int timeout_s) {
    const auto deadline = Clock::now() + std::chrono::seconds(timeout_s);
    for (;;) {
        for (std::size_t nl; (nl = c.buffer.find('\n')) != std::string::npos;) {
            std::string line = c.buffer.substr(0, nl);
            c.buffer.erase(0, nl + 1);
            auto j = json::parse(line, nullptr, false);
            if (!j.is_discarded() && j.is_object()) return j;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return nullptr;
        pollfd pfd{c.out, POLLIN, 0};
        if (poll(&pfd, 1, static_cast<int>(std::min<long long>(left, 500))) <= 0) continue;
        char buf[4096];
        ssize_t n = read(c.out, buf, sizeof buf);
        if (n <= 0) return nullptr;
        c.buffer.append(buf, static_cast<std::size_t>(n));
    }
}

void stop(Child& c) {
    if (c.pid > 0) {
        kill(c.pid, SIGTERM);
        // Give the UI process a moment to take its web and network processes down with it.
        for (int i = 0; i < 50 && waitpid(c.pid, nullptr, WNOHANG) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        kill(c.pid, SIGKILL);
        waitpid(c.pid, nullptr, 0);
    }
    if (c.out >= 0) close(c.out);
    c = Child{};
}

struct Contender {
    std::string name;
    std::string exe;
    std::vector<std::string> prefix;  // "--child" for tarnhold-bench builds
    bool floor = false;
};

json run_once(const Contender& who, const std::vector<std::string>& args, int timeout_s = 180) {
    std::vector<std::string> a = who.prefix;
    a.insert(a.end(), args.begin(), args.end());
    Child c = spawn(who.exe, a);
    json r = next_result(c, timeout_s);
    stop(c);
    return r;
}

struct TreePss {
    long ui = 0, net = 0, web = 0;
    // The processes' own heap pages: unlike the libraries' pages, the other WebKit processes on the machine
    // take no share of them.
    long ui_anon = 0, web_anon = 0;
    int web_pid = 0;  // 0: there is no web process now (a resting window may have ended it)
};

TreePss tree_pss(int ui_pid) {
    TreePss t;
    for (const auto& p : process_tree(ui_pid)) {
        if (p.pid == ui_pid) {
            t.ui += pss_kb(p.pid);
            t.ui_anon += rollup_kb(p.pid, "Pss_Anon:");
        } else if (is_network_process(p))
            t.net += pss_kb(p.pid);
        else if (is_web_process(p)) {
            t.web += pss_kb(p.pid);
            t.web_anon += rollup_kb(p.pid, "Pss_Anon:");
            t.web_pid = p.pid;
        }
    }
    return t;
}

// Starts an idle window, waits for its first paint (and, signed in, for the wardrobe's model: builds without
// the probe get `wardrobe_wait_s`) and a settling time, then measures memory and CPU.
json run_idle(const Contender& who, int settle_s, int cpu_s, int wardrobe_wait_s) {
    std::vector<std::string> a = who.prefix;
    a.push_back("idle");
    Child c = spawn(who.exe, a);
    json painted = next_result(c, 180);
    if (painted.is_null()) {
        stop(c);
        return nullptr;
    }
    const bool wardrobe = wardrobe_wait_s > 0 && !next_result(c, wardrobe_wait_s).is_null();
    std::this_thread::sleep_for(std::chrono::seconds(settle_s));
    const TreePss m = tree_pss(c.pid);
    const long ui = m.ui, net = m.net, web = m.web;
    const int web_pid = m.web_pid;
    auto ticks_of = [](int pid) -> long long {
        for (const auto& p : process_tree(pid))
            if (p.pid == pid) return p.ticks;
        return 0;
    };
    const long long ui0 = ticks_of(c.pid), web0 = ticks_of(web_pid);
    const auto t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(cpu_s));
    const long long ui1 = ticks_of(c.pid), web1 = ticks_of(web_pid);
    const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    const double hz = static_cast<double>(sysconf(_SC_CLK_TCK));
    stop(c);
    json r = {{"pss_mb", (ui + net + web) / 1024.0},
              {"ui_pss_mb", ui / 1024.0},
              {"network_pss_mb", net / 1024.0},
              {"web_pss_mb", web / 1024.0},
              {"web_cpu_percent", 100.0 * (web1 - web0) / hz / secs},
              {"ui_cpu_percent", 100.0 * (ui1 - ui0) / hz / secs}};
    if (wardrobe_wait_s > 0) r["wardrobe"] = wardrobe ? 1.0 : 0.0;
    return r;
}

// Points of the rest at which PSS is taken, in seconds after the page heard it: the engine looks at its memory
// every 30 s, and the game's lines keep coming all the while.
constexpr int kRestPoints[] = {5, 30, 60, 90};

// How long an idle window settles before it is measured: past the page's first preparation for Play (20 s
// after it starts), which is work of its own, not idling.
constexpr int kIdleSettleS = 25;

// A window of a build while a stand-in game runs: PSS at each of kRestPoints, and the worst of them.
json run_rest(const Contender& who) {
    std::vector<std::string> a = who.prefix;
    a.push_back("rest");
    Child c = spawn(who.exe, a);
    json r;
    const auto deadline = Clock::now() + std::chrono::seconds(180);
    while (Clock::now() < deadline && !(r = next_result(c, 180)).is_null() && !r.contains("resting")) {}
    if (r.is_null() || !r.value("resting", false)) {
        stop(c);
        return nullptr;
    }
    const auto rested = Clock::now();
    json out = json::object();
    double worst = 0, worst_web = 0;
    bool web_gone = false;
    for (int at : kRestPoints) {
        std::this_thread::sleep_until(rested + std::chrono::seconds(at));
        // The processes there are now; a web process the rest ended counts nothing.
        const TreePss m = tree_pss(c.pid);
        web_gone = web_gone || m.web_pid == 0;
        const std::string k = "+" + std::to_string(at);
        const double all = (m.ui + m.net + m.web) / 1024.0;
        out["rest_pss_mb" + k] = all;
        out["rest_ui_pss_mb" + k] = m.ui / 1024.0;
        out["rest_network_pss_mb" + k] = m.net / 1024.0;
        out["rest_web_pss_mb" + k] = m.web / 1024.0;
        out["rest_web_anon_mb" + k] = m.web_anon / 1024.0;
        out["rest_ui_anon_mb" + k] = m.ui_anon / 1024.0;
        worst = std::max(worst, all);
        worst_web = std::max(worst_web, m.web / 1024.0);
    }
    out["rest_worst_pss_mb"] = worst;
    out["rest_worst_web_pss_mb"] = worst_web;
    // The player comes back (a build without the return dies of the signal and reports nothing).
    kill(c.pid, SIGUSR2);
    json back;
    while (!(back = next_result(c, 60)).is_null() && !back.contains("back_to_screen_ms")) {}
    stop(c);
    if (!back.is_null()) {
        out["rest_back_to_screen_ms"] = back["back_to_screen_ms"];
    } else if (web_gone) {
        // The page was ended and never came back: the window would stay empty.
        out["rest_page_never_back"] = 1.0;
    }
    return out;
}

// The dev backend on 127.0.0.2 (the host maps 127.0.0.1 and localhost in the player's settings to the
// configured backend), seeded, its state in `dir`. Empty url when it is not built or does not start.
struct BenchBackend {
    pid_t pid = -1;
    std::string url;
};

BenchBackend start_backend(const fs::path& dir) {
    BenchBackend b;
#ifdef TARNHOLD_BENCH_DEVSERVER
    fs::create_directories(dir);
    int p[2];
    if (pipe(p) != 0) return b;
    b.pid = fork();
    if (b.pid == 0) {
        dup2(p[1], 1);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 2);
        close(p[0]);
        const std::string data = dir.string();
        execl(TARNHOLD_BENCH_DEVSERVER, TARNHOLD_BENCH_DEVSERVER, "--host", "127.0.0.2", "--port", "0", "--cdn",
              TARNHOLD_BENCH_CDN, "--data", data.c_str(), "--signing-key-file", TARNHOLD_BENCH_SIGNING_KEY, nullptr);
        _exit(127);
    }
    close(p[1]);
    std::string out;
    const std::string ready = "listening on ";
    pollfd pfd{p[0], POLLIN, 0};
    char buf[256];
    while (out.find('\n', out.find(ready) == std::string::npos ? out.size() : out.find(ready)) == std::string::npos &&
           poll(&pfd, 1, 15000) > 0) {
        const ssize_t n = read(p[0], buf, sizeof buf);
        if (n <= 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    close(p[0]);
    if (const auto at = out.find(ready); at != std::string::npos) {
        const auto nl = out.find('\n', at);
        if (nl != std::string::npos) b.url = out.substr(at + ready.size(), nl - at - ready.size());
    }
#else
    (void)dir;
#endif
    return b;
}

void stop_backend(BenchBackend& b) {
    if (b.pid > 0) {
        kill(b.pid, SIGTERM);
        waitpid(b.pid, nullptr, 0);
    }
    b = BenchBackend{};
}

// name -> contender -> values
using Table = std::map<std::string, std::map<std::string, Series>>;

// What a figure must reach: its median at most or at least `value`, or (of_floor) that many times the floor's.
struct Goal {
    enum Kind { none, at_most, at_least } kind = none;
    double value = 0;
    bool of_floor = false;
};

Goal at_most(double v, bool of_floor = false) { return {Goal::at_most, v, of_floor}; }
Goal at_least(double v, bool of_floor = false) { return {Goal::at_least, v, of_floor}; }

void print_figure(const std::string& title, const std::string& unit, const std::map<std::string, Series>& row,
                  const std::vector<std::string>& order, const std::string& floor, const char* fmt = "%.1f",
                  Goal goal = {}, std::string_view judged = "") {
    std::printf("  %s (%s)", title.c_str(), unit.c_str());
    if (goal.kind != Goal::none) {
        std::string g = std::string("   goal: %s ") + (goal.of_floor ? "%.2fx the floor" : fmt);
        std::printf(g.c_str(), goal.kind == Goal::at_most ? "<=" : ">=", goal.value);
    }
    std::printf("\n");
    const double base = row.count(floor) ? row.at(floor).median() : 0;
    for (const auto& name : order) {
        if (!row.count(name) || row.at(name).v.empty()) continue;
        const Series& s = row.at(name);
        std::string line = "    %-22s median " + std::string(fmt) + "  [" + fmt + " - " + fmt + "]  n=%zu";
        std::printf(line.c_str(), name.c_str(), s.median(), s.min(), s.max(), s.v.size());
        if (name != floor && base > 0) std::printf("   %.2fx the %s", s.median() / base, floor.c_str());
        // `judged`, when given: only the rows whose name holds it are held to the goal.
        if (name != floor && goal.kind != Goal::none && (!goal.of_floor || base > 0) &&
            name.find(judged) != std::string::npos) {
            const double v = goal.of_floor ? s.median() / base : s.median();
            const bool met = goal.kind == Goal::at_most ? v <= goal.value : v >= goal.value;
            std::printf("   goal %s", met ? "met" : "MISSED");
        }
        std::printf("\n");
    }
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

int usage() {
    std::cerr
        << "usage: tarnhold-bench [--rounds N] [--only startup,idle,rest,flood] [--baseline OTHER_TARNHOLD_BENCH]\n"
           "                      [--lines N]\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::string(argv[1]) == "--child") {
        const std::string mode = argc > 2 ? argv[2] : "";
        if (mode == "events" && argc == 6) return child_events(std::atoi(argv[3]), std::atoi(argv[4]));
        if (mode == "flood" && argc == 6) return child_flood(std::atoi(argv[3]), std::atoi(argv[4]));
        if (mode == "startup" && argc == 4) return child_app(std::atof(argv[3]), false);
        if (mode == "idle" && argc == 4) return child_app(std::atof(argv[3]), true);
        if (mode == "rest" && argc == 4) return child_rest(std::atof(argv[3]));
        if (mode == "signin" && argc == 5) return child_signin(argv[3]);
        return 2;
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);  // progress shows even when the output goes to a file
    int rounds = 5, lines = 100000;
    std::string only = "startup,idle,rest,flood", baseline;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (i + 1 >= argc) return usage();
        if (a == "--rounds")
            rounds = std::max(1, std::atoi(argv[++i]));
        else if (a == "--only")
            only = argv[++i];
        else if (a == "--baseline")
            baseline = fs::absolute(argv[++i]).string();
        else if (a == "--lines")
            lines = std::max(1, std::atoi(argv[++i]));
        else
            return usage();
    }
    const auto wanted = [&](const std::string& what) { return only.find(what) != std::string::npos; };

    const fs::path self = fs::read_symlink("/proc/self/exe");
    const std::string floor_exe = (self.parent_path() / "tarnhold-bench-floor").string();
    if (!fs::exists(floor_exe)) {
        std::cerr << "tarnhold-bench: " << floor_exe << " is missing (build the tarnhold-bench-floor target)\n";
        return 1;
    }
    if (!baseline.empty() && !fs::exists(baseline)) {
        std::cerr << "tarnhold-bench: no baseline at " << baseline << "\n";
        return 1;
    }
    std::vector<Contender> apps = {{"launcher", self.string(), {"--child"}, false}};
    if (!baseline.empty()) apps.push_back({"baseline", baseline, {"--child"}, false});
    const Contender floor{"bare WebKit", floor_exe, {}, true};
    std::vector<Contender> all = {floor};
    all.insert(all.end(), apps.begin(), apps.end());
    std::vector<std::string> order;
    for (const auto& c : all) order.push_back(c.name);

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
    std::printf("tarnhold-bench: %d interleaved rounds; contenders:", rounds);
    for (const auto& c : all) std::printf(" %s (%s)", c.name.c_str(), c.exe.c_str());
    std::printf("\n");

    if (wanted("startup")) {
        Table t;
        for (int r = 0; r < rounds; ++r)
            for (const auto& who : all) {
                json j = run_once(who, {"startup"});
                if (j.is_null() || !j.contains("exec_to_first_paint_ms")) {
                    std::printf("  %s: start-up run failed\n", who.name.c_str());
                    ++failures;
                    continue;
                }
                t["paint"][who.name].v.push_back(j["exec_to_first_paint_ms"]);
                t["nav"][who.name].v.push_back(j["exec_to_navigation_ms"]);
                t["paint_after_nav"][who.name].v.push_back(j["exec_to_first_paint_ms"].get<double>() -
                                                           j["exec_to_navigation_ms"].get<double>());
                // The floor's whole page is its first paint.
                const char* screen = j.contains("exec_to_screen_ms") ? "exec_to_screen_ms" : "exec_to_first_paint_ms";
                t["screen"][who.name].v.push_back(j[screen]);
                t["screen_after_nav"][who.name].v.push_back(j[screen].get<double>() -
                                                            j["exec_to_navigation_ms"].get<double>());
                if (j.value("paint_kind", "") != "first-contentful-paint")
                    std::printf("  %s: no first-contentful-paint entry, took %s\n", who.name.c_str(),
                                j.value("paint_kind", "").c_str());
            }
        std::printf("\nStart-up\n");
        print_figure("exec -> first contentful paint", "ms", t["paint"], order, floor.name);
        print_figure("exec -> navigation start", "ms", t["nav"], order, floor.name);
        print_figure("navigation start -> first contentful paint", "ms", t["paint_after_nav"], order, floor.name);
        print_figure("exec -> frame that draws the whole main screen (the floor: its first paint)", "ms", t["screen"],
                     order, floor.name, "%.1f", at_most(1.15, true));
        print_figure("navigation start -> frame that draws the whole main screen", "ms", t["screen_after_nav"], order,
                     floor.name);
    }

    if (wanted("idle") || wanted("rest")) {
        // Signed in against the dev backend, in a home of its own (start-up and flood stay signed out).
        const std::string home = tmpl + "/signed-in";
        setenv("HOME", home.c_str(), 1);
        setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
        setenv("XDG_CACHE_HOME", (home + "/cache").c_str(), 1);
        BenchBackend backend = start_backend(home + "/backend");
        bool signed_in = false;
        if (!backend.url.empty()) {
            fs::create_directories(home + "/data/tarnhold");
            std::ofstream(home + "/data/tarnhold/launcher-settings.json") << json{
                {"ram_mb", 2048},
                {"java_path", ""},
                {"backend_url", backend.url},
                {"auto_connect_server", "play.tarnhold.net:25565"},
                {"fullscreen", false},
                {"profile", "scout"}}.dump(2);
            json j = run_once(apps.front(), {"signin", backend.url}, 60);
            signed_in = j.value("signed_in", false);
            if (!signed_in) std::printf("  sign-in against %s failed: %s\n", backend.url.c_str(), j.dump().c_str());
        } else {
            std::printf("  no dev backend: the idle window stays signed out\n");
        }
        const std::string who_idles =
            signed_in ? "signed in as admin, the wardrobe showing the seeded skin" : "signed out";
        if (wanted("idle")) {
            Table t;
            for (int r = 0; r < rounds; ++r)
                for (const auto& who : all) {
                    json j = run_idle(who, kIdleSettleS, 30, signed_in && !who.floor ? 15 : 0);
                    if (j.is_null()) {
                        std::printf("  %s: idle run failed\n", who.name.c_str());
                        ++failures;
                        continue;
                    }
                    for (const auto& [k, v] : j.items()) t[k][who.name].v.push_back(v.get<double>());
                }
            std::printf("\nIdle, %s (first paint [+ the wardrobe's model] + %d s, then CPU over 30 s)\n",
                        who_idles.c_str(), kIdleSettleS);
            print_figure("PSS of UI + network + web processes", "MB", t["pss_mb"], order, floor.name);
            print_figure("of which UI process", "MB", t["ui_pss_mb"], order, floor.name);
            print_figure("of which network process", "MB", t["network_pss_mb"], order, floor.name);
            print_figure("of which web process", "MB", t["web_pss_mb"], order, floor.name);
            print_figure("web-process CPU", "% of a core", t["web_cpu_percent"], order, floor.name, "%.2f",
                         at_most(1.0));
            print_figure("UI-process CPU", "% of a core", t["ui_cpu_percent"], order, floor.name, "%.2f", at_most(1.0));
            if (signed_in)
                print_figure("share of runs whose wardrobe showed the model (a build without the probe: 0)", "share",
                             t["wardrobe"], order, floor.name, "%.2f");
        }
        if (wanted("rest")) {
            // Only builds that know the rest take part (a baseline that does not never rests and is left out).
            Table t;
            std::vector<std::string> rest_order;
            for (int r = 0; r < rounds; ++r)
                for (const auto& who : apps) {
                    json j = run_rest(who);
                    if (j.is_null()) {
                        std::printf("  %s: rest run failed (the window never rested)\n", who.name.c_str());
                        ++failures;
                        continue;
                    }
                    if (std::find(rest_order.begin(), rest_order.end(), who.name) == rest_order.end())
                        rest_order.push_back(who.name);
                    for (const auto& [k, v] : j.items()) t[k][who.name].v.push_back(v.get<double>());
                }
            std::printf("\nWhile a stand-in game runs, the window away, %s (PSS from the moment it rests)\n",
                        who_idles.c_str());
            for (int at : kRestPoints) {
                const std::string k = "+" + std::to_string(at);
                print_figure(("PSS of UI + network + web processes, " + k + " s").c_str(), "MB", t["rest_pss_mb" + k],
                             rest_order, "", "%.1f", at_most(170));
                print_figure("of which UI process", "MB", t["rest_ui_pss_mb" + k], rest_order, "");
                print_figure("of which network process", "MB", t["rest_network_pss_mb" + k], rest_order, "");
                print_figure("of which web process", "MB", t["rest_web_pss_mb" + k], rest_order, "");
                print_figure("the web process's own heap (anonymous PSS)", "MB", t["rest_web_anon_mb" + k], rest_order,
                             "");
                print_figure("the UI process's own heap (anonymous PSS)", "MB", t["rest_ui_anon_mb" + k], rest_order,
                             "");
            }
            print_figure("PSS of UI + network + web processes, the worst point of the rest", "MB",
                         t["rest_worst_pss_mb"], rest_order, "", "%.1f", at_most(170));
            print_figure("of which web process (its worst point)", "MB", t["rest_worst_web_pss_mb"], rest_order, "");
            print_figure("the player returns -> the frame that draws the whole main screen", "ms",
                         t["rest_back_to_screen_ms"], rest_order, "", "%.0f");
            for (const auto& [name, never] : t["rest_page_never_back"]) {
                std::printf("  %s: the page did not come back after the rest in %zu run(s)\n", name.c_str(),
                            never.v.size());
                failures += static_cast<int>(never.v.size());
            }
        }
        stop_backend(backend);
        setenv("HOME", tmpl.c_str(), 1);
        setenv("XDG_DATA_HOME", (tmpl + "/data").c_str(), 1);
        setenv("XDG_CACHE_HOME", (tmpl + "/cache").c_str(), 1);
    }

    if (wanted("flood")) {
        // The floor here is the trivial listener page of the same build: the transport alone.
        Table t;
        std::vector<std::string> flood_order;
        const std::vector<std::string> line_bytes = {"80", "1000"};
        for (int r = 0; r < rounds; ++r)
            for (const auto& who : apps)
                for (const auto& bytes : line_bytes) {
                    const std::string n =
                        bytes == "80" ? std::to_string(lines) : std::to_string(std::max(1, lines / 5));
                    const std::string trivial = who.name + ", trivial page", console = who.name + ", React console";
                    json a = run_once(who, {"events", n, bytes});
                    json b = run_once(who, {"flood", n, bytes});
                    for (auto& [name, j] : {std::pair{trivial, a}, std::pair{console, b}}) {
                        if (j.is_null() || !j.contains("lines_per_second") || j.value("in_order", false) != true) {
                            std::printf("  %s (%s B lines): flood run failed or out of order: %s\n", name.c_str(),
                                        bytes.c_str(), j.dump().c_str());
                            ++failures;
                            continue;
                        }
                        const std::string key = bytes + " B";
                        t["lps " + key][name].v.push_back(j["lines_per_second"]);
                        t["fps " + key][name].v.push_back(j["fps"]);
                        t["rss " + key][name].v.push_back(j["rss_growth_mb"]);
                        if (j.contains("rss_after_5s_mb")) t["rss5 " + key][name].v.push_back(j["rss_after_5s_mb"]);
                        // A baseline built before the split was measured reports none.
                        for (const char* kind : {"anon", "file"})
                            if (const std::string f = std::string("rss_growth_") + kind + "_mb"; j.contains(f))
                                t[std::string("rss ") + kind + " " + key][name].v.push_back(j[f]);
                        if (r == 0 && bytes == "80" &&
                            std::find(flood_order.begin(), flood_order.end(), name) == flood_order.end())
                            flood_order.push_back(name);
                    }
                }
        for (const auto& bytes : line_bytes) {
            const std::string key = bytes + " B";
            const std::string n = bytes == "80" ? std::to_string(lines) : std::to_string(std::max(1, lines / 5));
            std::printf("\nFlood: %s game:log lines of %s B from a command's worker thread\n", n.c_str(),
                        bytes.c_str());
            const std::string floor_name = apps.front().name + ", trivial page";
            const bool short_lines = bytes == "80";
            const char* console = "React console";
            print_figure("lines/s until the last line is shown", "lines/s", t["lps " + key], flood_order, floor_name,
                         "%.0f", at_least(short_lines ? 150000 : 40000), console);
            print_figure("frames painted during the flood", "frames/s", t["fps " + key], flood_order, floor_name,
                         "%.1f", at_least(short_lines ? 30 : 20), console);
            print_figure("web-process RSS growth, peak", "MB", t["rss " + key], flood_order, floor_name, "%.1f",
                         at_most(1.2, true), console);
            print_figure("  of which anonymous memory (the page's heaps)", "MB", t["rss anon " + key], flood_order,
                         floor_name);
            print_figure("  of which mapped files (engine code and fonts first touched)", "MB", t["rss file " + key],
                         flood_order, floor_name);
            print_figure("web-process RSS growth, 5 s after", "MB", t["rss5 " + key], flood_order, floor_name);
        }
    }

    std::error_code ec;
    fs::remove_all(tmpl, ec);
    if (xvfb > 0) {
        kill(xvfb, SIGTERM);
        waitpid(xvfb, nullptr, 0);
    }
    return failures ? 1 : 0;
}
