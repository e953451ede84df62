// The window at rest in a real window under Xvfb + openbox: minimised while a game runs it rests after the
// wait, the game's lines keep coming in order, and shown again it wakes.
#include <gtest/gtest.h>

#include "support/gui_harness.hpp"

namespace tarnhold::guitest {
namespace {

const fs::path kRestTestApp = TARNHOLD_TEST_APP_BINARY;

bool rest_page_until(Driver& d, const std::string& expr) {
    return wait_until([&] { return d.exec("return !!(" + expr + ");") == true; }, 30s, 100ms);
}

TEST(WindowRestInARealWindow, MinimisedWhileAGameRunsItRestsAndShownAgainItWakes) {
    XSession x;
    Driver d(x);
    d.start_session(kRestTestApp, {"--rest-after-ms", "300", "--automation"});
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

}  // namespace
}  // namespace tarnhold::guitest
