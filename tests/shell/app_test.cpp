// The real windows under Xvfb + openbox, driven through WebKitWebDriver: the `tarnhold` app itself, and
// the same shell with a test page and a few test commands for the bridge's finer behaviour.
#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <mutex>
#include <set>

#include "support/gui_harness.hpp"

namespace tarnhold::guitest {
namespace {

const fs::path kApp = TARNHOLD_APP_BINARY;
const fs::path kTestApp = TARNHOLD_TEST_APP_BINARY;
const fs::path kShots = fs::path(TARNHOLD_BUILD_DIR) / "test-artifacts" / "shell";

void write_file(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

// Running, and not merely a zombie its parent has not reaped yet.
bool process_alive(int pid) {
    const std::string stat = read_proc_text("/proc/" + std::to_string(pid) + "/stat");
    auto close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

// Waits for a condition checked inside the page.
bool page_until(Driver& d, const std::string& expr, std::chrono::milliseconds timeout = 15s) {
    return wait_until([&] { return d.exec("return !!(" + expr + ");") == true; }, timeout, 100ms);
}

// --- the real app ---

TEST(RealApp, ServesTheEmbeddedFrontEndAndTheHostAnswersGetSettings) {
    XSession x;
    // A settings file the host must read back (Linux game directory: $XDG_DATA_HOME/tarnhold).
    write_file(x.data_home() / "tarnhold" / "launcher-settings.json",
               R"({"ram_mb": 6144, "java_path": "", "backend_url": "https://example.test", )"
               R"("auto_connect_server": "mc.example.test:25565", "fullscreen": true, "profile": "apex"})");
    Driver d(x);
    d.start_session(kApp);

    EXPECT_EQ(d.get("/url"), "app://main/index.html");
    EXPECT_EQ(d.get("/title"), "Tarnhold Launcher");
    ASSERT_TRUE(page_until(d, "document.readyState === 'complete'"));

    // Every script and style sheet the page references came from the embedded files.
    json loaded = d.exec_async(R"(
        const urls = [...document.querySelectorAll('script[src], link[rel=stylesheet]')].map(e => e.src || e.href);
        Promise.all(urls.map(u => fetch(u).then(r => [u, r.status, r.headers.get('content-type')])))
          .then(async list => done({list, missing: (await fetch('app://main/assets/nope.js')).status,
                                    origin: location.origin, shell: !!window.__TARNHOLD__,
                                    painting: document.documentElement.dataset.painting}));
    )");
    ASSERT_FALSE(loaded["list"].empty()) << loaded.dump();
    for (const auto& entry : loaded["list"]) {
        EXPECT_TRUE(entry[0].get<std::string>().starts_with("app://main/")) << entry.dump();
        EXPECT_EQ(entry[1], 200) << entry.dump();
        const std::string type = entry[2].get<std::string>();
        EXPECT_TRUE(type.starts_with("text/javascript") || type.starts_with("text/css")) << entry.dump();
    }
    EXPECT_EQ(loaded["missing"], 404);
    EXPECT_EQ(loaded["origin"], "app://main");
    EXPECT_EQ(loaded["shell"], true);
    // The page is told how it is painted: in software on a machine without a GPU (as here, under Xvfb).
    if (!fs::exists("/dev/dri") && !std::getenv("TARNHOLD_PAINTING"))
        EXPECT_EQ(loaded["painting"], "software");
    else
        EXPECT_TRUE(loaded["painting"] == "software" || loaded["painting"] == "composited") << loaded.dump();

    json settings = d.invoke("get_settings");
    ASSERT_TRUE(settings.contains("ok")) << settings.dump();
    EXPECT_EQ(settings["ok"]["ram_mb"], 6144);
    EXPECT_EQ(settings["ok"]["profile"], "apex");
    EXPECT_EQ(settings["ok"]["backend_url"], "https://example.test");

    json bad = d.invoke("dev_login", {{"backend_url", "http://127.0.0.1:1"}});
    EXPECT_EQ(bad["type"], "string");
    EXPECT_NE(bad["error"].get<std::string>().find("backendUrl"), std::string::npos) << bad.dump();

    // Look at the whole display once the window shows the drawn page (not an empty or black rectangle);
    // on a loaded machine the first frames take a while.
    fs::create_directories(kShots);
    const fs::path shot = kShots / "real-app.png";
    std::string colours;
    wait_until(
        [&] {
            fs::remove(shot);
            x.run({"import", "-window", "root", shot.string()});
            colours =
                x.run({"convert", shot.string(), "-crop", "1180x740+210+130", "+repage", "-format", "%k", "info:"});
            return std::atoi(colours.c_str()) > 20;
        },
        30s, 500ms);
    ASSERT_TRUE(fs::exists(shot));
    EXPECT_GT(std::atoi(colours.c_str()), 20) << "distinct colours in the window: " << colours;
}

TEST(RealApp, OneFramelessCentredWindowWhoseWindowOperationsWork) {
    XSession x;
    Driver d(x);
    d.start_session(kApp);
    ASSERT_TRUE(page_until(d, "window.__TARNHOLD_INTERNALS__"));

    EXPECT_EQ(d.window_op("title"), "Tarnhold Launcher");
    EXPECT_EQ(d.window_op("innerSize"), (json{{"height", 740}, {"width", 1180}}));
    EXPECT_EQ(d.window_op("outerPosition"), (json{{"x", 210}, {"y", 130}}));  // centred on 1600x1000
    EXPECT_EQ(d.window_op("isDecorated"), false);
    EXPECT_EQ(d.window_op("isResizable"), true);
    EXPECT_EQ(d.window_op("isVisible"), true);
    EXPECT_EQ(d.window_op("isFocused"), true);
    auto g = x_window_geometry(x, "Tarnhold Launcher");
    ASSERT_TRUE(g);
    EXPECT_EQ(g->width, 1180);
    EXPECT_EQ(g->height, 740);
    EXPECT_EQ(d.get("/window/handles").size(), 1u);

    // The host command toggles through the shell (worker thread -> UI thread).
    ASSERT_EQ(d.invoke("maximize_window"), (json{{"ok", nullptr}}));
    EXPECT_TRUE(wait_until([&] { return d.window_op("isMaximized") == true; }, 30s));
    EXPECT_TRUE(wait_until([&] { return d.window_op("innerSize") == json{{"height", 1000}, {"width", 1600}}; }, 30s));
    ASSERT_EQ(d.invoke("maximize_window"), (json{{"ok", nullptr}}));
    EXPECT_TRUE(wait_until([&] { return d.window_op("isMaximized") == false; }, 30s));
    EXPECT_TRUE(wait_until([&] { return d.window_op("innerSize") == json{{"height", 740}, {"width", 1180}}; }, 30s));

    // The page's own window operations.
    d.window_op("maximize");
    EXPECT_TRUE(wait_until([&] { return d.window_op("isMaximized") == true; }, 30s));
    d.window_op("unmaximize");
    EXPECT_TRUE(wait_until([&] { return d.window_op("isMaximized") == false; }, 30s));
    d.window_op("minimize");
    EXPECT_TRUE(wait_until([&] { return d.window_op("isMinimized") == true; }, 30s));
    d.window_op("setFocus");
    EXPECT_TRUE(wait_until([&] { return d.window_op("isMinimized") == false; }, 30s));

    d.exec_async("window.__TARNHOLD_INTERNALS__.window.setTitle('Другой заголовок').then(done);");
    EXPECT_EQ(d.window_op("title"), "Другой заголовок");
    EXPECT_TRUE(x_window_geometry(x, "Другой заголовок").has_value());
}

TEST(RealApp, LocalStorageSurvivesARestartInTheShellsOwnFolderAndStartCreatesNoGameDir) {
    XSession x;
    Driver d(x);
    d.start_session(kApp);
    EXPECT_EQ(
        d.exec("const old = localStorage.getItem('token'); localStorage.setItem('token', 'tok-123'); return old;"),
        nullptr);
    d.end_session();
    d.start_session(kApp);
    EXPECT_EQ(d.exec("return localStorage.getItem('token');"), "tok-123");
    d.end_session();

    EXPECT_TRUE(fs::is_directory(x.data_home() / "com.tarnhold.launcher" / "localstorage"));
    EXPECT_FALSE(fs::exists(x.data_home() / "tarnhold")) << "the game directory is created only by commands";
    EXPECT_FALSE(fs::exists(x.home() / ".local" / "share" / "com.tarnhold.launcher"));
}

// A tiny foreign web server that records every request it gets.
struct ForeignServer {
    httplib::Server server;
    std::thread thread;
    int port = 0;
    std::mutex m;
    std::vector<std::string> hits;

    ForeignServer() {
        server.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
            {
                std::lock_guard lk(m);
                hits.push_back(req.path);
            }
            res.set_content("<script>parent.postMessage({foreign: typeof window.__TARNHOLD_INTERNALS__}, '*')</script>",
                            "text/html");
        });
        port = server.bind_to_any_port("127.0.0.1");
        thread = std::thread([this] { server.listen_after_bind(); });
    }
    ~ForeignServer() {
        server.stop();
        thread.join();
    }
    std::vector<std::string> seen() {
        std::lock_guard lk(m);
        return hits;
    }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }
};

TEST(RealApp, ForeignOriginsCannotReachTheBridgeAndTheWindowStaysOnTheApp) {
    ForeignServer foreign;
    XSession x;
    Driver d(x);
    d.start_session(kApp);
    ASSERT_TRUE(page_until(d, "document.readyState === 'complete'"));

    // The page world itself never sees the native handler: it lives in the bridge's own world.
    EXPECT_EQ(d.exec("return typeof (window.webkit && window.webkit.messageHandlers && "
                     "window.webkit.messageHandlers.tarnhold);"),
              "undefined");

    // A frame with a foreign (opaque) origin: no bridge of its own, no way into the app's. The page's policy
    // lets no script of the frame's own run, so the probe runs there through the driver.
    d.exec(
        "const f = document.createElement('iframe'); f.sandbox = 'allow-scripts'; f.srcdoc = '<p>frame</p>';"
        "document.body.appendChild(f); return 1;");
    json probe;
    ASSERT_TRUE(wait_until(
        [&] {
            d.switch_to_frame(0);
            probe = d.exec(R"(
                const r = {own: typeof window.__TARNHOLD_INTERNALS__, handler: typeof window.webkit,
                           ready: document.readyState};
                try { r.parent = typeof parent.__TARNHOLD_INTERNALS__; } catch (e) { r.parent = 'blocked'; }
                try { parent.document.dispatchEvent(new CustomEvent('tarnhold-bridge-request',
                        {detail: JSON.stringify({id: 1, kind: 'invoke', name: 'open_game_dir', args: {}})}));
                      r.dispatch = 'sent'; } catch (e) { r.dispatch = 'blocked'; }
                return r;
            )");
            d.switch_to_parent();
            return probe["ready"] == "complete";
        },
        15s, 200ms))
        << probe.dump();
    probe.erase("ready");
    EXPECT_EQ(probe,
              (json{{"own", "undefined"}, {"handler", "undefined"}, {"parent", "blocked"}, {"dispatch", "blocked"}}));

    // Foreign frames, navigations and new windows never even reach the foreign server.
    d.exec("const f = document.createElement('iframe'); f.src = arguments[0]; document.body.appendChild(f); return 1;",
           json::array({foreign.url("/framed")}));
    d.exec("setTimeout(() => { location.href = arguments[0]; }, 10); return 1;", json::array({foreign.url("/away")}));
    json opened = d.exec(
        "const w = window.open(arguments[0]); const a = document.createElement('a'); a.href = arguments[1];"
        "a.target = '_blank'; a.textContent = 'x'; document.body.appendChild(a); a.click(); return w === null;",
        json::array({foreign.url("/popup"), foreign.url("/blank-target")}));
    EXPECT_EQ(opened, true);
    std::this_thread::sleep_for(2s);
    EXPECT_EQ(foreign.seen(), std::vector<std::string>{});
    EXPECT_EQ(d.get("/url"), "app://main/index.html");
    EXPECT_EQ(d.get("/window/handles").size(), 1u);
    // And the app's own page still talks to the host.
    EXPECT_TRUE(d.invoke("get_settings").contains("ok"));
}

// A script that gets into the page later (a tampered dependency's markup, an engine bug) never runs:
// the page's policy names only the entry's own inline script, by hash.
TEST(RealApp, AnInjectedInlineScriptDoesNotRun) {
    XSession x;
    Driver d(x);
    d.start_session(kApp);
    ASSERT_TRUE(page_until(d, "document.readyState === 'complete'"));

    json r = d.exec_async(R"(
        const r = {violations: []};
        document.addEventListener('securitypolicyviolation', e => r.violations.push(e.violatedDirective));
        const s = document.createElement('script');
        s.textContent = 'window.__injected = 1;';
        document.body.appendChild(s);
        const holder = document.createElement('div');
        holder.innerHTML = '<img src="data:," onerror="window.__handler = 1">';
        document.body.appendChild(holder);
        try { r.eval = String(eval('1 + 1')); } catch (e) { r.eval = e.name; }
        try { r.fn = String(new Function('return 3')()); } catch (e) { r.fn = e.name; }
        // Every reply of the app scheme carries the policy, and the boot script's hash is in it.
        (async () => {
          const urls = ['app://main/index.html', ...[...document.querySelectorAll('script[src], link[href]')]
                          .map(e => e.src || e.href).filter(u => u.startsWith('app:'))];
          r.policies = await Promise.all(urls.map(u => fetch(u).then(x => x.headers.get('content-security-policy'))));
          const boot = [...document.querySelectorAll('script:not([src])')].map(e => e.textContent)[0];
          const digest = await crypto.subtle.digest('SHA-256', new TextEncoder().encode(boot));
          r.bootHash = 'sha256-' + btoa(String.fromCharCode(...new Uint8Array(digest)));
          setTimeout(() => { r.injected = window.__injected; r.handler = window.__handler; done(r); }, 300);
        })();
    )");
    EXPECT_FALSE(r.contains("injected") && r["injected"] == 1) << r.dump();
    EXPECT_FALSE(r.contains("handler") && r["handler"] == 1) << r.dump();
    EXPECT_EQ(r["eval"], "EvalError") << r.dump();
    EXPECT_EQ(r["fn"], "EvalError") << r.dump();
    EXPECT_FALSE(r["violations"].empty()) << r.dump();
    ASSERT_GE(r["policies"].size(), 2u) << r.dump();
    for (const auto& p : r["policies"]) {
        ASSERT_TRUE(p.is_string()) << r.dump();
        EXPECT_NE(p.get<std::string>().find("'" + r["bootHash"].get<std::string>() + "'"), std::string::npos)
            << r.dump();
        EXPECT_NE(p.get<std::string>().find("object-src 'none'"), std::string::npos);
    }
    // The app itself still runs and reaches the host.
    EXPECT_TRUE(page_until(d, "document.querySelector('#root header') && window.__TARNHOLD__"));
    EXPECT_TRUE(d.invoke("get_settings").contains("ok"));
}

// --- the bridge, with a test page and test commands ---

class Bridge : public ::testing::Test {
protected:
    void SetUp() override {
        d.start_session(kTestApp);
        ASSERT_TRUE(page_until(d, "window.pageReady"));
    }
    XSession x;
    Driver d{x};
};

TEST_F(Bridge, EventsReachEveryListenerInEmissionOrderNoneLost) {
    constexpr int kCount = 20000;
    ASSERT_EQ(d.invoke("emit_events", {{"count", kCount}, {"tag", "a"}}), (json{{"ok", kCount}}));
    ASSERT_TRUE(page_until(d, "window.received.combined.length >= " + std::to_string(kCount), 30s));
    json r = d.exec(R"(
        const rc = window.received;
        const bad = [];
        rc.combined.forEach((v, i) => { if (v !== 'a:' + i) bad.push([i, v]); });
        const seqOk = l => l.length === rc.combined.length / 2 && l.every((p, i) => p.tag === 'a' && p.n === 2 * i);
        return {combined: rc.combined.length, bad: bad.slice(0, 5), first: seqOk(rc.first), second: seqOk(rc.second)};
    )");
    EXPECT_EQ(r["combined"], kCount);
    EXPECT_EQ(r["bad"], json::array());
    EXPECT_EQ(r["first"], true);
    EXPECT_EQ(r["second"], true);

    // Two commands emitting at once: each one's events keep their own order.
    d.exec("window.received.combined = []; return 1;");
    json both = d.exec_async(R"(
        const t = window.__TARNHOLD_INTERNALS__;
        Promise.all([t.invoke('emit_events', {count: 5000, tag: 'p'}), t.invoke('emit_events', {count: 5000, tag: 'q'})])
          .then(done, e => done({error: e}));
    )");
    ASSERT_EQ(both, json::array({5000, 5000}));
    ASSERT_TRUE(page_until(d, "window.received.combined.length >= 10000", 30s));
    json per = d.exec(R"(
        const next = {p: 0, q: 0}; let ok = true;
        for (const v of window.received.combined) { const [tag, n] = v.split(':'); ok = ok && +n === next[tag]; next[tag]++; }
        return {ok, next};
    )");
    EXPECT_EQ(per["ok"], true) << per.dump();
    EXPECT_EQ(per["next"], (json{{"p", 5000}, {"q", 5000}}));
}

TEST_F(Bridge, EventTextsArriveAsTheyWereSentAndAStrayByteAsAReplacementCharacter) {
    ASSERT_EQ(d.invoke("emit_texts"), (json{{"ok", 2}}));
    ASSERT_TRUE(page_until(d, "window.received.combined.length >= 2", 30s));
    EXPECT_EQ(d.exec("return window.received.combined;"),
              json::array({"Загрузка \"модов\" </script> \\ \u2028 \u2029 ${x} `y` \n конец", "bad \uFFFD byte"}));
}

TEST_F(Bridge, EventsAndOtherCommandsFlowWhileACommandIsPending) {
    // `hold` only returns once the page, reacting to its event, has called `release`.
    json r = d.invoke("hold");
    EXPECT_EQ(r, (json{{"ok", "released"}}));
    EXPECT_EQ(d.exec("return window.received.held;"), 1);
}

TEST_F(Bridge, RejectionsArePlainTextsAndResultsComeBackUnchanged) {
    struct Case {
        std::string command;
        json args;
        std::string error;
    } cases[] = {
        {"no_such_command", json::object(), "command no_such_command not found"},
        {"GET_SETTINGS", json::object(), "command GET_SETTINGS not found"},
        {"fail", {{"text", "Ошибка: нет доступа к папке «tarnhold»"}}, "Ошибка: нет доступа к папке «tarnhold»"},
        {"fail", json::object(), "invalid args `text` for command `fail`: missing required key text"},
        {"throw", json::object(), "handler blew up"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        json r = d.invoke(c.command, c.args);
        EXPECT_EQ(r, (json{{"error", c.error}, {"type", "string"}}));
    }
    // A record without a required field names it; the handler never runs.
    json missing = d.invoke("save_settings", {{"settings", {{"java_path", ""}}}});
    EXPECT_NE(missing["error"].get<std::string>().find("ram_mb"), std::string::npos) << missing.dump();

    json echo = {{"text", "Привет \u2028 \"q\" </script>"}, {"n", 1.5}, {"list", {1, nullptr, true}}};
    EXPECT_EQ(d.invoke("echo", echo), (json{{"ok", echo}}));
    EXPECT_EQ(d.invoke("release"), (json{{"ok", nullptr}}));  // "nothing" resolves as null

    // Arguments that are not an object are refused before any handler runs.
    json notobj = d.exec_async(
        "window.__TARNHOLD_INTERNALS__.invoke('echo', 5).then(v => done({ok: v}), e => done({error: e}));");
    EXPECT_EQ(notobj, (json{{"error", "arguments of echo must be a JSON object"}}));
}

TEST_F(Bridge, StartDraggingReallyMovesTheWindow) {
    json before = d.window_op("outerPosition");
    const int x0 = before["x"], y0 = before["y"];
    // Press on the page's drag bar, move with the button held, release.
    x.run({"xdotool", "mousemove", std::to_string(x0 + 300), std::to_string(y0 + 20), "mousedown", "1"});
    std::this_thread::sleep_for(500ms);
    for (int step = 1; step <= 10; ++step) {
        x.run({"xdotool", "mousemove", std::to_string(x0 + 300 + 15 * step), std::to_string(y0 + 20 + 8 * step)});
        std::this_thread::sleep_for(30ms);
    }
    x.run({"xdotool", "mouseup", "1"});
    ASSERT_TRUE(wait_until([&] { return d.window_op("outerPosition")["x"] != x0; }, 30s));
    json after = d.window_op("outerPosition");
    EXPECT_NEAR(after["x"].get<int>() - x0, 150, 20) << after.dump();
    EXPECT_NEAR(after["y"].get<int>() - y0, 80, 20) << after.dump();

    // A click on the bar (pressed and released before the request arrives) leaves the window alone.
    x.run({"xdotool", "mousemove", std::to_string(after["x"].get<int>() + 300),
           std::to_string(after["y"].get<int>() + 20), "click", "1", "mousemove_relative", "--", "100", "100"});
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(d.window_op("outerPosition"), after);
}

// No native frame, so the view's outer pixels resize the window; never below the minimum size.
TEST_F(Bridge, TheFramelessWindowResizesFromItsEdgesDownToTheMinimum) {
    auto drag_corner = [&](int dx, int dy) {
        json pos = d.window_op("outerPosition"), size = d.window_op("innerSize");
        const int cx = pos["x"].get<int>() + size["width"].get<int>() - 2;
        const int cy = pos["y"].get<int>() + size["height"].get<int>() - 2;
        x.run({"xdotool", "mousemove", std::to_string(cx), std::to_string(cy), "mousedown", "1"});
        std::this_thread::sleep_for(300ms);
        for (int step = 1; step <= 10; ++step) {
            x.run({"xdotool", "mousemove", std::to_string(cx + dx * step / 10), std::to_string(cy + dy * step / 10)});
            std::this_thread::sleep_for(30ms);
        }
        x.run({"xdotool", "mouseup", "1"});
    };
    drag_corner(-300, -200);
    EXPECT_TRUE(wait_until(
        [&] {
            return d.window_op("innerSize") == json{{"height", 660}, {"width", 1040}};
        },
        30s))
        << d.window_op("innerSize").dump();
    drag_corner(100, 60);
    EXPECT_TRUE(wait_until(
        [&] {
            return d.window_op("innerSize") == json{{"height", 720}, {"width", 1140}};
        },
        30s))
        << d.window_op("innerSize").dump();
}

TEST_F(Bridge, ClosingTheWindowEndsTheProcessEvenWithACommandRunning) {
    const int pid = d.invoke("pid")["ok"].get<int>();
    ASSERT_GT(pid, 0);
    // A command still waiting when the window goes must not keep the process alive.
    d.exec("window.autoRelease = false; window.__TARNHOLD_INTERNALS__.invoke('hold', {}); return 1;");
    ASSERT_TRUE(page_until(d, "window.received.held === 1"));
    d.exec("setTimeout(() => window.__TARNHOLD_INTERNALS__.invoke('close_window', {}), 50); return 1;");
    EXPECT_TRUE(wait_until([&] { return !process_alive(pid); }, 30s)) << "the app is still running";
}

}  // namespace
}  // namespace tarnhold::guitest
