// The stored state over the server's life: what a killed server left behind, sessions that ran out, an
// older state file moved into the database.
#include "support/devserver_harness.hpp"

#include "crypto.hpp"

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

// The stored sessions, each [token hash, user id, expiry].
json state_sessions(const fs::path& data) {
    return db_rows(data, "SELECT token_hash, user_id, expires_at FROM sessions");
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

TEST(Store, ExpiredSessionsLeaveTheDatabaseAtStart) {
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
    ASSERT_EQ(state_sessions(data.path()).size(), 1u);
    db_rows(data.path(), "INSERT INTO sessions VALUES('" + std::string(64, 'a') + "', '" + kPlayerId + "', " +
                             std::to_string(now_ms() - 1) + ")");
    ASSERT_EQ(state_sessions(data.path()).size(), 2u);

    Harness h(o);
    ASSERT_EQ(h.start(), "");
    json sessions = state_sessions(data.path());
    ASSERT_EQ(sessions.size(), 1u) << sessions;
    EXPECT_NE(sessions[0][0], std::string(64, 'a'));
    EXPECT_EQ(h.client().Get("/api/user/me", bearer(token))->status, 200);
}

TEST(Store, ExpiredSessionsLeaveTheDatabaseWhileRunning) {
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

// A change the database does not take is answered 500 and leaves no trace: the player cannot sign in, the
// slide is not listed, and the same change succeeds once the database takes writes again.
TEST(Store, AChangeThatCannotBeSavedIsNotKept) {
    TempDir data;
    tarnhold::devserver::ServerOptions o;
    o.data_dir = data.path();
    Harness h(o);
    ASSERT_EQ(h.start(), "");
    const std::string admin = body_of(h.client().Post("/api/auth/dev-login", "{}", "application/json"))["token"];
    ASSERT_FALSE(admin.empty());
    const std::string before = db_dump(data.path());

    auto busy = std::make_unique<DbWriteLock>(data.path());
    const std::string player = json{{"username", "Ghost_1"}, {"password", "ghost-pass"}}.dump();
    const std::string slide = json{{"title", "Призрак"}, {"summary", "s"}}.dump();
    struct Change {
        std::string name, method, path, body;
        int status;
    };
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
    EXPECT_EQ(login(h, "Ghost_1", "ghost-pass"), "");
    EXPECT_EQ(h.client().Get("/api/news")->body.find("Призрак"), std::string::npos);
    EXPECT_EQ(db_dump(data.path()), before);

    busy.reset();
    for (const auto& c : changes) {
        SCOPED_TRACE(c.name);
        auto r = send(c);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, c.status) << r->body;
    }
    EXPECT_NE(login(h, "Ghost_1", "ghost-pass"), "");
    EXPECT_NE(h.client().Get("/api/news")->body.find("Призрак"), std::string::npos);
}

// An older state file moves into the database once: accounts, sessions, news and server info as they
// were, the file kept beside it under another name and never read again.
TEST(Store, AnOlderStateFileMovesIntoTheDatabaseOnce) {
    TempDir data;
    tarnhold::devserver::ServerOptions o;
    o.data_dir = data.path();
    const std::string hash = tarnhold::devserver::hash_password("old-pass-123", 1000);
    const std::string token(64, 'b');  // the session's token hash is that of no token; its own is below
    const json state = {
        {"telegramBot", "OldBot"},
        {"server", {{"serverName", "Old"}, {"connectServer", "old.example:25565"}}},
        {"accounts",
         {{{"id", "id-old"},
           {"username", "Oldtimer"},
           {"email", "old@example.test"},
           {"role", "USER"},
           {"status", "ACTIVE"},
           {"passwordHash", hash},
           {"telegramUsername", nullptr}}}},
        {"sessions", {{{"tokenHash", token}, {"userId", "id-old"}, {"expiresAt", now_ms() + 3600000}}}},
        {"news", {{{"id", "n-old"}, {"title", "Было"}, {"summary", "s"}}}},
    };
    write_file(data.path() / "state.json", state.dump(2));
    for (int start = 0; start < 2; ++start) {
        SCOPED_TRACE(start);
        Harness h(o);
        ASSERT_EQ(h.start(), "");
        EXPECT_FALSE(fs::exists(data.path() / "state.json"));
        EXPECT_EQ(read_file(data.path() / "state.json.migrated"), state.dump(2));
        EXPECT_NE(login(h, "Oldtimer", "old-pass-123"), "");
        EXPECT_EQ(body_of(h.client().Get("/api/news"))["news"][0]["title"], "Было");
        EXPECT_EQ(body_of(h.client().Get("/api/server/info"))["connectServer"], "old.example:25565");
        EXPECT_EQ(db_rows(data.path(), "SELECT 1 FROM sessions WHERE token_hash = '" + token + "'").size(), 1u);
    }
    // A later state.json beside the database is someone else's file: not read, not moved.
    write_file(data.path() / "state.json", "{\"accounts\": [");
    Harness again(o);
    EXPECT_EQ(again.start(), "");
    EXPECT_EQ(read_file(data.path() / "state.json"), "{\"accounts\": [");
}

// Sessions that end (a ban, a sign-out of every other session, a deletion) leave the database with the
// change that ended them; those made meanwhile stay.
TEST(Store, EndedSessionsLeaveTheDatabaseWithTheirChange) {
    TempDir data;
    tarnhold::devserver::ServerOptions o;
    o.data_dir = data.path();
    std::string steve, admin;
    {
        Harness h(o);
        ASSERT_EQ(h.start(), "");
        admin = admin_token(h);
        steve = login(h, "Steve", "steve-dev-pass");
        ASSERT_FALSE(steve.empty());
        const std::size_t before = state_sessions(data.path()).size();
        ASSERT_EQ(put_user(h, admin, kPlayerId, {{"status", "BANNED"}})->status, 200);
        EXPECT_EQ(state_sessions(data.path()).size(), before - 1);
        ASSERT_EQ(put_user(h, admin, kPlayerId, {{"status", "ACTIVE"}})->status, 200);
        EXPECT_EQ(state_sessions(data.path()).size(), before - 1);
    }
    Harness again(o);
    ASSERT_EQ(again.start(), "");
    EXPECT_EQ(again.client().Get("/api/user/me", bearer(steve))->status, 401);
    EXPECT_EQ(again.client().Get("/api/user/me", bearer(admin))->status, 200);
}

}  // namespace
}  // namespace devserver_test
