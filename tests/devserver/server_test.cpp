// The HTTP server as every route meets it: chunked bodies, wrong types, its headers, the simulated latency.
#include "support/devserver_harness.hpp"
#include "support/socket_flags.hpp"

namespace devserver_test {
namespace {

// Opens a plain TCP connection to the loopback address, for requests that have to be written byte
// by byte. The caller owns the returned descriptor and must close it; -1 means that the connection
// failed.
int connect_to(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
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
    if (fd < 0) return {};
    ::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
    std::string out;
    char buf[4096];
    // Reads until the blank line that ends the headers, or until the peer closes or an error
    // occurs. The result can therefore be cut short, or carry the first bytes of the body.
    for (ssize_t n; out.find("\r\n\r\n") == std::string::npos && (n = ::recv(fd, buf, sizeof buf, 0)) > 0;)
        out.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    return out;
}

TEST(Server, ChunkedBodiesAreRefusedUnread) {
    Harness h;
    ASSERT_EQ(h.start(), "");
    // The start of a 1 MB chunk, as the first of many: refused before the body is read.
    std::string head =
        "POST /api/auth/login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
        "Transfer-Encoding: chunked\r\n\r\n100000\r\n" +
        std::string(4096, ' ');
    // The chunk size is hexadecimal: 100000 stands for 1,048,576 bytes, of which only 4,096 are
    // sent. A server that wanted the whole chunk first would be left waiting.
    std::string reply = send_and_read_head(h.port(), head);
    // In "HTTP/1.1 411" the status takes positions 9 to 11, so at least 12 characters are needed;
    // substr would throw on a reply shorter than 9.
    ASSERT_GE(reply.size(), 12u) << reply;
    EXPECT_EQ(reply.substr(9, 3), "411") << reply.substr(0, 200);
}

TEST(Server, WrongTypesAnswer400WithAnError) {
    Harness h;
    ASSERT_EQ(h.start(), "");
    const std::string admin = admin_token(h);
    const std::string steve = login(h, "Steve", "steve-dev-pass");
    ASSERT_FALSE(admin.empty());
    ASSERT_FALSE(steve.empty());
    struct Case {
        const char* name;
        std::function<httplib::Result()> call;
    };
    // Each body is valid JSON with one value of the wrong type, so it is the type check that is
    // tested and not the parser. The calls run later, in the loop, and use the tokens by
    // reference.
    const std::vector<Case> cases = {
        {"login as a number",
         [&] { return h.client().Post("/api/auth/login", R"({"login":123,"password":"x"})", "application/json"); }},
        {"password as an array",
         [&] { return h.client().Post("/api/auth/login", R"({"login":"Steve","password":[]})", "application/json"); }},
        {"skin model as a number",
         [&] { return h.client().Post("/api/user/skin-model", bearer(steve), R"({"model":5})", "application/json"); }},
        {"resetSkin as a text",
         [&] {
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
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 400);
        EXPECT_TRUE(body_of(r)["error"].is_string()) << r->body;
    }
}

TEST(Server, EveryReplySaysNosniff) {
    TempDir cdn;
    write_file(cdn.path() / "modpacks/vanguard/mods/a.jar", "mod bytes");
    tarnhold::devserver::ServerOptions o;
    o.cdn_dir = cdn.path();
    Harness h(o);
    ASSERT_EQ(h.start(), "");
    auto c = h.client();
    // The replies come from different routes and outcomes, errors and a served file among them,
    // since a header set in one handler alone would be missing from the others.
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

TEST(Server, LatencyHoldsEachReplyBack) {
    tarnhold::devserver::ServerOptions o;
    o.latency_ms = 400;
    Harness h(o);
    ASSERT_EQ(h.start(), "");
    // The clock starts after the server is up, so startup time cannot count towards the 400 ms.
    const auto start = std::chrono::steady_clock::now();
    auto r = h.client().Get("/api/news");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    // Only the lower bound is checked, so a slow machine cannot fail the test.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(400));
}

}  // namespace
}  // namespace devserver_test
