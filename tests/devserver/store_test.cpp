// The state file over the server's life: what a killed server left behind, sessions that ran out.
#include "support/devserver_harness.hpp"

#include <sys/wait.h>

#include <atomic>

namespace devserver_test {
namespace {

// The number of a process that has ended (and been waited for), as a killed server's would be.
pid_t ended_process() {
    pid_t pid = ::fork();
    if (pid == 0) ::_exit(0);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return pid;
}

json state_sessions(const fs::path& data) {
    return json::parse(read_file(data / "state.json"), nullptr, false).value("sessions", json::array());
}

TEST(Store, TemporariesOfAKilledServerAreRemovedAtStart) {
    TempDir data;
    tarnhold::devserver::ServerOptions o;
    o.data_dir = data.path();
    {
        Harness first(o);
        ASSERT_EQ(first.start(), "");
    }
    const std::string dead = std::to_string(ended_process());
    const std::vector<fs::path> stale = {
        data.path() / ("state.json.tmp-" + dead),
        data.path() / ("textures/skins/someone.png.tmp-" + dead),
        data.path() / ("textures/capes/someone.png.tmp-" + dead),
        data.path() / ("state.json.tmp-" + std::to_string(::getpid())),  // this number has written nothing yet
    };
    // A live process's write in progress (pid 1 always runs) and files of other names stay.
    const std::vector<fs::path> kept = {
        data.path() / "state.json.tmp-1",
        data.path() / "notes.tmp-draft",
        data.path() / "textures/skins/keep.png",
    };
    for (const auto& f : stale) write_file(f, "{\"half\":");
    for (const auto& f : kept) write_file(f, "x");

    Harness h(o);
    ASSERT_EQ(h.start(), "");
    for (const auto& f : stale) EXPECT_FALSE(fs::exists(f)) << f;
    for (const auto& f : kept) EXPECT_TRUE(fs::exists(f)) << f;
}

TEST(Store, ExpiredSessionsLeaveTheStateFileAtStart) {
    TempDir data;
    tarnhold::devserver::ServerOptions o;
    o.data_dir = data.path();
    std::string token;
    {
        Harness first(o);
        ASSERT_EQ(first.start(), "");
        token = login(first, "Steve", "steve-dev-pass");
        ASSERT_FALSE(token.empty());
    }
    json state = json::parse(read_file(data.path() / "state.json"));
    ASSERT_EQ(state["sessions"].size(), 1u);
    state["sessions"].push_back({{"tokenHash", std::string(64, 'a')}, {"userId", kPlayerId}, {"expiresAt", now_ms() - 1}});
    write_file(data.path() / "state.json", state.dump(2));

    Harness h(o);
    ASSERT_EQ(h.start(), "");
    json sessions = state_sessions(data.path());
    ASSERT_EQ(sessions.size(), 1u) << sessions;
    EXPECT_NE(sessions[0]["tokenHash"], std::string(64, 'a'));
    EXPECT_EQ(h.client().Get("/api/user/me", bearer(token))->status, 200);
}

TEST(Store, ExpiredSessionsLeaveTheStateFileWhileRunning) {
    TempDir data;
    std::atomic<std::int64_t> clock{now_ms()};
    tarnhold::devserver::ServerOptions o;
    o.data_dir = data.path();
    o.wall_clock_ms = [&clock] { return clock.load(); };
    o.session_reap_interval_ms = 20;
    Harness h(o);
    ASSERT_EQ(h.start(), "");
    const std::string token = login(h, "Steve", "steve-dev-pass");
    ASSERT_FALSE(token.empty());
    ASSERT_EQ(state_sessions(data.path()).size(), 1u);

    clock += 31LL * 24 * 3600 * 1000;  // past the session's 30 days; nobody signs in or out
    json sessions;
    for (int i = 0; i < 500; ++i) {
        sessions = state_sessions(data.path());
        if (sessions.empty()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(sessions.empty()) << sessions;
    EXPECT_EQ(h.client().Get("/api/user/me", bearer(token))->status, 401);
}

}  // namespace
}  // namespace devserver_test
