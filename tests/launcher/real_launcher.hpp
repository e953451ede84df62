// The real launcher in its own window under Xvfb + openbox, against the dev backend and the offline launch
// fixtures, driven through WebKitWebDriver and real X pointer clicks. Screenshots of every state land in
// the build's test-artifacts/launcher folder. Every real-app suite builds on this fixture.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <set>

#include "support/gui_harness.hpp"

namespace tarnhold::guitest {

inline const fs::path kApp = TARNHOLD_APP_BINARY;
inline const fs::path kDevserver = TARNHOLD_DEVSERVER_BINARY;
inline const fs::path kFixtures = TARNHOLD_FIXTURES_DIR;
inline const fs::path kSigningKeyFile = TARNHOLD_SIGNING_KEY_FILE;
inline const fs::path kShots = TARNHOLD_ARTIFACTS_DIR;

inline const std::string kPlay = "footer > button:last-child";
inline const std::string kWindowTitle = "Tarnhold Launcher";

inline std::string read_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void write_text(const fs::path& p, const std::string& text) {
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
        wait_until(
            [&] {
                auto text = read_text(log_);
                auto at = text.find(ready);
                auto nl = at == std::string::npos ? at : text.find('\n', at);
                if (nl == std::string::npos) return !child_.running();
                url_ = text.substr(at + ready.size(), nl - at - ready.size());
                return true;
            },
            30s, 50ms);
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
inline std::string config_for(const std::string& url) {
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
        write_text(game_dir() / "launcher-settings.json", json{{"ram_mb", 2048},
                                                               {"java_path", ""},
                                                               {"backend_url", backend_->url()},
                                                               {"auto_connect_server", "play.tarnhold.net:25565"},
                                                               {"fullscreen", false},
                                                               {"profile", "scout"}}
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

    // A `curl`, first on the search path, that holds the Forge installer's download until the test calls
    // release_downloads(): the download phase then stays on one step for as long as the test looks at it.
    std::string slow_curl_path() {
        tools_ = make_temp_dir("app-tools");
        write_text(tools_ / "curl",
                   "#!/bin/sh\ncase \"$*\" in *forge-1.20.1-47.3.0-installer.jar*)\n"
                   "  while [ ! -e '" +
                       (tools_ / "release").string() +
                       "' ]; do sleep 0.05; done ;;\nesac\n"
                       "exec /usr/bin/curl \"$@\"\n");
        fs::permissions(tools_ / "curl", fs::perms::owner_all);
        const char* path = std::getenv("PATH");
        return tools_.string() + ":" + (path ? path : "/usr/bin:/bin");
    }
    void release_downloads() { write_text(tools_ / "release", ""); }

    fs::path game_dir() const { return x_->data_home() / "tarnhold"; }
    Driver& d() { return *driver_; }

    // Signed in the way the front end keeps a session: token and user record in local storage, then a reload.
    void sign_in(const std::string& name, const std::string& password, json* session_out = nullptr) {
        json session = backend_->login(name, password);
        if (session_out) *session_out = session;
        d().exec(
            "localStorage.setItem('token', arguments[0]); localStorage.setItem('user', JSON.stringify(arguments[1]));"
            "setTimeout(() => location.reload(), 0); return 1;",
            json::array({session["token"], session["user"]}));
        ASSERT_TRUE(page_until(
            "document.readyState === 'complete' && document.body.textContent.includes('Вайтлист активен')", 30s));
    }
    bool page_until(const std::string& expr, std::chrono::milliseconds timeout = 30s) {
        return wait_until([&] { return d().exec("return !!(" + expr + ");") == true; }, timeout, 100ms);
    }
    std::string text_of(const std::string& selector) {
        json t = d().exec("const e = document.querySelector(arguments[0]); return e ? e.textContent.trim() : null;",
                          json::array({selector}));
        return t.is_string() ? t.get<std::string>() : "(missing)";
    }
    bool text_becomes(const std::string& selector, const std::string& text, std::chrono::milliseconds timeout = 30s) {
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
            "const b = e.getBoundingClientRect(); return {x: Math.round(b.x + b.width / 2), y: Math.round(b.y + "
            "b.height / 2)};",
            json::array({selector}));
        ASSERT_TRUE(r.is_object()) << "nothing matches " << selector;
        Geometry g = window_geometry();
        x_->run({"xdotool", "mousemove", std::to_string(g.x + r["x"].get<int>()),
                 std::to_string(g.y + r["y"].get<int>()), "click", "1"});
        x_->run({"xdotool", "mousemove", "1599", "999"});
    }

    // A 2x2 marker of `colour` at the bottom `side` ("left" or "right") of the page: a grab of the display
    // that shows it also shows everything the page held before it.
    void draw_frame_marker(const std::string& id, const std::string& side, const std::string& colour) {
        d().exec(
            "let m = document.getElementById(arguments[0]);"
            "if (!m) { m = document.createElement('div'); m.id = arguments[0];"
            "  m.style.cssText = 'position:fixed;bottom:0;width:2px;height:2px;z-index:2147483647;pointer-events:none';"
            "  m.style[arguments[1]] = '0'; document.body.appendChild(m); }"
            "m.style.background = arguments[2]; return 1;",
            json::array({id, side, colour}));
    }

    // One pixel of an image as "R,G,B" (0-255).
    std::string pixel_at(const fs::path& image, int x, int y) {
        const std::string at = std::to_string(x) + "," + std::to_string(y);
        return x_->run({"convert", image.string(), "-format",
                        "%[fx:int(255*p{" + at + "}.r)],%[fx:int(255*p{" + at + "}.g)],%[fx:int(255*p{" + at + "}.b)]",
                        "info:"});
    }

    // Real key presses into a field: a click to focus it, then the text typed.
    void type_into(const std::string& selector, const std::string& text) {
        click(selector);
        const std::string field = "document.querySelector(" + json(selector).dump() + ")";
        ASSERT_TRUE(page_until("document.activeElement === " + field, 10s));
        x_->run({"xdotool", "type", "--delay", "30", text});
        ASSERT_TRUE(page_until(field + ".value === " + json(text).dump(), 10s)) << "typed into " << selector;
    }

    // The window as drawn on the display, saved as NAME.png. The X window can lag seconds behind the page
    // while the launch keeps the machine busy, so the page first draws a 2x2 marker of a fresh colour in
    // its bottom-right corner: page updates reach the screen in order, so a frame showing the marker also
    // shows everything the page held before it.
    fs::path screenshot(const std::string& name) {
        const fs::path full = x_->root() / "screen.png", out = kShots / (name + ".png");
        const int tone = 40 + 8 * (shots_++ % 25);
        const std::string want = "255," + std::to_string(tone) + ",255";
        draw_frame_marker("test-frame-marker", "right", "rgb(" + want + ")");
        std::string pixel;
        bool drawn = wait_until(
            [&] {
                Geometry g = window_geometry();
                fs::remove(full);
                fs::remove(out);
                x_->run({"import", "-window", "root", full.string()});
                x_->run({"convert", full.string(), "-crop",
                         std::to_string(g.width) + "x" + std::to_string(g.height) + "+" + std::to_string(g.x) + "+" +
                             std::to_string(g.y),
                         "+repage", out.string()});
                pixel = pixel_at(out, g.width - 1, g.height - 1);
                if (pixel != want) return false;
                // Scrolled content is painted in tiles that can follow a frame later: wait for two alike frames.
                const fs::path previous = x_->root() / "previous.png";
                std::string differing;
                if (fs::exists(previous))
                    differing =
                        x_->run({"compare", "-metric", "AE", "-fuzz", "8%", out.string(), previous.string(), "null:"});
                fs::copy_file(out, previous, fs::copy_options::overwrite_existing);
                return !differing.empty() && std::atof(differing.c_str()) < 0.001 * g.width * g.height;
            },
            30s, 300ms);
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
        return std::atoi(
            x_->run({"convert", shot.string(), "-crop", geometry, "+repage", "-format", "%k", "info:"}).c_str());
    }

    // Waits until the page has drawn the backend's server info and the bundled fonts.
    void expect_server_info() {
        EXPECT_TRUE(
            text_becomes("[data-testid=motd]", "Добро пожаловать в Tarnhold! Локальный сервер разработки.", 30s))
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

}  // namespace tarnhold::guitest
