// The real launcher in its own window under Xvfb + openbox, against the dev backend and the offline launch
// fixtures, driven through WebKitWebDriver and real X pointer clicks. Screenshots of every state land in
// the build's test-artifacts/app folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <set>

#include "gui_harness.hpp"

namespace tarnhold::guitest {
namespace {

const fs::path kApp = TARNHOLD_APP_BINARY;
const fs::path kDevserver = TARNHOLD_DEVSERVER_BINARY;
const fs::path kFixtures = TARNHOLD_FIXTURES_DIR;
const fs::path kSigningKeyFile = TARNHOLD_SIGNING_KEY_FILE;
const fs::path kShots = TARNHOLD_ARTIFACTS_DIR;

const std::string kPlay = "footer > button:last-child";
const std::string kWindowTitle = "Tarnhold Launcher";

std::string read_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_text(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

// The dev backend on a free port, its request log in a file; stopped (with its group) when destroyed.
class Backend {
public:
    explicit Backend(const fs::path& root) : log_(root / "devserver.log") {
        fs::create_directories(root / "backend-data");
        child_ = Child({kDevserver.string(), "--port", "0", "--cdn", (kFixtures / "cdn").string(), "--data",
                        (root / "backend-data").string(), "--signing-key-file", kSigningKeyFile.string()},
                       {"PATH=/usr/bin:/bin"}, log_);
        const std::string ready = "tarnhold-devserver listening on ";
        wait_until([&] {
            auto text = read_text(log_);
            auto at = text.find(ready);
            auto nl = at == std::string::npos ? at : text.find('\n', at);
            if (nl == std::string::npos) return !child_.running();
            url_ = text.substr(at + ready.size(), nl - at - ready.size());
            return true;
        }, 30s, 50ms);
        if (url_.empty()) throw std::runtime_error("the dev backend did not start:\n" + read_text(log_));
    }

    const std::string& url() const { return url_; }
    // "METHOD TARGET STATUS" lines so far.
    std::vector<std::string> requests() const {
        std::vector<std::string> out;
        std::istringstream in(read_text(log_));
        for (std::string line; std::getline(in, line);)
            if (line.starts_with("GET ") || line.starts_with("POST ") || line.starts_with("PUT ") ||
                line.starts_with("DELETE "))
                out.push_back(line);
        return out;
    }
    size_t count(const std::string& prefix) const {
        size_t n = 0;
        for (const auto& r : requests()) n += r.starts_with(prefix);
        return n;
    }

    json login(const std::string& name, const std::string& password) const {
        httplib::Client c(url_);
        c.set_read_timeout(30, 0);
        auto r = c.Post("/api/auth/login", json{{"login", name}, {"password", password}}.dump(), "application/json");
        if (!r || r->status != 200) throw std::runtime_error("login of " + name + " failed");
        return json::parse(r->body);
    }

private:
    fs::path log_;
    Child child_;
    std::string url_;
};

// The fixtures' launcher configuration with every address of the backend they were built for moved to `url`.
std::string config_for(const std::string& url) {
    std::string text = read_text(kFixtures / "launcher.json");
    const std::string built_for = json::parse(text).at("backend_url").get<std::string>();
    for (size_t pos = 0; (pos = text.find(built_for, pos)) != std::string::npos; pos += url.size())
        text.replace(pos, built_for.size(), url);
    return text;
}

class RealLauncher : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!fs::exists(kFixtures / "launcher.json")) GTEST_FAIL() << "no fixtures in " << kFixtures;
        fs::create_directories(kShots);
    }

    // Starts the display, the backend and the launcher; `env` goes to everything started on the display.
    void start(const std::vector<std::pair<std::string, std::string>>& env = {}) {
        std::vector<std::pair<std::string, std::optional<std::string>>> saved;
        for (const auto& [k, v] : env) {
            const char* old = std::getenv(k.c_str());
            saved.emplace_back(k, old ? std::optional<std::string>(old) : std::nullopt);
            // The display's tools, the driver and the app copy this process's environment as they start.
            setenv(k.c_str(), v.c_str(), 1);
        }
        x_ = std::make_unique<XSession>();
        backend_ = std::make_unique<Backend>(x_->root());
        config_file_ = x_->root() / "launcher-config.json";
        write_text(config_file_, config_for(backend_->url()));
        // The player's settings name the backend by its loopback address, which the host maps to the
        // configured backend: the page must end up talking to the dev backend anyway.
        write_text(game_dir() / "launcher-settings.json",
                   json{{"ram_mb", 2048}, {"java_path", ""}, {"backend_url", backend_->url()},
                        {"auto_connect_server", "play.tarnhold.net:25565"}, {"fullscreen", false}, {"profile", "scout"}}
                       .dump(2));
        driver_ = std::make_unique<Driver>(*x_);
        driver_->start_session(kApp, {"--automation", "--config", config_file_.string()});
        for (const auto& [k, v] : saved) v ? setenv(k.c_str(), v->c_str(), 1) : unsetenv(k.c_str());
        ASSERT_TRUE(page_until("document.querySelector('footer') && document.readyState === 'complete'", 30s));
    }

    void TearDown() override {
        driver_.reset();  // the app and the driver first, then the backend, then the display
        backend_.reset();
        x_.reset();
        std::error_code ec;
        if (!tools_.empty()) fs::remove_all(tools_, ec);
    }

    // A `curl`, first on the search path, that holds the Forge installer's download for a few seconds: the
    // download phase then stays on one step long enough to be seen on screen.
    std::string slow_curl_path() {
        tools_ = make_temp_dir("app-tools");
        write_text(tools_ / "curl",
                   "#!/bin/sh\ncase \"$*\" in *forge-1.20.1-47.3.0-installer.jar*) sleep 8 ;; esac\n"
                   "exec /usr/bin/curl \"$@\"\n");
        fs::permissions(tools_ / "curl", fs::perms::owner_all);
        const char* path = std::getenv("PATH");
        return tools_.string() + ":" + (path ? path : "/usr/bin:/bin");
    }

    fs::path game_dir() const { return x_->data_home() / "tarnhold"; }
    Driver& d() { return *driver_; }

    bool page_until(const std::string& expr, std::chrono::milliseconds timeout = 15s) {
        return wait_until([&] { return d().exec("return !!(" + expr + ");") == true; }, timeout, 100ms);
    }
    std::string text_of(const std::string& selector) {
        json t = d().exec("const e = document.querySelector(arguments[0]); return e ? e.textContent.trim() : null;",
                          json::array({selector}));
        return t.is_string() ? t.get<std::string>() : "(missing)";
    }
    bool text_becomes(const std::string& selector, const std::string& text, std::chrono::milliseconds timeout = 15s) {
        return wait_until([&] { return text_of(selector) == text; }, timeout, 100ms);
    }

    // Records every host event and every progress figure the screen draws, from now on.
    void record() {
        d().exec(R"(
            const rec = window.__rec = {events: [], widths: [], percents: [], labels: [], consoleLines: []};
            const t = window.__TARNHOLD_INTERNALS__;
            for (const name of ['game:progress', 'game:log', 'game:status'])
              t.listen(name, p => rec.events.push([name, p]));
            const push = (list, v) => { if (v != null && list[list.length - 1] !== v) list.push(v); };
            const look = () => {
              const fill = document.querySelector('[data-testid=progress-fill]');
              push(rec.widths, fill && fill.style.width);
              const pct = document.querySelector('[data-testid=progress-percent]');
              push(rec.percents, pct && pct.textContent);
              const play = document.querySelector('footer > button:last-child');
              push(rec.labels, play && play.textContent.trim());
              const body = document.querySelector('[data-testid=console-body]');
              if (body) push(rec.consoleLines, body.children.length);
            };
            new MutationObserver(look).observe(document.body,
              {subtree: true, childList: true, characterData: true, attributes: true, attributeFilter: ['style']});
            look();
            return 1;
        )");
    }
    json recorded() { return d().exec("return window.__rec;"); }

    // The window's place on the display, as the page's own window calls report it.
    Geometry window_geometry() {
        json pos = d().window_op("outerPosition"), size = d().window_op("innerSize");
        return {pos["x"].get<int>(), pos["y"].get<int>(), size["width"].get<int>(), size["height"].get<int>()};
    }

    // A real pointer click in the middle of the element, then the pointer moves off the window's controls.
    void click(const std::string& selector) {
        json r = d().exec(
            "const e = document.querySelector(arguments[0]); if (!e) return null;"
            "const b = e.getBoundingClientRect(); return {x: Math.round(b.x + b.width / 2), y: Math.round(b.y + b.height / 2)};",
            json::array({selector}));
        ASSERT_TRUE(r.is_object()) << "nothing matches " << selector;
        Geometry g = window_geometry();
        x_->run({"xdotool", "mousemove", std::to_string(g.x + r["x"].get<int>()), std::to_string(g.y + r["y"].get<int>()),
                 "click", "1"});
        x_->run({"xdotool", "mousemove", "1599", "999"});
    }

    // The window as drawn on the display, saved as NAME.png. The X window can lag seconds behind the page
    // while the launch keeps the machine busy, so the page first draws a 2x2 marker of a fresh colour in
    // its bottom-right corner: page updates reach the screen in order, so a frame showing the marker also
    // shows everything the page held before it.
    fs::path screenshot(const std::string& name) {
        const fs::path full = x_->root() / "screen.png", out = kShots / (name + ".png");
        const int tone = 40 + 8 * (shots_++ % 25);
        d().exec("let m = document.getElementById('test-frame-marker');"
                 "if (!m) { m = document.createElement('div'); m.id = 'test-frame-marker';"
                 "  m.style.cssText = 'position:fixed;right:0;bottom:0;width:2px;height:2px;z-index:2147483647;pointer-events:none';"
                 "  document.body.appendChild(m); }"
                 "m.style.background = `rgb(255,${arguments[0]},255)`; return 1;",
                 json::array({tone}));
        const std::string want = "255," + std::to_string(tone) + ",255";
        std::string pixel;
        bool drawn = wait_until([&] {
            Geometry g = window_geometry();
            fs::remove(full);
            fs::remove(out);
            x_->run({"import", "-window", "root", full.string()});
            x_->run({"convert", full.string(), "-crop",
                     std::to_string(g.width) + "x" + std::to_string(g.height) + "+" + std::to_string(g.x) + "+" +
                         std::to_string(g.y),
                     "+repage", out.string()});
            pixel = x_->run({"convert", out.string(), "-format",
                             "%[fx:int(255*p{" + std::to_string(g.width - 1) + "," + std::to_string(g.height - 1) +
                                 "}.r)],%[fx:int(255*p{" + std::to_string(g.width - 1) + "," +
                                 std::to_string(g.height - 1) + "}.g)],%[fx:int(255*p{" + std::to_string(g.width - 1) +
                                 "," + std::to_string(g.height - 1) + "}.b)]",
                             "info:"});
            if (pixel != want) return false;
            // Scrolled content is painted in tiles that can follow a frame later: wait for two alike frames.
            const fs::path previous = x_->root() / "previous.png";
            std::string differing;
            if (fs::exists(previous))
                differing = x_->run({"compare", "-metric", "AE", "-fuzz", "8%", out.string(), previous.string(), "null:"});
            fs::copy_file(out, previous, fs::copy_options::overwrite_existing);
            return !differing.empty() && std::atof(differing.c_str()) < 0.001 * g.width * g.height;
        }, 30s, 300ms);
        fs::remove(x_->root() / "previous.png");
        EXPECT_TRUE(drawn) << out << ": the window never showed the page's latest state (corner " << pixel << ")";
        return out;
    }

    // Distinct colours inside an element's box in a screenshot of the window.
    int colours_in(const fs::path& shot, const std::string& selector) {
        json b = d().exec(
            "const b = document.querySelector(arguments[0]).getBoundingClientRect();"
            "return [Math.round(b.x), Math.round(b.y), Math.round(b.width), Math.round(b.height)];",
            json::array({selector}));
        std::string geometry = std::to_string(b[2].get<int>()) + "x" + std::to_string(b[3].get<int>()) + "+" +
                               std::to_string(b[0].get<int>()) + "+" + std::to_string(b[1].get<int>());
        return std::atoi(x_->run({"convert", shot.string(), "-crop", geometry, "+repage", "-format", "%k", "info:"}).c_str());
    }

    // Waits until the page has drawn the backend's server info and the bundled fonts.
    void expect_server_info() {
        EXPECT_TRUE(text_becomes("[data-testid=motd]", "Добро пожаловать в Tarnhold! Локальный сервер разработки.", 30s))
            << text_of("[data-testid=motd]");
        EXPECT_EQ(text_of("[data-testid=server-name]"), "Tarnhold");
        EXPECT_EQ(text_of("[data-testid=server-status]"), "ONLINE");
        EXPECT_EQ(text_of("[data-testid=online]"), "3 / 100");
        EXPECT_TRUE(page_until("document.fonts.status === 'loaded' && document.fonts.check('800 16px Outfit')"));
    }

    fs::path tools_;
    int shots_ = 0;
    std::unique_ptr<XSession> x_;
    std::unique_ptr<Backend> backend_;
    std::unique_ptr<Driver> driver_;
    fs::path config_file_;
};

TEST_F(RealLauncher, GuestSeesTheBackendsServerInfoAndPlayStartsNothing) {
    start();
    expect_server_info();
    // The loopback address in the settings file became the configured backend, which the page now polls.
    EXPECT_EQ(d().invoke("get_settings")["ok"]["backend_url"], backend_->url());
    EXPECT_GE(backend_->count("GET /api/server/info 200"), 1u);
    // The backend's game server address was saved through the host, the backend address kept.
    EXPECT_TRUE(wait_until([&] {
        json saved = json::parse(read_text(game_dir() / "launcher-settings.json"), nullptr, false);
        return saved.is_object() && saved["auto_connect_server"] == "127.0.0.1:25565" &&
               saved["backend_url"] == backend_->url() && saved["profile"] == "scout";
    }, 10s)) << read_text(game_dir() / "launcher-settings.json");
    EXPECT_TRUE(page_until("[...document.querySelectorAll('footer button')].some(b => b.title.startsWith('Сборка Scout') && b.getAttribute('aria-pressed') === 'true')"))
        << "the stored profile is selected";
    EXPECT_NE(text_of("body").find("Гостевой режим"), std::string::npos);

    const fs::path shot = screenshot("guest-1180x740");
    // Both logos are drawn (a filter WebKitGTK fails to paint once left them blank).
    EXPECT_GT(colours_in(shot, "header img[alt='Tarnhold Logo']"), 30);
    EXPECT_GT(colours_in(shot, "img[src='/logo.png']"), 30);

    record();
    const size_t verify_before = backend_->count("POST /api/launcher/verify-launch");
    click(kPlay);
    std::this_thread::sleep_for(2s);
    json rec = recorded();
    EXPECT_EQ(rec["events"], json::array()) << "a guest's Play reached the host";
    EXPECT_EQ(rec["labels"], json::array({"ИГРАТЬ"}));
    EXPECT_EQ(d().exec("return !!document.querySelector('[data-testid=progress]');"), false);
    EXPECT_EQ(backend_->count("POST /api/launcher/verify-launch"), verify_before);
    // Saving the backend's game server address may create the game directory's folders, but nothing in them.
    std::vector<std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(game_dir()))
        if (!e.is_directory()) files.push_back(fs::relative(e.path(), game_dir()).string());
    EXPECT_EQ(files, std::vector<std::string>{"launcher-settings.json"});
    screenshot("guest-after-play");
}

TEST_F(RealLauncher, ASignedInPlayersPlayRunsAWholeLaunchToTheGame) {
    start({{"TARNHOLD_FAKE_GAME_SECONDS", "15"}, {"PATH", slow_curl_path()}});
    // Signed in the way the front end keeps a session: token and user record in local storage.
    json session = backend_->login("Steve", "steve-dev-pass");
    d().exec("localStorage.setItem('token', arguments[0]); localStorage.setItem('user', JSON.stringify(arguments[1]));"
             "setTimeout(() => location.reload(), 0); return 1;",
             json::array({session["token"], session["user"]}));
    ASSERT_TRUE(page_until("document.readyState === 'complete' && document.body.textContent.includes('Вайтлист активен')", 30s));
    expect_server_info();
    EXPECT_NE(text_of("body").find("Steve"), std::string::npos);
    EXPECT_EQ(text_of(kPlay), "ИГРАТЬ");
    screenshot("signed-in-1180x740");

    record();
    click(kPlay);
    ASSERT_TRUE(page_until("document.querySelector('[data-testid=progress]')", 5s));
    EXPECT_TRUE(text_becomes(kPlay, "ЗАГРУЗКА...", 5s)) << text_of(kPlay);
    EXPECT_TRUE(text_becomes("[data-testid=progress-step]", "Загрузка Forge установщика...", 60s))
        << text_of("[data-testid=progress-step]");
    EXPECT_EQ(text_of("[data-testid=progress-file]"), "forge-installer.jar");
    screenshot("launch-downloading");
    EXPECT_EQ(text_of(kPlay), "ЗАГРУЗКА...") << "the screenshot is of the download phase";

    // The console shows the launch and the game's output while the game runs.
    const std::string body = "[data-testid=console-body]";
    click("button[title='Консоль игры и лог запуска']");
    ASSERT_TRUE(page_until("document.querySelector('" + body + "')", 5s));
    ASSERT_TRUE(page_until("document.querySelector('" + body + "').textContent.includes('[Tarnhold stand-in game] staying up')", 120s))
        << text_of(body) << "\nbackend: " << json(backend_->requests()).dump();
    EXPECT_EQ(text_of(kPlay), "В ИГРЕ");
    json lines = d().exec("return [...document.querySelector('" + body + "').children].map(e => [e.textContent, e.className]);");
    auto line_class = [&](const std::string& needle) -> std::string {
        for (const auto& l : lines)
            if (l[0].get<std::string>().find(needle) != std::string::npos) return l[1];
        return "(no line with " + needle + ")";
    };
    const std::string grey = "text-stone-300", red = "text-red-400";
    EXPECT_NE(line_class("[Tarnhold stand-in game] player: Steve, uuid: ").find(grey), std::string::npos) << lines.dump(1);
    EXPECT_NE(line_class("[ERR] [Tarnhold stand-in game] this is a stand-in game").find(red), std::string::npos);
    EXPECT_NE(line_class("authlib-injector loaded: yes").find(grey), std::string::npos);
    EXPECT_NE(line_class("memory: -Xmx2048M").find(grey), std::string::npos) << "the stored memory setting reached the game";
    EXPECT_NE(line_class("> Запуск Minecraft Forge 1.20.1 с ").find(grey), std::string::npos);
    const std::string at_end = "(() => { const b = document.querySelector('" + body +
                               "'); return b.scrollHeight - b.clientHeight - b.scrollTop <= 2; })()";
    EXPECT_TRUE(page_until(at_end, 5s)) << "the console follows the newest line";
    screenshot("launch-running-console");

    click("div.fixed.inset-0 button[title='Закрыть']");  // the dialog's, not the window's
    ASSERT_TRUE(page_until("!document.querySelector('" + body + "')", 5s));
    EXPECT_EQ(text_of("[data-testid=progress-percent]"), "100%");
    EXPECT_EQ(text_of("[data-testid=progress-step]"), "Запуск игры...");
    screenshot("launch-running");

    // Open again until the game exits by itself: its last lines arrive in the open console.
    click("button[title='Консоль игры и лог запуска']");
    ASSERT_TRUE(page_until("document.querySelector('" + body + "')", 5s));
    const int lines_before_exit = d().exec("return document.querySelector('" + body + "').children.length;").get<int>();
    ASSERT_EQ(text_of(kPlay), "В ИГРЕ") << "the game ended before the console was open again";
    ASSERT_TRUE(page_until("document.querySelector('" + body + "').textContent.includes('> Процесс игры завершился: exit status: 0')", 60s))
        << text_of(body);
    EXPECT_GT(d().exec("return document.querySelector('" + body + "').children.length;").get<int>(), lines_before_exit);
    EXPECT_TRUE(page_until(at_end, 5s)) << "the console follows the newest line";
    ASSERT_TRUE(text_becomes(kPlay, "ИГРАТЬ", 10s)) << text_of(kPlay);
    screenshot("launch-finished-console");
    click("div.fixed.inset-0 button[title='Закрыть']");
    ASSERT_TRUE(page_until("!document.querySelector('" + body + "')", 5s));
    EXPECT_EQ(d().exec("return !!document.querySelector('[data-testid=progress]');"), false);
    EXPECT_TRUE(page_until("document.querySelector('[data-testid=log-dot]')"));
    screenshot("launch-finished-idle");

    json rec = recorded();
    // The bar moved: from the local first step through the host's stages to 100 percent.
    std::set<std::string> widths;
    for (const auto& w : rec["widths"]) widths.insert(w.get<std::string>());
    EXPECT_GE(widths.size(), 5u) << rec["widths"].dump();
    EXPECT_EQ(rec["widths"][0], "10%") << rec["widths"].dump();
    EXPECT_TRUE(widths.count("100%")) << rec["widths"].dump();
    EXPECT_EQ(rec["labels"], json::array({"ИГРАТЬ", "ЗАГРУЗКА...", "В ИГРЕ", "ИГРАТЬ"})) << rec["labels"].dump();
    // The console grew line by line while it was open, and the host's statuses came in order.
    EXPECT_GE(rec["consoleLines"].size(), 2u) << rec["consoleLines"].dump();
    std::vector<std::string> statuses;
    for (const auto& e : rec["events"])
        if (e[0] == "game:status") statuses.push_back(e[1]);
    EXPECT_EQ(statuses, (std::vector<std::string>{"DOWNLOADING", "RUNNING", "IDLE"}));
    EXPECT_EQ(backend_->count("POST /api/launcher/verify-launch 200"), 1u);
    EXPECT_TRUE(fs::exists(game_dir() / "versions" / "1.20.1-forge-47.3.0"));
}

TEST_F(RealLauncher, TheTitleBarsWindowButtonsAct) {
    start();
    expect_server_info();
    ASSERT_EQ(d().window_op("isMaximized"), false);

    click("button[title='Развернуть']");
    ASSERT_TRUE(wait_until([&] { return d().window_op("isMaximized") == true; }, 5s));
    EXPECT_TRUE(wait_until([&] { return d().window_op("innerSize") == json{{"height", 1000}, {"width", 1600}}; }, 5s));
    EXPECT_TRUE(page_until("innerWidth === 1600 && innerHeight === 1000"));
    std::this_thread::sleep_for(500ms);  // let the page lay out at the new size
    screenshot("maximized-1600x1000");

    click("button[title='Развернуть']");  // a toggle
    ASSERT_TRUE(wait_until([&] { return d().window_op("isMaximized") == false; }, 5s));
    EXPECT_TRUE(wait_until([&] { return d().window_op("innerSize") == json{{"height", 740}, {"width", 1180}}; }, 5s));

    click("button[title='Свернуть']");
    EXPECT_TRUE(wait_until([&] { return d().window_op("isMinimized") == true; }, 5s));
    EXPECT_FALSE(x_window_geometry(*x_, kWindowTitle).has_value()) << "a minimized window is not on screen";
    d().window_op("setFocus");
    EXPECT_TRUE(wait_until([&] { return d().window_op("isMinimized") == false; }, 5s));
}

// A test build may be pointed at another backend; a configuration it cannot use stops it before any window.
TEST(LauncherConfigOption, AnUnusableConfigurationEndsTheStartWithAUsageError) {
    const fs::path dir = make_temp_dir("app-config");
    write_text(dir / "broken.json", R"({"backend_url": "http://127.0.0.1:1"})");
    struct Case {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"--config"}, "--config needs a file"},
        {{"--config", (dir / "missing.json").string()}, "cannot read " + (dir / "missing.json").string()},
        {{"--config", (dir / "broken.json").string()}, "invalid launcher configuration"},
        {{"--configure"}, "unknown argument --configure"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.back());
        std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY '" + kApp.string() + "'";
        for (const auto& a : c.args) command += " '" + a + "'";
        command += " >'" + (dir / "err.txt").string() + "' 2>&1";
        const int status = std::system(command.c_str());
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 2);
        EXPECT_NE(read_text(dir / "err.txt").find(c.message), std::string::npos) << read_text(dir / "err.txt");
    }
    fs::remove_all(dir);
}

}  // namespace
}  // namespace tarnhold::guitest
