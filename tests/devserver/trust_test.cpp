// What a foreign web page, a password guesser or a careless client can do to a running dev backend.
#include "support/devserver_harness.hpp"
#include "support/socket_flags.hpp"

#include <poll.h>

#include <atomic>

namespace devserver_test {
namespace {

// One request exactly as a page or a script would send it; Host is the client's unless given.
struct Case {
    // A case is filled in by position, so the order of these fields must match the rows of the
    // table.
    const char* what;
    const char* method;
    const char* path;
    std::string host;    // empty: the server's own address
    std::string origin;  // empty: none sent
    std::string content_type;
    std::string body;
    // When set, the request carries a fresh administrator token, so a refusal cannot be put down
    // to a missing sign-in.
    bool as_admin;
    int status;
};

// Turns a case into a real request. An empty Host or Origin adds no header, which leaves the
// client's own Host in place. Any method other than GET is sent as POST.
httplib::Result send(const Harness& h, const Case& c) {
    httplib::Headers headers;
    if (!c.host.empty()) headers.emplace("Host", c.host);
    if (!c.origin.empty()) headers.emplace("Origin", c.origin);
    if (c.as_admin) headers.emplace("Authorization", "Bearer " + admin_token(h));
    auto client = h.client();
    if (std::string(c.method) == "GET") return client.Get(c.path, headers);
    return client.Post(c.path, headers, c.body, c.content_type.c_str());
}

TEST(Trust, ForeignPagesHostsAndBodyTypesAreRefused) {
    Harness h;
    ASSERT_EQ(h.start(), "");
    const std::string port = std::to_string(h.port());
    const std::string self = "http://127.0.0.1:" + port;
    const std::string json_type = "application/json";
    const std::string reg = R"({"username":"Mallory","password":"mallory-pass1"})";
    const std::vector<Case> cases = {
        // A page of another site, reached by rebinding its name to 127.0.0.1.
        {"dev-login, foreign Host and Origin", "POST", "/api/auth/dev-login", "evil.example:" + port,
         "http://evil.example:" + port, json_type, "{}", false, 403},
        {"dev-login, foreign Host only", "POST", "/api/auth/dev-login", "evil.example:" + port, "", json_type, "{}",
         false, 403},
        {"dev-login, foreign Origin", "POST", "/api/auth/dev-login", "", "http://evil.example", json_type, "{}", false,
         403},
        {"admin list, foreign Host", "GET", "/api/admin/users", "evil.example:" + port, "", "", "", true, 403},
        {"news, foreign Origin", "GET", "/api/news", "", "https://evil.example", "", "", false, 403},
        // A form-like POST that skips the browser's preflight.
        {"text/plain sign-up, foreign Origin", "POST", "/api/auth/register", "", "http://evil.example", "text/plain",
         reg, false, 403},
        {"text/plain sign-up", "POST", "/api/auth/register", "", "", "text/plain", reg, false, 415},
        {"form sign-in", "POST", "/api/auth/login", "", "", "application/x-www-form-urlencoded",
         R"({"login":"admin","password":"admin-dev-pass"})", false, 415},
        {"text/plain news", "POST", "/api/news", "", "", "text/plain", R"({"title":"x"})", true, 415},
        // The launcher's own page, the dev front end and curl keep working.
        {"dev-login from the app page", "POST", "/api/auth/dev-login", "", "app://main", json_type, "{}", false, 200},
        {"dev-login as localhost", "POST", "/api/auth/dev-login", "localhost:" + port, "", json_type, "{}", false, 200},
        {"dev-login as [::1]", "POST", "/api/auth/dev-login", "[::1]:" + port, "", json_type, "{}", false, 200},
        {"sign-in from the dev front end", "POST", "/api/auth/login", "", "http://localhost:5173",
         "application/json; charset=utf-8", R"({"login":"admin","password":"admin-dev-pass"})", false, 200},
        {"news from its own page", "GET", "/api/news", "", self, "", "", false, 200},
        {"news from the front end's preview", "GET", "/api/news", "", "http://127.0.0.1:4173", "", "", false, 200},
        // Another program's page on this machine is no front end of ours: no developer sign-in, no admin call.
        {"dev-login from a page on another local port", "POST", "/api/auth/dev-login", "", "http://127.0.0.1:8080",
         json_type, "{}", false, 403},
        {"server address from a page on another local port", "POST", "/api/admin/server-config", "",
         "http://localhost:9000", json_type, R"({"address":"evil.example:25565"})", true, 403},
        {"dev-login as a form", "POST", "/api/auth/dev-login", "", "", "application/x-www-form-urlencoded", "{}", false,
         415},
        {"news from a page of a look-alike name", "GET", "/api/news", "", "http://127.0.0.1:80.evil.example", "", "",
         false, 403},
        {"admin list from the app page", "GET", "/api/admin/users", "", "app://main", "", "", true, 200},
    };
    for (const auto& c : cases) {
        auto r = send(h, c);
        ASSERT_TRUE(r) << c.what;
        EXPECT_EQ(r->status, c.status) << c.what << ": " << r->body;
        if (c.status >= 400) {
            EXPECT_TRUE(body_of(r)["error"].is_string()) << c.what;
        }
        if (c.status == 200 && std::string(c.path) == "/api/auth/dev-login") {
            EXPECT_EQ(body_of(r)["user"]["role"], "ADMIN") << c.what;
        }
    }
    // Neither refused sign-up made an account.
    EXPECT_EQ(login(h, "Mallory", "mallory-pass1"), "");
}

TEST(Trust, ThePublicAddressIsAcceptedAsHost) {
    Harness h;
    // Set before start, while the options can still shape the server.
    h.options().public_url = "http://play.example:8080";
    ASSERT_EQ(h.start(), "");
    // Names must match the public address, but a numeric address passes with a foreign port or
    // with none. Rebinding needs a name that the attacking page controls, and a literal address
    // has none to rebind.
    for (auto [host, status] : {std::pair{"play.example:8080", 200},
                                {"other.example:8080", 403},
                                {"192.168.1.20:3001", 200},
                                {"127.0.0.1", 200}}) {
        auto r = h.client().Get("/api/news", {{"Host", host}});
        ASSERT_TRUE(r) << host;
        EXPECT_EQ(r->status, status) << host;
    }
}

// A test clock: guessing is judged against it, not against the wall.
struct Clock {
    // Atomic because the server's threads read it while the test moves it. Time stands still
    // between calls to advance_s, which makes the expected waits exact.
    std::atomic<std::int64_t> ms{1'000'000};
    void advance_s(int s) { ms += s * 1000; }
};

// Builds the body through the JSON library, so names and passwords are escaped correctly. The name
// may be a user name or an e-mail address.
httplib::Result sign_in(const Harness& h, const std::string& name, const std::string& password) {
    return h.client().Post("/api/auth/login", json{{"login", name}, {"password", password}}.dump(), "application/json");
}

// Follows the lockout through its stages on a clock moved by hand: five failures are answered 401,
// then tries get 429 for 60 seconds, a further failure doubles the wait, and a quiet quarter hour
// clears the count.
TEST(Trust, GuessedPasswordsAreSlowedDown) {
    // Declared before the harness, whose options keep a reference to it.
    Clock clock;
    tarnhold::devserver::ServerOptions o;
    o.clock_ms = [&clock] { return clock.ms.load(); };
    Harness h(o);
    ASSERT_EQ(h.start(), "");

    for (int i = 0; i < 5; ++i) {
        auto r = sign_in(h, "Steve", "wrong-" + std::to_string(i));
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 401) << i;
    }
    // The sixth try, even the right password, waits.
    for (int i = 0; i < 200; ++i) {
        // The last of the 200 tries has the right password and is refused like the others, so the
        // answer gives a guesser no hint.
        auto r = sign_in(h, "Steve", i == 199 ? "steve-dev-pass" : "wrong");
        ASSERT_TRUE(r);
        ASSERT_EQ(r->status, 429) << i;
        // The value stays at 60 through all 200 tries: the clock does not move, and refused tries
        // do not lengthen the wait.
        EXPECT_EQ(r->get_header_value("Retry-After"), "60");
        EXPECT_TRUE(body_of(r)["error"].is_string());
    }
    // By e-mail too: the account is the same.
    EXPECT_EQ(sign_in(h, "STEVE@tarnhold.local", "steve-dev-pass")->status, 429);

    // One second past the 60, but well inside the quarter hour, so the five earlier failures still
    // count afterwards.
    clock.advance_s(61);
    auto ok = sign_in(h, "Steve", "steve-dev-pass");
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->status, 200);

    // The address has failed five times within the quarter hour: one more failure, on any account,
    // shuts it out for twice as long.
    EXPECT_EQ(sign_in(h, "admin", "wrong")->status, 401);
    // The right password of an account with a single failure is refused too, which shows that the
    // count belongs to the address and not only to the account.
    auto doubled = sign_in(h, "admin", "admin-dev-pass");
    ASSERT_TRUE(doubled);
    EXPECT_EQ(doubled->status, 429);
    // Twice the first wait: 2 times 60 seconds.
    EXPECT_EQ(doubled->get_header_value("Retry-After"), "120");

    // After the quarter hour with no failure, everything starts afresh.
    clock.advance_s(15 * 60 + 1);
    EXPECT_EQ(sign_in(h, "admin", "admin-dev-pass")->status, 200);
}

// Six sign-ins compete for a single hashing slot with no waiting allowed. The high iteration count
// makes each hash slow enough for the requests to overlap; with quick hashes they might all
// succeed in turn.
TEST(Trust, PasswordHashesRunNoMoreAtOnceThanAllowed) {
    tarnhold::devserver::ServerOptions o;
    o.pbkdf2_iterations = 300'000;
    o.max_hashing = 1;
    o.hash_wait_ms = 0;
    Harness h(o);
    ASSERT_EQ(h.start(), "");
    std::vector<std::thread> threads;
    // Sized before the threads start, so each one writes only its own element and the vectors
    // never move their storage. No lock is needed, because the results are read after the joins.
    std::vector<int> statuses(6);
    std::vector<std::string> retry(6);
    for (size_t i = 0; i < statuses.size(); ++i) {
        // The index is captured by value; a reference would follow the loop's counter.
        threads.emplace_back([&, i] {
            auto r = sign_in(h, "Steve", "steve-dev-pass");
            // A request without any reply becomes -1, which the check for 200 or 503 below reports
            // as a failure.
            statuses[i] = r ? r->status : -1;
            if (r) retry[i] = r->get_header_value("Retry-After");
        });
    }
    for (auto& t : threads) t.join();
    size_t busy = 0;
    for (size_t i = 0; i < statuses.size(); ++i) {
        EXPECT_TRUE(statuses[i] == 200 || statuses[i] == 503) << statuses[i];
        if (statuses[i] == 503) {
            ++busy;
            EXPECT_FALSE(retry[i].empty());
        }
    }
    // The two bounds belong together: at least one request was turned away, and at least one got
    // through. The exact split depends on thread timing.
    EXPECT_GT(busy, 0u);
    EXPECT_LT(busy, statuses.size());
    // A busy server is no failed guess: the account is not shut out.
    EXPECT_EQ(sign_in(h, "Steve", "steve-dev-pass")->status, 200);
}

TEST(Trust, APasswordChangeEndsTheAccountsOtherSessions) {
    Harness h;
    ASSERT_EQ(h.start(), "");
    const std::string steve = login(h, "Steve", "steve-dev-pass");
    const std::string admin = admin_token(h);
    // A second session of the same administrator, to tell the session that makes a change from the
    // account's others.
    const std::string admin_other = admin_token(h);
    ASSERT_FALSE(steve.empty());
    auto c = h.client();
    ASSERT_EQ(c.Get("/api/user/me", bearer(steve))->status, 200);

    auto reset = c.Put(std::string("/api/admin/users/") + kPlayerId, bearer(admin),
                       json{{"password", "new-steve-pass"}}.dump(), "application/json");
    ASSERT_TRUE(reset);
    ASSERT_EQ(reset->status, 200) << reset->body;
    // The old token fails although it has not expired: the reset by the administrator ended the
    // session.
    EXPECT_EQ(c.Get("/api/user/me", bearer(steve))->status, 401);
    EXPECT_FALSE(login(h, "Steve", "new-steve-pass").empty());

    // An administrator's own new password ends their other sessions, not the one that set it.
    auto own = c.Put(std::string("/api/admin/users/") + kAdminId, bearer(admin),
                     json{{"password", "new-admin-pass"}}.dump(), "application/json");
    ASSERT_TRUE(own);
    ASSERT_EQ(own->status, 200) << own->body;
    EXPECT_EQ(c.Get("/api/user/me", bearer(admin))->status, 200);
    EXPECT_EQ(c.Get("/api/user/me", bearer(admin_other))->status, 401);

    // Other edits keep sessions.
    const std::string steve2 = login(h, "Steve", "new-steve-pass");
    // An edit without a password must leave sessions alone. It uses a new token for Steve, as the
    // first one ended with the reset.
    auto rename = c.Put(std::string("/api/admin/users/") + kPlayerId, bearer(admin),
                        json{{"telegramUsername", "steve_tg"}}.dump(), "application/json");
    ASSERT_EQ(rename->status, 200);
    EXPECT_EQ(c.Get("/api/user/me", bearer(steve2))->status, 200);
}

// Addresses are compared without regard to case, an account does not clash with itself, and empty
// addresses do not clash with each other. Without the first rule, sign-in by e-mail could match
// two accounts.
TEST(Trust, NoTwoAccountsShareAnEmail) {
    Harness h;
    ASSERT_EQ(h.start(), "");
    const std::string admin = admin_token(h);
    auto c = h.client();
    auto put = [&](const char* id, const std::string& email) {
        return c.Put(std::string("/api/admin/users/") + id, bearer(admin), json{{"email", email}}.dump(),
                     "application/json");
    };
    // Differs from Steve's address in case alone, so an exact comparison would miss the conflict.
    auto taken = put(kPendingId, "Steve@Tarnhold.LOCAL");
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->status, 409);
    EXPECT_TRUE(body_of(taken)["error"].is_string());
    // Sign-in by e-mail still finds the one owner.
    EXPECT_FALSE(login(h, "steve@tarnhold.local", "steve-dev-pass").empty());

    EXPECT_EQ(put(kPlayerId, "STEVE@tarnhold.local")->status, 200) << "the account's own address in another case";
    EXPECT_EQ(put(kPendingId, "newbie@tarnhold.local")->status, 200);
    EXPECT_EQ(put(kPendingId, "")->status, 200);
    EXPECT_EQ(put(kAdminId, "")->status, 200) << "no address is no clash";
}

// The request has neither Content-Length nor Transfer-Encoding, so the server cannot tell whether
// a body will follow. It goes out over a raw socket to keep control of the headers, which a client
// library would complete by itself.
TEST(Trust, APostWithoutLengthIsRefusedAtOnce) {
    Harness h;
    ASSERT_EQ(h.start(), "");
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(h.port()));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    const std::string head =
        "POST /api/auth/login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n\r\n";
    ::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
    // The server's read timeout is 10 s; the answer must come well before it.
    pollfd p{fd, POLLIN, 0};
    // The limit of 5000 ms is half the read timeout, so an answer sent only after that timeout
    // fails here. On a timeout poll returns 0, not 1.
    ASSERT_EQ(::poll(&p, 1, 5000), 1) << "no answer while the body was awaited";
    char buf[512];
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    ::close(fd);
    // More than 12 bytes are needed for the nine characters of "HTTP/1.1 " and the three digits
    // read next.
    ASSERT_GT(n, 12);
    EXPECT_EQ(std::string(buf + 9, 3), "411") << std::string(buf, static_cast<size_t>(n));
}

}  // namespace
}  // namespace devserver_test
