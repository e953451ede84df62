/*
 * Pins the JSON text that progress, log and status events carry to a sink, and what emission does
 * when the sink throws, is absent or is fed by several threads. Each test wraps a sink in an
 * AppHandle, calls the emit helpers and then reads what the sink stored. In the threaded test the
 * reads are valid only after the wait for background work has returned.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

#include "core/events.hpp"

using namespace tarnhold;

namespace {
// The lock is needed because the threaded test calls emit from three threads on one shared
// recorder.
struct Recorder : EventSink {
    std::mutex m;
    std::vector<std::pair<std::string, std::string>> events;
    void emit(std::string_view e, const std::string& p) override {
        std::lock_guard lk(m);
        events.emplace_back(std::string(e), p);
    }
};
struct Throwing : EventSink {
    void emit(std::string_view, const std::string&) override { throw std::runtime_error("page gone"); }
};
}  // namespace

// currentFile appears only when a file is passed, and log and status payloads are bare JSON
// strings, not objects.
TEST(Events, PayloadWireForms) {
    auto rec = std::make_shared<Recorder>();
    AppHandle app(rec);
    emit_progress(app, "Загрузка модов...", 15);
    emit_progress(app, "Загрузка модов...", 34, "mods/a b.jar");
    emit_log(app, "> строка \"в кавычках\"");
    emit_status(app, "IDLE");
    ASSERT_EQ(rec->events.size(), 4u);
    EXPECT_EQ(rec->events[0], std::make_pair(std::string("game:progress"),
                                             std::string(R"({"step":"Загрузка модов...","progress":15})")));
    EXPECT_EQ(rec->events[1].second, R"({"step":"Загрузка модов...","progress":34,"currentFile":"mods/a b.jar"})");
    EXPECT_EQ(rec->events[2], std::make_pair(std::string("game:log"), std::string(R"("> строка \"в кавычках\"")")));
    EXPECT_EQ(rec->events[3], std::make_pair(std::string("game:status"), std::string(R"("IDLE")")));
}

TEST(Events, EmissionNeverFailsItsCaller) {
    AppHandle throwing(std::make_shared<Throwing>());
    EXPECT_NO_THROW(emit_log(throwing, "x"));
    EXPECT_NO_THROW(emit_progress(throwing, "x", 1));
    AppHandle none;
    EXPECT_NO_THROW(emit_status(none, "RUNNING"));

    // Invalid UTF-8 is replaced, not a reason to lose the line.
    auto rec = std::make_shared<Recorder>();
    // The literal is split because \xff directly followed by b would be read as one longer hex
    // escape.
    emit_log(AppHandle(rec), std::string("a\xff") + "b");
    ASSERT_EQ(rec->events.size(), 1u);
    EXPECT_EQ(rec->events[0].second,
              "\"a\xEF\xBF\xBD"
              "b\"");
}

TEST(Events, OneThreadsEventsKeepTheirOrderAndBackgroundWorkIsAwaited) {
    auto rec = std::make_shared<Recorder>();
    AppHandle app(rec);
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) {
        // The capture calls track_background on the spawning thread, before the new one runs, so
        // the wait below cannot find the work idle merely because a thread has not started yet.
        threads.emplace_back([app, t, work = app.track_background()]() mutable {
            for (int i = 0; i < 500; ++i) emit_log(app, std::to_string(t) + ":" + std::to_string(i));
        });
    }
    for (auto& th : threads) th.detach();
    app.wait_background_idle();
    std::lock_guard lk(rec->m);
    ASSERT_EQ(rec->events.size(), 1500u);
    // One counter per thread: lines of different threads may interleave freely, but 1:7 must come
    // before 1:8.
    int next[3] = {0, 0, 0};
    for (const auto& [name, payload] : rec->events) {
        auto line = nlohmann::json::parse(payload).get<std::string>();
        int t = line[0] - '0';
        EXPECT_EQ(line, std::to_string(t) + ":" + std::to_string(next[t]));
        ++next[t];
    }
}
