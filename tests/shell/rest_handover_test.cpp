// The events that come while the window rests wait in the host and reach the page, in order, just before it
// hears that the rest is over; of the console lines only the newest the page would keep.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/bridge_host.hpp"
#include "support/rest_toolkit.hpp"

namespace tarnhold::shell {
namespace {

using ojson = nlohmann::ordered_json;

// Steps: "lines A B" (game:log "lA" .. "lB"), "progress P", "status S", "back" (the player returns),
// "away" (leaves again). Expected: the same words, and "rest+" / "rest-" for window:rest.
std::vector<std::string> expand_handover(const std::vector<std::string>& words) {
    std::vector<std::string> out;
    for (const auto& w : words) {
        int a = 0, b = 0;
        // Room for the 15 characters that %15s may store and the closing zero.
        char what[16] = {};
        // sscanf returns how many numbers it read, so only a step with both ends of the range
        // counts as lines.
        if (std::sscanf(w.c_str(), "lines %d %d", &a, &b) == 2) {
            for (int i = a; i <= b; ++i) out.push_back("game:log \"l" + std::to_string(i) + "\"");
        } else if (std::sscanf(w.c_str(), "progress %d", &a) == 1) {
            // The comparison is by text, so key order matters: ordered_json keeps step before
            // progress, as the emitting side writes them.
            out.push_back("game:progress " + ojson{{"step", "s"}, {"progress", a}}.dump());
        } else if (std::sscanf(w.c_str(), "status %15s", what) == 1) {
            out.push_back("game:status \"" + std::string(what) + "\"");
        } else if (w == "rest+" || w == "rest-") {
            out.push_back(std::string("window:rest {\"resting\":") + (w == "rest+" ? "true" : "false") + "}");
        } else {
            // Words without a shorthand pass unchanged, which lets the toolkit's own marks such as
            // "(page dropped)" be mixed in.
            out.push_back(w);
        }
    }
    return out;
}

// The game's steps: "lines A B", "progress P", "status S" emitted as the game's events. False for any other step.
bool emit_game_step(BridgeHost& bridge, const std::string& step) {
    // Reads the same step words as expand_handover and must stay in line with it: names, keys and
    // line texts changed in one have to change in the other, or the comparison fails.
    int a = 0, b = 0;
    char what[16] = {};
    if (std::sscanf(step.c_str(), "lines %d %d", &a, &b) == 2) {
        for (int i = a; i <= b; ++i) bridge.app().emit("game:log", ojson("l" + std::to_string(i)));
    } else if (std::sscanf(step.c_str(), "progress %d", &a) == 1) {
        bridge.app().emit("game:progress", ojson{{"step", "s"}, {"progress", a}});
    } else if (std::sscanf(step.c_str(), "status %15s", what) == 1) {
        bridge.app().emit("game:status", ojson(std::string(what)));
    } else {
        // Tells the caller that the step is not the game's, so it can handle words such as "back"
        // and "away" itself.
        return false;
    }
    return true;
}

TEST(RestHandover, HeldEventsReachThePageInOrderBeforeTheRestEndsWithOnlyTheNewestLines) {
    struct Case {
        const char* name;
        std::vector<std::string> while_resting;  // after the window began to rest
        std::vector<std::string> want;           // what the page is handed from the rest's start on
    };
    const Case cases[] = {
        {"a few lines, then the player returns",
         {"lines 1 3", "back", "lines 4 4"},
         {"rest+", "lines 1 3", "rest-", "lines 4 4"}},
        {"more lines than the console keeps: the newest 101",
         {"lines 1 250", "back"},
         {"rest+", "lines 150 250", "rest-"}},
        {"progress and status are never dropped, and keep their place among the kept lines",
         {"progress 40", "lines 1 100", "status DOWNLOADING", "lines 101 102", "progress 50", "back"},
         {"rest+", "progress 40", "lines 2 100", "status DOWNLOADING", "lines 101 102", "progress 50", "rest-"}},
        {"the game ends while resting: its last lines and the status, then the rest ends",
         {"lines 1 121", "status IDLE", "lines 122 122"},
         {"rest+", "lines 21 121", "status IDLE", "rest-", "lines 122 122"}},
        {"a second rest holds again; nothing of the first is left over",
         {"lines 1 2", "back", "away", "lines 3 300", "back"},
         {"rest+", "lines 1 2", "rest-", "rest+", "lines 200 300", "rest-"}},
    };
    for (const auto& c : cases) {
        auto toolkit = std::make_shared<RestToolkit>();
        const HostContext host{Config{}, Platform::linux_x64(), Environment{}};
        Options options;
        // The length has no effect on how long the test runs: fire_timers takes the place of the
        // wait.
        options.rest_after = std::chrono::milliseconds(1000);
        auto bridge = std::make_shared<BridgeHost>(CommandTable{}, host, options, toolkit);
        // The window rests only while a game runs, so without this status the timer would not
        // start a rest.
        bridge->app().emit("game:status", ojson("RUNNING"));
        // Hands the status to the page before the rest, which keeps it out of the part compared
        // below.
        toolkit->run_posted();
        bridge->window_away(true);
        toolkit->fire_timers();
        ASSERT_TRUE(bridge->resting()) << c.name;
        // Steps back by one so that the "rest+" entry itself is part of the comparison.
        const std::size_t before = toolkit->events.size() - 1;  // the page has heard the rest begin

        for (const auto& step : c.while_resting) {
            // Both values are taken before the step, because the step itself may end the rest and
            // hand over events.
            const bool was_resting = bridge->resting();
            const std::size_t handed = toolkit->events.size();
            if (emit_game_step(*bridge, step)) {
                // emitted as the game's events
            } else if (step == "back") {
                bridge->window_away(false);
            } else if (step == "away") {
                bridge->window_away(true);
                toolkit->fire_timers();
            }
            toolkit->run_posted();
            // Checked only for a step that began and ended at rest. "back" and a final status end
            // the rest and are meant to hand events over, and "away" may itself announce a new
            // rest.
            if (was_resting && bridge->resting()) {
                EXPECT_EQ(toolkit->events.size(), handed) << c.name << ": the page was handed events while resting";
            }
        }
        const std::vector<std::string> got(toolkit->events.begin() + static_cast<std::ptrdiff_t>(before),
                                           toolkit->events.end());
        EXPECT_EQ(got, expand_handover(c.want)) << c.name;
    }
}

}  // namespace
}  // namespace tarnhold::shell

namespace tarnhold::shell {
namespace {

// Keeps the latest answer as raw text. It stays empty if no answer came, so a missing reply cannot
// be mistaken for a successful one.
class NoteReply : public Reply {
public:
    void answer(const std::string& text) override { answered = text; }
    std::string answered;
};

// Sends one of the page's own notices, such as "listening". The answer is checked right after
// on_message without running posted tasks, so the host has to answer these notices at once.
void page_says(BridgeHost& bridge, const char* name) {
    auto reply = std::make_shared<NoteReply>();
    bridge.on_message(ojson{{"kind", "page"}, {"name", name}}.dump(), reply);
    EXPECT_EQ(reply->answered, reply_ok(nullptr)) << name;
}

// Where the toolkit can end the resting page, the page made again shows what the old one did: the game's
// status and progress and the newest lines (from before and during the rest), then whatever else was held,
// then the rest's end.
TEST(RestHandover, APageMadeAgainIsHandedTheGamesStateThenTheHeldEventsThenTheRestsEnd) {
    struct Case {
        const char* name;
        bool can_drop;
        std::vector<std::string> steps;  // as above, and "game" (RUNNING), "listens" (a new page subscribed),
                                         // "clear" (the page cleared its console), "crash" (the page's process died)
        std::vector<std::string> want;   // everything the page(s) were handed; "dropped", "loads", "shown" for
                                         // the toolkit
    };
    const Case cases[] = {
        {"the page ends at the rest's start and comes back with the lines from before and during it",
         true,
         {"game", "lines 1 3", "away", "lines 4 5", "back", "lines 6 6", "listens", "lines 7 7"},
         {"status RUNNING", "lines 1 3", "rest+", "dropped", "loads", "status RUNNING", "lines 1 6", "rest-", "shown",
          "lines 7 7"}},
        {"no game, no rest, no drop", true, {"lines 1 2", "away", "back", "lines 3 3"}, {"lines 1 3"}},
        {"kept and held lines together: only the newest 101",
         true,
         {"game", "lines 1 80", "away", "lines 81 150", "back", "listens"},
         {"status RUNNING", "lines 1 80", "rest+", "dropped", "loads", "status RUNNING", "lines 50 150", "rest-",
          "shown"}},
        {"more held lines than the console keeps: none of the kept ones",
         true,
         {"game", "lines 1 50", "away", "lines 51 400", "back", "listens"},
         {"status RUNNING", "lines 1 50", "rest+", "dropped", "loads", "status RUNNING", "lines 300 400", "rest-",
          "shown"}},
        {"status first, then the progress shown; held progress keeps its place",
         true,
         {"game", "progress 30", "lines 1 2", "away", "lines 3 3", "progress 50", "back", "listens"},
         {"status RUNNING", "progress 30", "lines 1 2", "rest+", "dropped", "loads", "status RUNNING", "progress 30",
          "lines 1 3", "progress 50", "rest-", "shown"}},
        {"the game ends while the page is gone: the new page shows it ended",
         true,
         {"game", "lines 1 2", "away", "lines 3 3", "status IDLE", "lines 4 4", "listens"},
         {"status RUNNING", "lines 1 2", "rest+", "dropped", "loads", "status RUNNING", "lines 1 3", "status IDLE",
          "lines 4 4", "rest-", "shown"}},
        {"a second rest drops again and hands over what the second page showed",
         true,
         {"game", "lines 1 1", "away", "back", "listens", "lines 2 2", "away", "lines 3 3", "back", "listens"},
         {"status RUNNING", "lines 1 1", "rest+", "dropped", "loads", "status RUNNING", "lines 1 1", "rest-", "shown",
          "lines 2 2", "rest+", "dropped", "loads", "status RUNNING", "lines 1 3", "rest-", "shown"}},
        {"the player leaves again before the new page listens: it hears what it missed, then rests",
         true,
         {"game", "lines 1 1", "away", "back", "away", "lines 2 2", "listens", "back", "listens"},
         {"status RUNNING", "lines 1 1", "rest+", "dropped", "loads", "status RUNNING", "lines 1 2", "rest+", "shown",
          "dropped", "loads", "status RUNNING", "lines 1 2", "rest-", "shown"}},
        {"lines the page cleared do not come back",
         true,
         {"game", "lines 1 3", "clear", "lines 4 4", "away", "back", "listens"},
         {"status RUNNING", "lines 1 4", "rest+", "dropped", "loads", "status RUNNING", "lines 4 4", "rest-", "shown"}},
        {"a crash while the game runs: the reloaded page shows the game and its lines",
         false,
         {"game", "lines 1 3", "crash", "lines 4 4", "listens", "lines 5 5"},
         {"status RUNNING", "lines 1 3", "loads", "status RUNNING", "lines 1 4", "shown", "lines 5 5"}},
        {"a crash while resting: the page is made again when the player returns",
         false,
         {"game", "lines 1 2", "away", "crash", "lines 3 3", "back", "listens"},
         {"status RUNNING", "lines 1 2", "rest+", "loads", "status RUNNING", "lines 1 3", "rest-", "shown"}},
    };
    // Each case gets a fresh toolkit and host, so kept lines and status from one cannot leak into
    // the next.
    for (const auto& c : cases) {
        auto toolkit = std::make_shared<RestToolkit>();
        // With true the toolkit may end the page during a rest. The crash cases use false, so the
        // only page lost there is the one that the "crash" step takes away.
        toolkit->can_drop = c.can_drop;
        const HostContext host{Config{}, Platform::linux_x64(), Environment{}};
        Options options;
        options.rest_after = std::chrono::milliseconds(1000);
        auto bridge = std::make_shared<BridgeHost>(CommandTable{}, host, options, toolkit);
        for (const auto& step : c.steps) {
            if (emit_game_step(*bridge, step)) {
                // emitted as the game's events
            } else if (step == "game") {
                // This status makes a later "away" lead to a rest. The case without it records no
                // rest and no drop, although its toolkit could drop the page.
                bridge->app().emit("game:status", ojson("RUNNING"));
            } else if (step == "away") {
                bridge->window_away(true);
                toolkit->run_posted();
                // The rest begins here, and with it the drop of the page where the toolkit can do
                // that.
                toolkit->fire_timers();
            } else if (step == "back") {
                // If the page was dropped it now has to load again, and the held events must wait
                // until it says "listening": a page that is still loading has no one to hear them.
                bridge->window_away(false);
            } else if (step == "listens") {
                // Set before the notice, because "listening" is what makes the host hand over
                // events, and these would otherwise count as lost.
                toolkit->page_gone = false;
                page_says(*bridge, "listening");
            } else if (step == "clear") {
                page_says(*bridge, "linesCleared");
            } else if (step == "crash") {
                // The page is marked gone before the host hears of it, so an event sent from now
                // until the new page listens is counted in lost.
                toolkit->page_gone = true;
                // The host decides whether the page is made again right away. While the window
                // rests that can wait for the player's return, so the toolkit restores it only
                // when told to.
                if (bridge->page_lost()) toolkit->restore_page();
            }
            // Run after each step, so that what a step caused is recorded before the next step
            // begins.
            toolkit->run_posted();
        }
        std::vector<std::string> want;
        // Only the three toolkit marks are translated here; the other words keep their shorthand
        // for expand_handover.
        for (const auto& w : c.want)
            want.push_back(w == "dropped" ? "(page dropped)"
                           : w == "loads" ? "(page loads)"
                           : w == "shown" ? "(page shown)"
                                          : w);
        // Compares the whole history from the first event on, unlike the test above, because what
        // the first page showed decides what the second one is handed.
        EXPECT_EQ(toolkit->events, expand_handover(want)) << c.name;
        // The list alone would not show an event sent too early to a missing page, so the
        // toolkit's count of these is checked as well.
        EXPECT_EQ(toolkit->lost, 0u) << c.name << ": events went to a page that was gone";
    }
}

}  // namespace
}  // namespace tarnhold::shell
