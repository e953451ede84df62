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
        char what[16] = {};
        if (std::sscanf(w.c_str(), "lines %d %d", &a, &b) == 2) {
            for (int i = a; i <= b; ++i) out.push_back("game:log \"l" + std::to_string(i) + "\"");
        } else if (std::sscanf(w.c_str(), "progress %d", &a) == 1) {
            out.push_back("game:progress " + ojson{{"step", "s"}, {"progress", a}}.dump());
        } else if (std::sscanf(w.c_str(), "status %15s", what) == 1) {
            out.push_back("game:status \"" + std::string(what) + "\"");
        } else if (w == "rest+" || w == "rest-") {
            out.push_back(std::string("window:rest {\"resting\":") + (w == "rest+" ? "true" : "false") + "}");
        } else {
            out.push_back(w);
        }
    }
    return out;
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
        options.rest_after = std::chrono::milliseconds(1000);
        auto bridge = std::make_shared<BridgeHost>(CommandTable{}, host, options, toolkit);
        bridge->app().emit("game:status", ojson("RUNNING"));
        toolkit->run_posted();
        bridge->window_away(true);
        toolkit->fire_timers();
        ASSERT_TRUE(bridge->resting()) << c.name;
        const std::size_t before = toolkit->events.size() - 1;  // the page has heard the rest begin

        for (const auto& step : c.while_resting) {
            const bool was_resting = bridge->resting();
            const std::size_t handed = toolkit->events.size();
            int a = 0, b = 0;
            char what[16] = {};
            if (std::sscanf(step.c_str(), "lines %d %d", &a, &b) == 2) {
                for (int i = a; i <= b; ++i) bridge->app().emit("game:log", ojson("l" + std::to_string(i)));
            } else if (std::sscanf(step.c_str(), "progress %d", &a) == 1) {
                bridge->app().emit("game:progress", ojson{{"step", "s"}, {"progress", a}});
            } else if (std::sscanf(step.c_str(), "status %15s", what) == 1) {
                bridge->app().emit("game:status", ojson(std::string(what)));
            } else if (step == "back") {
                bridge->window_away(false);
            } else if (step == "away") {
                bridge->window_away(true);
                toolkit->fire_timers();
            }
            toolkit->run_posted();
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
