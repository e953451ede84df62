// The state file over the server's life: what a killed server left behind, sessions that ran out.
#include "support/devserver_harness.hpp"

#include <sys/wait.h>

#include <atomic>

namespace devserver_test {
namespace {

// The number of a process that has ended (and been waited for), as a killed server's would be.
pid_t ended_process() {
    // The child leaves through _exit, which skips exit handlers and does not flush output buffers
    // copied from the test. The waitpid that follows frees the number; an unreaped child would
    // still count as an existing process.
    pid_t pid = ::fork();
    if (pid == 0) ::_exit(0);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return pid;
}

// A file without a "sessions" key gives an empty array, so callers can count sessions without
// testing for the key.
json state_sessions(const fs::path& data) {
    return json::parse(read_file(data / "state.json"), nullptr, false).value("sessions", json::array());
}

TEST(Store, TemporariesOfAKilledServerAreRemovedAtStart) {
    TempDir data;
    tarnhold::devserver::ServerOptions o;
    o.data_dir = data.path();
    {
        // The first server builds the data folder and is gone at the end of this block, before the
        // leftovers are planted. They can therefore only be removed by the second start.
        Harness first(o);
        ASSERT_EQ(first.start(), "");
    }
    const std::string dead = std::to_string(ended_process());
    // The leftovers cover the state file and both texture folders. The last one bears this very
    // process's number, which the server in the harness also uses for its temporaries; a check for
    // a living process alone would spare it.
    const std::vector<fs::path> stale = {
        data.path() / ("state.json.tmp-" + dead), data.path() / ("textures/skins/someone.png.tmp-" + dead),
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

// Start-up has to drop the expired session and keep the valid one. The first server supplies a
// real session, and the expired one is added to the file by hand while no server runs.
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
    // The hash of 64 letters "a" marks the planted session so that it can be told from the real
    // one, and its expiry lies 1 ms in the past.
    state["sessions"].push_back(
        {{"tokenHash", std::string(64, 'a')}, {"userId", kPlayerId}, {"expiresAt", now_ms() - 1}});
    write_file(data.path() / "state.json", state.dump(2));

    Harness h(o);
    ASSERT_EQ(h.start(), "");
    // Read before any request is made, so the cleaning must have been saved by the start itself.
    json sessions = state_sessions(data.path());
    ASSERT_EQ(sessions.size(), 1u) << sessions;
    EXPECT_NE(sessions[0]["tokenHash"], std::string(64, 'a'));
    EXPECT_EQ(h.client().Get("/api/user/me", bearer(token))->status, 200);
}

TEST(Store, ExpiredSessionsLeaveTheStateFileWhileRunning) {
    TempDir data;
    // Atomic because the server's threads read the clock while the test moves it. It is declared
    // before the harness and so outlives the callback that refers to it.
    std::atomic<std::int64_t> clock{now_ms()};
    tarnhold::devserver::ServerOptions o;
    o.data_dir = data.path();
    o.wall_clock_ms = [&clock] { return clock.load(); };
    // A short interval lets the cleaning come round within the test's patience.
    o.session_reap_interval_ms = 20;
    Harness h(o);
    ASSERT_EQ(h.start(), "");
    const std::string token = login(h, "Steve", "steve-dev-pass");
    ASSERT_FALSE(token.empty());
    ASSERT_EQ(state_sessions(data.path()).size(), 1u);

    // 31 days are 2,678,400,000 ms, more than a 32-bit int holds (2,147,483,647), hence the LL.
    clock += 31LL * 24 * 3600 * 1000;  // past the session's 30 days; nobody signs in or out
    json sessions;
    // Polls the file for up to about 10 seconds (500 times 20 ms) and stops as soon as the session
    // is gone. No request is sent meanwhile, so the removal cannot be owed to one.
    for (int i = 0; i < 500; ++i) {
        sessions = state_sessions(data.path());
        if (sessions.empty()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(sessions.empty()) << sessions;
    EXPECT_EQ(h.client().Get("/api/user/me", bearer(token))->status, 401);
}

// Each text parses as JSON but holds a value of the wrong type, so a check of syntax alone would
// let it through. The start must fail with advice and leave the file exactly as it was.
TEST(Store, StateFileOfTheWrongShapeIsReportedDamaged) {
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"session expiry as a text", R"({"sessions":[{"tokenHash":"x","userId":"u","expiresAt":"soon"}]})"},
        {"accounts not an array", R"({"accounts":{"id":"x"}})"},
        {"account name as a number", R"({"accounts":[{"id":"x","username":5}]})"},
        {"news id as a number", R"({"news":[{"id":7}]})"},
        {"server name as a list", R"({"server":{"serverName":[]}})"},
    };
    for (const auto& [name, text] : cases) {
        SCOPED_TRACE(name);
        TempDir data;
        write_file(data.path() / "state.json", text);
        tarnhold::devserver::ServerOptions o;
        o.data_dir = data.path();
        Harness h(o);
        std::string error = h.start();
        EXPECT_NE(error.find("is damaged ("), std::string::npos) << error;
        EXPECT_NE(error.find("move it away to start afresh"), std::string::npos) << error;
        EXPECT_EQ(read_file(data.path() / "state.json"), text);
    }
}

// A change whose state file cannot be written is answered 500 and leaves no trace: the player cannot sign
// in, the slide is not listed, and the same change succeeds once the disk works again.
TEST(Store, AChangeThatCannotBeSavedIsNotKept) {
    TempDir data;
    tarnhold::devserver::ServerOptions o;
    o.data_dir = data.path();
    Harness h(o);
    ASSERT_EQ(h.start(), "");
    // The sign-in comes before the saves are blocked, because it creates a session that has to be
    // stored too.
    const std::string admin = body_of(h.client().Post("/api/auth/dev-login", "{}", "application/json"))["token"];
    ASSERT_FALSE(admin.empty());
    const std::string before = read_file(data.path() / "state.json");

    // The temporary file's place is taken by a folder, so every save fails as on a full disk.
    const fs::path blocker = data.path() / ("state.json.tmp-" + std::to_string(::getpid()));
    // The inner folder makes the blocker non-empty, so a plain remove of a leftover temporary
    // cannot clear the way.
    fs::create_directories(blocker / "x");
    const std::string player = json{{"username", "Ghost_1"}, {"password", "ghost-pass"}}.dump();
    const std::string slide = json{{"title", "Призрак"}, {"summary", "s"}}.dump();
    struct Change {
        std::string name, method, path, body;
        int status;
    };
    // The status is the one expected once saving works again; in the first round both changes must
    // give 500.
    const std::vector<Change> changes = {
        {"register", "POST", "/api/auth/register", player, 201},
        {"news", "POST", "/api/news", slide, 201},
    };
    auto send = [&](const Change& c) { return h.client().Post(c.path, bearer(admin), c.body, "application/json"); };
    for (const auto& c : changes) {
        SCOPED_TRACE(c.name);
        auto r = send(c);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 500);
    }
    // The account must be missing from memory as well as from the file, or the player could sign
    // in until the next restart.
    EXPECT_EQ(login(h, "Ghost_1", "ghost-pass"), "");
    EXPECT_EQ(h.client().Get("/api/news")->body.find("Призрак"), std::string::npos);
    EXPECT_EQ(read_file(data.path() / "state.json"), before);

    fs::remove_all(blocker);
    // The same bodies are sent again. A 201 for the registration shows that the failed attempt did
    // not leave the name taken.
    for (const auto& c : changes) {
        SCOPED_TRACE(c.name);
        auto r = send(c);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, c.status) << r->body;
    }
    EXPECT_NE(login(h, "Ghost_1", "ghost-pass"), "");
    EXPECT_NE(h.client().Get("/api/news")->body.find("Призрак"), std::string::npos);
}

}  // namespace
}  // namespace devserver_test
