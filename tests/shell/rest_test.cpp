// When the window rests: the decision on its own, then through the bridge host with a toolkit stand-in
// whose timers fire when the test says.
#include <gtest/gtest.h>

#include <deque>

#include "shell/bridge_host.hpp"
#include "shell/rest.hpp"
#include "support/rest_toolkit.hpp"

namespace tarnhold::shell {
namespace {

using json = nlohmann::ordered_json;

// Replays each case letter by letter against a fresh RestWatch. Nothing waits for real: a step
// that wants a timer hands back a number in arm, and the case decides when, and whether, that
// number goes back in through elapsed().
TEST(RestWatch, RestsOnlyAfterTheWholeWaitWithAGameRunningAndThePlayerAway) {
    // Each case: the changes in order ('G' game starts, 'g' game ends, 'A' player leaves, 'a' comes back,
    // 'T' the newest timer fires, 'O' the oldest timer fires) and the resting changes they cause.
    struct Case {
        const char* name;
        std::string steps;
        std::string want;  // '+' rest starts, '-' rest ends, one per change
    };
    const Case cases[] = {
        {"game, then away, then the wait", "GAT", "+"},
        {"away first, then the game", "AGT", "+"},
        {"no game", "AT", ""},
        {"the player comes back before the wait is over", "GAaT", ""},
        {"the timer of an earlier absence after a new one began", "GAaAO", ""},
        {"the new absence's own timer", "GAaAOT", "+"},
        {"the player returns", "GATa", "+-"},
        {"the game ends while resting", "GATg", "+-"},
        {"a second timer of the same wait finds the window resting", "GATT", "+"},
        {"the game ends before the wait is over", "GAgT", ""},
    };
    for (const auto& c : cases) {
        RestWatch w;
        // Numbers of the armed timers, oldest in front. 'T' leaves its number in place, so "GATT"
        // reports the same timer twice and the second report must change nothing.
        std::deque<std::uint64_t> timers;
        std::string got;
        // A step may ask for a timer, report a change of rest, do both or do neither, so the two
        // optionals are read separately.
        auto take = [&](RestWatch::Step s) {
            if (s.arm) timers.push_back(*s.arm);
            if (s.resting) got += *s.resting ? '+' : '-';
        };
        for (char step : c.steps) {
            switch (step) {
                case 'G':
                    take(w.game(true));
                    break;
                case 'g':
                    take(w.game(false));
                    break;
                case 'A':
                    take(w.away(true));
                    break;
                case 'a':
                    take(w.away(false));
                    break;
                case 'T':
                    // With no timer armed, 0 goes in instead, and a case such as "AT" expects that
                    // to start no rest.
                    take(w.elapsed(timers.empty() ? 0 : timers.back()));
                    break;
                case 'O':
                    // In "GAaAO" the front number belongs to the first absence, which ended at
                    // 'a', so no rest may start. Dropping it afterwards leaves the second
                    // absence's number for the 'T' in "GAaAOT".
                    take(w.elapsed(timers.empty() ? 0 : timers.front()));
                    if (!timers.empty()) timers.pop_front();
                    break;
            }
        }
        EXPECT_EQ(got, c.want) << c.name;
        // The watch's own state must agree with the last change it reported. The empty check comes
        // first because back() needs at least one character.
        EXPECT_EQ(w.resting(), !got.empty() && got.back() == '+') << c.name;
    }
}

TEST(RestWatch, ReadsTheGameStatus) {
    // The status arrives as JSON text, so the quotes are part of the input.
    EXPECT_EQ(game_running_from_status("\"RUNNING\""), true);
    EXPECT_EQ(game_running_from_status("\"IDLE\""), false);
    // A status that is neither the running nor the idle one gives no answer, which keeps it
    // distinct from "not running".
    EXPECT_EQ(game_running_from_status("\"DOWNLOADING\""), std::nullopt);
}

TEST(WindowRest, TheGamesStatusAndThePlayersAbsenceRestThePageInLineWithTheGamesLines) {
    auto toolkit = std::make_shared<RestToolkit>();
    const HostContext host{Config{}, Platform::linux_x64(), Environment{}};
    Options options;
    options.rest_after = std::chrono::milliseconds(1500);
    auto bridge = std::make_shared<BridgeHost>(CommandTable{}, host, options, toolkit);

    bridge->app().emit("game:status", json("RUNNING"));
    toolkit->run_posted();
    bridge->window_away(true);
    // Comparing the whole list shows two things at once: the configured wait reached the toolkit
    // unchanged, and leaving armed exactly one timer.
    ASSERT_EQ(toolkit->delays, std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(1500)});
    bridge->app().emit("game:log", json("before"));
    toolkit->run_posted();
    EXPECT_TRUE(toolkit->resting_calls.empty()) << "rested before the wait was over";

    toolkit->fire_timers();
    // Emitted after the timer but before the posted work runs, so the event list below proves that
    // the rest notice goes ahead of this line.
    bridge->app().emit("game:log", json("while resting"));
    toolkit->run_posted();
    EXPECT_TRUE(bridge->resting());
    bridge->window_away(false);
    toolkit->run_posted();
    EXPECT_FALSE(bridge->resting());
    EXPECT_EQ(toolkit->resting_calls, (std::vector<bool>{true, false}));
    EXPECT_EQ(toolkit->events, (std::vector<std::string>{"game:status \"RUNNING\"", "game:log \"before\"",
                                                         "window:rest {\"resting\":true}", "game:log \"while resting\"",
                                                         "window:rest {\"resting\":false}"}));

    // The game is over: away again, nothing rests.
    bridge->app().emit("game:status", json("IDLE"));
    // Lets the IDLE status pass through the bridge before the player leaves again.
    toolkit->run_posted();
    bridge->window_away(true);
    toolkit->fire_timers();
    EXPECT_FALSE(bridge->resting());
}

}  // namespace
}  // namespace tarnhold::shell
