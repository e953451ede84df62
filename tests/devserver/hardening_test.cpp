// A hostile or careless client: chunked and slow bodies, wrong types, banned accounts, odd timestamps.
#include "support/devserver_harness.hpp"

#include <openssl/sha.h>
#include <poll.h>

namespace devserver_test {
namespace {

// Opens a blocking TCP connection to the loopback address. The caller owns the returned descriptor
// and must close it; -1 means the connection failed and nothing is left open.
int connect_to(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    // Port and address must be in network byte order: port 3001 is 0x0BB9 and goes out as 0B, then
    // B9.
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Sends `head` and reads the reply's status line and headers.
std::string send_and_read_head(int port, const std::string& head) {
    int fd = connect_to(port);
    // An empty reply also stands for a failed connection, so callers check the length before they
    // cut the text.
    if (fd < 0) return {};
    ::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
    std::string out;
    char buf[4096];
    // Stops at the blank line that ends the headers, or when the peer closes or the read fails.
    // The whole text is searched each time, since the blank line may be split between two reads.
    // Some of the body may follow it in the result.
    for (ssize_t n; out.find("\r\n\r\n") == std::string::npos && (n = ::recv(fd, buf, sizeof buf, 0)) > 0;)
        out.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    return out;
}

// Sends just the fields given in `body`, so a test can change the role or the status alone. The
// result is empty when no reply came.
httplib::Result put_user(const Harness& h, const std::string& token, const std::string& id, const json& body) {
    return h.client().Put("/api/admin/users/" + std::string(id), bearer(token), body.dump(), "application/json");
}

TEST(Hardening, ChunkedBodiesAreRefusedUnread) {
    Harness h;
    ASSERT_EQ(h.start(), "");
    // The start of a 1 MB chunk, as the first of many: refused before the body is read.
    std::string head =
        "POST /api/auth/login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
        "Transfer-Encoding: chunked\r\n\r\n100000\r\n" +
        std::string(4096, ' ');
    // The chunk size 100000 is hexadecimal, so 1048576 bytes are announced but just 4096 sent. A
    // server that waited for the body would have nothing to answer yet.
    std::string reply = send_and_read_head(h.port(), head);
    // In "HTTP/1.1 411" the status starts at position 9 and takes three characters, so the substr
    // below needs at least 12.
    ASSERT_GE(reply.size(), 12u) << reply;
    EXPECT_EQ(reply.substr(9, 3), "411") << reply.substr(0, 200);
}

// Holds 64 unfinished requests open and then makes an ordinary one, which must be answered while
// the others are still waiting.
TEST(Hardening, SixtyFourSlowClientsDoNotStarveTheRest) {
    Harness h;
    ASSERT_EQ(h.start(), "");
    std::vector<int> slow;
    for (int i = 0; i < 64; ++i) {
        int fd = connect_to(h.port());
        ASSERT_GE(fd, 0);
        // The blank line that would end the headers is left out, so the server has to treat the
        // request as unfinished.
        std::string start = "POST /api/auth/login HTTP/1.1\r\nHost: 127.0.0.1\r\n";
        ::send(fd, start.data(), start.size(), MSG_NOSIGNAL);
        slow.push_back(fd);
    }
    // Each slow client keeps its request alive with one more header line now and then.
    std::atomic<bool> stop{false};
    // The thread reads `slow` by reference while the main thread reads it too. That works because
    // the vector no longer changes once the thread runs.
    std::thread trickle([&] {
        while (!stop) {
            // The line is 11 bytes long with its CR and LF. MSG_NOSIGNAL turns a write to a closed
            // connection into an error return instead of a signal that would end the test program.
            for (int fd : slow) ::send(fd, "X-Slow: 1\r\n", 11, MSG_NOSIGNAL);
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    });
    auto c = h.client();
    // A long limit, so a busy machine that answers late doesn't look like a server that never
    // answers.
    c.set_read_timeout(60);
    auto r = c.Get("/api/server/info");
    // Still held: the server has neither answered nor closed any slow connection.
    int held = 0;
    for (int fd : slow) {
        pollfd p{fd, POLLIN, 0};
        // With a zero timeout, poll returns 0 when there is nothing to read. A reply or a closed
        // connection would make the socket ready, so just the connections still waiting are
        // counted.
        held += ::poll(&p, 1, 0) == 0;
    }
    // The order matters: stop and join first, close next, assert last. Closing earlier would leave
    // the thread writing to freed descriptors, and a failed ASSERT before the join would destroy a
    // running std::thread, which terminates the program.
    stop = true;
    trickle.join();
    for (int fd : slow) ::close(fd);
    ASSERT_TRUE(r) << "no reply while 64 slow clients were connected";
    EXPECT_EQ(r->status, 200);
    // Shows that the load was real: had the server dropped the slow clients, the quick reply would
    // prove nothing.
    EXPECT_EQ(held, 64);
}

TEST(Hardening, WrongTypesAnswer400WithAnError) {
    Harness h;
    ASSERT_EQ(h.start(), "");
    const std::string admin = admin_token(h);
    const std::string steve = login(h, "Steve", "steve-dev-pass");
    ASSERT_FALSE(admin.empty());
    ASSERT_FALSE(steve.empty());
    // The calls are stored and run later in the loop. They capture the harness and tokens by
    // reference, so those must outlive the list.
    struct Case {
        const char* name;
        std::function<httplib::Result()> call;
    };
    const std::vector<Case> cases = {
        {"login as a number",
         [&] { return h.client().Post("/api/auth/login", R"({"login":123,"password":"x"})", "application/json"); }},
        {"password as an array",
         [&] { return h.client().Post("/api/auth/login", R"({"login":"Steve","password":[]})", "application/json"); }},
        {"skin model as a number",
         [&] { return h.client().Post("/api/user/skin-model", bearer(steve), R"({"model":5})", "application/json"); }},
        {"resetSkin as a text",
         [&] {
             // Text such as "yes" must not be taken as true; the next case asks the same of the
             // number 1.
             return put_user(h, admin, kPlayerId, {{"resetSkin", "yes"}});
         }},
        {"resetCape as a number",
         [&] {
             return put_user(h, admin, kPlayerId, {{"resetCape", 1}});
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = c.call();
        // No reply at all, for instance from a dropped connection, is a failure of its own and is
        // checked before the status is read.
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 400);
        EXPECT_TRUE(body_of(r)["error"].is_string()) << r->body;
    }
}

TEST(Hardening, ABanEndsSessionsAndSignInAndOnlyActiveAdminsAdminister) {
    Harness h;
    ASSERT_EQ(h.start(), "");
    const std::string admin = admin_token(h);
    // Steve becomes an administrator, then is banned: his session ends and he cannot sign in again.
    ASSERT_EQ(put_user(h, admin, kPlayerId, {{"role", "ADMIN"}})->status, 200);
    const std::string steve = login(h, "Steve", "steve-dev-pass");
    ASSERT_FALSE(steve.empty());
    // Proves that the token has admin rights before the ban, so the refusals that follow come from
    // the ban and not from a failed promotion.
    ASSERT_EQ(h.client().Get("/api/admin/users", bearer(steve))->status, 200);
    ASSERT_EQ(put_user(h, admin, kPlayerId, {{"status", "BANNED"}})->status, 200);
    // 401 and not 403: the session itself is gone, although the token was valid a moment ago.
    EXPECT_EQ(h.client().Get("/api/user/me", bearer(steve))->status, 401);
    EXPECT_EQ(put_user(h, steve, kAdminId, {{"status", "BANNED"}})->status, 401);
    // The password is correct, so the 403 and its message, "Account blocked", are caused by the
    // ban alone.
    auto again = h.client().Post("/api/auth/login", json{{"login", "Steve"}, {"password", "steve-dev-pass"}}.dump(),
                                 "application/json");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 403);
    EXPECT_EQ(body_of(again)["error"], "Аккаунт заблокирован");

    // An administrator who is not approved (pending) has no admin rights.
    ASSERT_EQ(put_user(h, admin, kPlayerId, {{"status", "PENDING_TELEGRAM"}})->status, 200);
    // Only the status was changed, so the role is still ADMIN. Sign-in works again, and the 403
    // below therefore means a valid session without admin rights.
    const std::string pending_admin = login(h, "Steve", "steve-dev-pass");
    ASSERT_FALSE(pending_admin.empty());
    auto refused = put_user(h, pending_admin, kAdminId, {{"role", "USER"}});
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 403);
    // The refused request tried to demote this account, so its role is read back to show that
    // nothing changed.
    EXPECT_EQ(body_of(h.client().Get("/api/user/me", bearer(admin)))["role"], "ADMIN");
}

TEST(Hardening, StateFileOfTheWrongShapeIsReportedDamaged) {
    // Each text is valid JSON with one value of the wrong type, so a syntax check alone would
    // accept it and the shape has to be checked too.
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
        // start() returns an empty text on success and otherwise the message, so the error can be
        // examined without a running server.
        std::string error = h.start();
        EXPECT_NE(error.find("is damaged ("), std::string::npos) << error;
        EXPECT_NE(error.find("move it away to start afresh"), std::string::npos) << error;
        // The damaged file must stay byte for byte as it was, because its owner may still want to
        // repair it.
        EXPECT_EQ(read_file(data.path() / "state.json"), text);
    }
}

// A change whose state file cannot be written is answered 500 and leaves no trace: the player cannot sign
// in, the slide is not listed, and the same change succeeds once the disk works again.
TEST(Hardening, AChangeThatCannotBeSavedIsNotKept) {
    TempDir data;
    tarnhold::devserver::ServerOptions o;
    o.data_dir = data.path();
    Harness h(o);
    ASSERT_EQ(h.start(), "");
    const std::string admin = body_of(h.client().Post("/api/auth/dev-login", "{}", "application/json"))["token"];
    ASSERT_FALSE(admin.empty());
    // Read after the sign-in, so the later comparison covers just the two changes that fail.
    const std::string before = read_file(data.path() / "state.json");

    // The temporary file's place is taken by a folder, so every save fails as on a full disk.
    const fs::path blocker = data.path() / ("state.json.tmp-" + std::to_string(::getpid()));
    // The block works only if the server's temporary file has exactly this name, process id
    // included. The inner folder keeps it from being empty, so a plain remove of that name fails
    // as well.
    fs::create_directories(blocker / "x");
    const std::string player = json{{"username", "Ghost_1"}, {"password", "ghost-pass"}}.dump();
    const std::string slide = json{{"title", "Призрак"}, {"summary", "s"}}.dump();
    // `status` is the code expected once saving works; the first round expects 500 for every
    // change.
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
    // The login helper gives an empty token when sign-in fails. Memory is checked here and in the
    // news list, the file on disk after that.
    EXPECT_EQ(login(h, "Ghost_1", "ghost-pass"), "");
    EXPECT_EQ(h.client().Get("/api/news")->body.find("Призрак"), std::string::npos);
    EXPECT_EQ(read_file(data.path() / "state.json"), before);

    fs::remove_all(blocker);
    // Sends exactly the same requests again. Had the failed registration left Ghost_1 behind in
    // memory, the name would now be taken and the 201 would not come.
    for (const auto& c : changes) {
        SCOPED_TRACE(c.name);
        auto r = send(c);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, c.status) << r->body;
    }
    EXPECT_NE(login(h, "Ghost_1", "ghost-pass"), "");
    EXPECT_NE(h.client().Get("/api/news")->body.find("Призрак"), std::string::npos);
}

TEST(Hardening, ExtremeTimestampsAreRefusedAsStale) {
    Harness h;
    ASSERT_EQ(h.start(), "");
    // The smallest value is the hard one: subtracting it from a current time passes the 64-bit
    // limit, since 1 - (-2^63) is already larger than 2^63 - 1, and signed overflow is undefined
    // in C++. The largest lies far in the future, and zero is simply old.
    for (std::int64_t ts :
         {std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max(), std::int64_t{0}}) {
        SCOPED_TRACE(ts);
        auto r = h.client().Post("/api/launcher/verify-launch", verify_body(kKey, kPlayerId, ts), "application/json");
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 401);
        // The message says that the launcher's signature is out of date and asks the player to
        // check the system clock, so these values must be reported as stale and not as malformed.
        EXPECT_EQ(body_of(r)["error"], "Подпись лаунчера устарела: проверьте системное время");
    }
}

TEST(Hardening, EveryReplySaysNosniff) {
    TempDir cdn;
    write_file(cdn.path() / "modpacks/vanguard/mods/a.jar", "mod bytes");
    tarnhold::devserver::ServerOptions o;
    o.cdn_dir = cdn.path();
    Harness h(o);
    ASSERT_EQ(h.start(), "");
    auto c = h.client();
    // Collects replies of different kinds (API data, a missing session, unknown pages, a file, an
    // OPTIONS request), so a header set for just one kind would be missed on another.
    std::vector<httplib::Result> replies;
    replies.push_back(c.Get("/api/news"));
    replies.push_back(c.Get("/api/user/me"));                       // 401
    replies.push_back(c.Get("/no/such/page"));                      // 404
    replies.push_back(c.Get("/cdn/modpacks/vanguard/mods/a.jar"));  // a file
    replies.push_back(c.Get("/textures/skins/none.png"));           // 404 texture
    replies.push_back(c.Options("/api/news"));
    for (const auto& r : replies) {
        ASSERT_TRUE(r);
        EXPECT_EQ(r->get_header_value("X-Content-Type-Options"), "nosniff") << r->status << " " << r->body;
    }
}

TEST(Hardening, ManifestNamesEachFilesDigest) {
    TempDir cdn;
    write_file(cdn.path() / "modpacks/vanguard/mods/a.jar", "mod bytes");
    tarnhold::devserver::ServerOptions o;
    o.cdn_dir = cdn.path();
    Harness h(o);
    ASSERT_EQ(h.start(), "");
    auto r = h.client().Get("/api/modpack/manifest?profile=vanguard");
    ASSERT_TRUE(r);
    auto files = body_of(r)["files"];
    ASSERT_EQ(files.size(), 1u);
    unsigned char digest[SHA256_DIGEST_LENGTH];
    const std::string bytes = "mod bytes";
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
    std::string hex;
    // The table lookup keeps leading zeros: 0x0f gives 15 >> 4 = 0 and 15 & 15 = 15, so "0f". The
    // manifest must use the same lower-case form, as the texts are compared directly.
    for (unsigned char b : digest) {
        static const char* d = "0123456789abcdef";
        hex += d[b >> 4];
        hex += d[b & 15];
    }
    EXPECT_EQ(files[0]["sha256"], hex);
}

TEST(Hardening, LatencyHoldsEachReplyBack) {
    tarnhold::devserver::ServerOptions o;
    o.latency_ms = 400;
    Harness h(o);
    ASSERT_EQ(h.start(), "");
    // The clock starts before the request, so the whole delay is measured, and a steady clock is
    // not moved by changes to the system time. There is no upper limit, because a busy machine may
    // take longer than 400 ms.
    const auto start = std::chrono::steady_clock::now();
    auto r = h.client().Get("/api/news");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(400));
}

}  // namespace
}  // namespace devserver_test
