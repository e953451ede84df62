// The order in which a route refuses: the body's shape first, then the session and the rights,
// then the named record, then the fields. Clients rely on the status saying what to fix first.
#include "support/devserver_harness.hpp"

namespace devserver_test {
namespace {

TEST(Preamble, RefusalsComeInTheOrderBodySessionRecordFields) {
    Harness h;
    ASSERT_EQ(h.start(), "");
    std::string admin = login(h, "admin", "admin-dev-pass");
    std::string player = login(h, "Steve", "steve-dev-pass");
    ASSERT_FALSE(admin.empty());
    ASSERT_FALSE(player.empty());
    const std::string pending_user = std::string("/api/admin/users/") + kPendingId;

    struct Case {
        const char* method;
        std::string path;
        std::string body;
        std::string token;
        int status;
    } cases[] = {
        // A body that is no JSON object is refused before anyone is asked to sign in.
        {"POST", "/api/news", "{", "", 400},
        {"PUT", "/api/news/dev-news-1", "[]", "", 400},
        {"POST", "/api/admin/server-config", "x", player, 400},
        {"PUT", pending_user, "", "", 400},
        {"POST", "/api/user/skin-model", "{", "", 400},
        {"POST", "/api/launcher/verify-launch", "7", "", 400},
        // The skin model is checked before the session; with a valid one the session decides.
        {"POST", "/api/user/skin-model", R"({"model":"wide"})", "", 400},
        {"POST", "/api/user/skin-model", R"({"model":"slim"})", "", 401},
        // A well-formed body with bad fields: the session and the rights come first.
        {"POST", "/api/news", R"({"title":5})", "", 401},
        {"POST", "/api/news", R"({"title":5})", player, 403},
        {"POST", "/api/admin/server-config", R"({"connectServer":""})", "", 401},
        {"PUT", pending_user, R"({"role":"GOD"})", player, 403},
        // The record named in the path before the fields sent for it.
        {"PUT", "/api/admin/users/no-such-id", R"({"role":"GOD","username":7})", admin, 404},
        {"PUT", "/api/news/no-such-id", R"({"title":""})", admin, 404},
        {"DELETE", std::string("/api/admin/users/") + kAdminId, "", admin, 400},
        // And only then the fields.
        {"PUT", pending_user, R"({"role":"GOD","username":7})", admin, 400},
        {"PUT", "/api/news/dev-news-1", R"({"title":""})", admin, 400},
    };
    for (const auto& c : cases) {
        httplib::Request req;
        req.method = c.method;
        req.path = c.path;
        if (!c.token.empty()) req.headers = bearer(c.token);
        req.body = c.body;
        req.set_header("Content-Type", "application/json");
        auto r = h.client().send(req);
        ASSERT_TRUE(r) << c.method << " " << c.path;
        EXPECT_EQ(r->status, c.status) << c.method << " " << c.path << " " << c.body;
        EXPECT_TRUE(body_of(r)["error"].is_string()) << c.method << " " << c.path << " " << c.body;
    }

    // None of the refusals changed anything.
    auto users = body_of(h.client().Get("/api/admin/users", bearer(admin)))["users"];
    ASSERT_EQ(users.size(), 3u);
    EXPECT_EQ(users[2]["role"], "USER");
    EXPECT_EQ(users[2]["username"], "Newbie");
    auto news = body_of(h.client().Get("/api/news"))["news"];
    ASSERT_EQ(news.size(), 2u);
    EXPECT_FALSE(news[0]["title"].get<std::string>().empty());
    EXPECT_EQ(body_of(h.client().Get("/api/user/me", bearer(player)))["skinModel"], "classic");
}

// A change the state file could not take is answered 500, and nothing it was to replace is lost.
TEST(Preamble, AFailedSaveAnswers500AndKeepsTheOldFiles) {
    TempDir data;
    tarnhold::devserver::ServerOptions options;
    options.data_dir = data.path();
    Harness h(options);
    ASSERT_EQ(h.start(), "");
    std::string admin = login(h, "admin", "admin-dev-pass");
    ASSERT_FALSE(admin.empty());
    auto me = body_of(h.client().Get("/api/user/me", bearer(admin)));
    ASSERT_TRUE(me["capeUrl"].is_string());
    const std::string old_cape = me["capeUrl"];

    // Another connection holds the database's write lock: every later save fails, even as root.
    DbWriteLock busy(data.path());

    auto news = h.client().Post("/api/news", bearer(admin), R"({"title":"t","summary":"s"})", "application/json");
    ASSERT_TRUE(news);
    EXPECT_EQ(news->status, 500);
    EXPECT_EQ(body_of(news)["error"], "Не удалось сохранить данные сервера");

    auto cape = h.client().Post("/api/user/cape", bearer(admin),
                                httplib::MultipartFormDataItems{{"file", png_bytes(), "cape.png", "image/png"}});
    ASSERT_TRUE(cape);
    EXPECT_EQ(cape->status, 500);
    EXPECT_FALSE(body_of(cape).contains("capeUrl"));
    auto served = h.client().Get(old_cape);
    ASSERT_TRUE(served);
    EXPECT_EQ(served->status, 200) << "the cape still on record must not be removed when the save failed";

    auto log = h.log();
    EXPECT_TRUE(std::ranges::any_of(log, [](const std::string& l) { return l.starts_with("state save failed: "); }));
}

}  // namespace
}  // namespace devserver_test
