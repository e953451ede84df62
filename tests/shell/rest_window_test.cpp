// The window at rest in a real window under Xvfb + openbox: minimised while a game runs it rests after the
// wait, the game's lines keep coming in order, and shown again it wakes; where the page ends while resting,
// the page made again shows the game as it was.
#include <gtest/gtest.h>

#include "support/gui_harness.hpp"

namespace tarnhold::guitest {
namespace {

const fs::path kRestTestApp = TARNHOLD_TEST_APP_BINARY;

// What a page made again reported of itself (the test app keeps it in $HOME/note.json); null after a minute.
json page_note_of(const XSession& x) {
    const fs::path note = x.home() / "note.json";
    if (!wait_until([&] { return fs::exists(note); }, 60s, 50ms)) return nullptr;
    std::ifstream in(note);
    return json::parse(in, nullptr, false);
}

bool rest_page_until(Driver& d, const std::string& expr) {
    return wait_until(
        [&] {
            try {
                return d.exec("return !!(" + expr + ");") == true;
            } catch (const std::exception&) {
                return false;  // no page to ask while one is being made
            }
        },
        30s, 100ms);
}

TEST(WindowRestInARealWindow, MinimisedWhileAGameRunsItRestsAndShownAgainItWakes) {
    XSession x;
    Driver d(x);
    // The page stays while resting here: the held events and their order, with a page to ask all along.
    d.start_session(kRestTestApp, {"--rest-after-ms", "300", "--rest-keeps-page", "--automation"});
    ASSERT_TRUE(rest_page_until(d, "window.pageReady"));
    d.exec(R"(
        const t = window.__TARNHOLD_INTERNALS__;
        const seen = window.restSeen = [];
        t.listen('window:rest', (p) => seen.push(p.resting));
        t.listen('game:status', (s) => seen.push(s));
        t.listen('game:log', (l) => seen.push(l));
        return 1;
    )");

    ASSERT_EQ(d.invoke("game_status", {{"status", "RUNNING"}}), (json{{"ok", nullptr}}));
    d.window_op("minimize");
    ASSERT_TRUE(rest_page_until(d, "window.restSeen.includes(true)")) << d.exec("return window.restSeen;").dump();
    ASSERT_EQ(d.invoke("emit_events", {{"count", 2}, {"tag", "resting"}}), (json{{"ok", 2}}));
    d.window_op("setFocus");
    ASSERT_TRUE(rest_page_until(d, "window.restSeen.includes(false)")) << d.exec("return window.restSeen;").dump();
    EXPECT_EQ(d.exec("return window.restSeen;"), json::array({"RUNNING", true, "resting:1", false}));
}

// Resting, the web process ends; shown again, a new page comes with the game's status and its lines from
// before and during the rest, in order, and the page's local storage is still there.
TEST(WindowRestInARealWindow, RestingTheWebProcessEndsAndShownAgainTheNewPageHasTheGameAndItsLines) {
    XSession x;
    Driver d(x);
    d.start_session(kRestTestApp, {"--rest-after-ms", "300", "--automation"});
    ASSERT_TRUE(rest_page_until(d, "window.pageReady"));
    d.exec("localStorage.setItem('token', 'signed-in'); return 1;");
    const pid_t app = d.invoke("pid").at("ok").get<int>();
    const auto web = web_process_of(app);
    ASSERT_TRUE(web) << "no web process under " << app;
    const std::string window_id = x.run({"xdotool", "search", "--onlyvisible", "--name", "Tarnhold"});
    ASSERT_FALSE(window_id.empty());

    ASSERT_EQ(d.invoke("game_status", {{"status", "RUNNING"}}), (json{{"ok", nullptr}}));
    ASSERT_EQ(d.invoke("emit_events", {{"count", 4}, {"tag", "before"}}), (json{{"ok", 4}}));
    ASSERT_TRUE(rest_page_until(d, "window.shown.includes('before:3')"));
    const fs::path go = x.root() / "go", done = x.root() / "done";
    ASSERT_EQ(d.invoke("lines_when", {{"go", go.string()}, {"done", done.string()}, {"count", 3}, {"tag", "during"}}),
              (json{{"ok", nullptr}}));
    d.window_op("minimize");

    // Nothing may drive the page now: it is gone.
    EXPECT_TRUE(wait_until([&] { return !fs::exists("/proc/" + std::to_string(*web)); }, 60s, 50ms))
        << "the web process " << *web << " is still there";
    std::ofstream(go) << "go";
    ASSERT_TRUE(wait_until([&] { return fs::exists(done); }, 30s, 20ms));
    x.run({"xdotool", "windowactivate", "--sync", window_id.substr(0, window_id.find('\n'))});

    // The automation session does not outlive the page it drove: the new page reports what it shows.
    const json shown = page_note_of(x);
    ASSERT_TRUE(shown.is_object()) << "the new page reported nothing";
    EXPECT_EQ(shown.value("shown", json()),
              json::array({"RUNNING", "before:1", "before:3", "during:0", "during:1", "during:2", "rest:false"}));
    EXPECT_EQ(shown.value("token", json()), "signed-in");
    const auto new_web = web_process_of(app);
    EXPECT_TRUE(new_web && *new_web != *web);
}

// A crash while a game runs: the reloaded page shows the game as running, with its lines from before the crash
// and those that came while it was gone, in order.
TEST(WindowRestInARealWindow, AfterACrashTheReloadedPageShowsTheRunningGameAndItsLines) {
    XSession x;
    Driver d(x);
    d.start_session(kRestTestApp, {"--automation"});
    ASSERT_TRUE(rest_page_until(d, "window.pageReady"));
    const pid_t app = d.invoke("pid").at("ok").get<int>();
    const auto web = web_process_of(app);
    ASSERT_TRUE(web) << "no web process under " << app;
    ASSERT_EQ(d.invoke("game_status", {{"status", "RUNNING"}}), (json{{"ok", nullptr}}));
    ASSERT_EQ(d.invoke("emit_events", {{"count", 4}, {"tag", "before"}}), (json{{"ok", 4}}));
    ASSERT_TRUE(rest_page_until(d, "window.shown.includes('before:3')"));
    const fs::path go = x.root() / "go", done = x.root() / "done";
    ASSERT_EQ(
        d.invoke("lines_when",
                 {{"go", go.string()}, {"done", done.string()}, {"count", 2}, {"tag", "during"}, {"last", "note"}}),
        (json{{"ok", nullptr}}));

    ASSERT_EQ(kill(*web, SIGKILL), 0);
    ASSERT_TRUE(wait_until([&] { return !fs::exists("/proc/" + std::to_string(*web)); }, 30s, 20ms));
    std::ofstream(go) << "go";
    ASSERT_TRUE(wait_until([&] { return fs::exists(done); }, 30s, 20ms));

    const json shown = page_note_of(x);
    ASSERT_TRUE(shown.is_object()) << "the new page reported nothing";
    EXPECT_EQ(shown.value("shown", json()),
              json::array({"RUNNING", "before:1", "before:3", "during:0", "during:1", "note"}))
        << "the reloaded page reported " << shown.dump();
}

}  // namespace
}  // namespace tarnhold::guitest
