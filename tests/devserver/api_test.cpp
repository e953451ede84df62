/*
 * Drives the development server over real HTTP requests and checks the status, the JSON body and
 * what each request leaves behind. A test starts a Harness, gets a token by signing in or
 * registering, and passes it as a bearer header to the routes under test. Tests on the Api fixture
 * run with default options; those that need other options or a data directory of their own build
 * the Harness themselves, and the options must be set before it starts. After refused requests the
 * state is often read back, since an error status alone does not show that nothing was changed.
 */
#include "support/devserver_harness.hpp"

namespace devserver_test {
namespace {

// GoogleTest builds a new fixture object for each test, so each one gets its own server. The exact
// counts of players and news below depend on no other test having changed them.
class Api : public ::testing::Test {
protected:
    // start() returns an error text, empty on success. A fatal failure here keeps the test body
    // from running against a server that is not up.
    void SetUp() override { ASSERT_EQ(h.start(), ""); }
    Harness h;
};

// An account is usable as soon as it is registered, but it starts as pending, with a code that
// ties it to Telegram. The same code must appear in the deep link, or the player would confirm
// with a code the server never gave out.
TEST_F(Api, RegistrationCreatesPendingTelegramAccountWithCode) {
    auto r = h.client().Post("/api/auth/register", json{{"username", "Rookie_1"}, {"password", "secret-pass"}}.dump(),
                             "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 201);
    json j = body_of(r);
    ASSERT_EQ(j["token"].get<std::string>().size(), 64u);
    const json& user = j["user"];
    EXPECT_EQ(user["username"], "Rookie_1");
    EXPECT_EQ(user["role"], "USER");
    EXPECT_EQ(user["status"], "PENDING_TELEGRAM");
    std::string code = user["telegramVerificationCode"];
    EXPECT_FALSE(code.empty());
    EXPECT_EQ(user["telegramDeepLink"], "https://t.me/TarnholdBot?start=" + code);
    // The account is sent to the client, so the stored password hash must not travel with it.
    EXPECT_FALSE(user.contains("passwordHash"));

    // The new session works at once, and the name is now taken in any letter case.
    auto me = h.client().Get("/api/user/me", bearer(j["token"]));
    ASSERT_TRUE(me);
    EXPECT_EQ(me->status, 200);
    EXPECT_EQ(body_of(me)["id"], user["id"]);
    // Differs from the first name in letter case alone, with another password, so the 409 comes
    // from the name.
    auto again = h.client().Post("/api/auth/register",
                                 json{{"username", "rookie_1"}, {"password", "other-pass"}}.dump(), "application/json");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 409);
    EXPECT_EQ(body_of(again)["error"], "Игрок с таким никнеймом уже зарегистрирован");
    // Two registrations never share a verification code.
    auto other = h.client().Post(
        "/api/auth/register", json{{"username", "Rookie_2"}, {"password", "secret-pass"}}.dump(), "application/json");
    EXPECT_NE(body_of(other)["user"]["telegramVerificationCode"], code);
}

TEST_F(Api, RegistrationRefusals) {
    // The 400 rows break the form: a name of 2 or 17 characters, a space or a non-ASCII letter in
    // it, a password of 5, a missing password, a body that is no JSON or no object. "admin" is
    // well formed but taken, which is a conflict and so 409.
    struct Case {
        std::string body;
        int status;
    } cases[] = {
        {R"({"username":"ab","password":"secret-pass"})", 400},
        {R"({"username":"has space","password":"secret-pass"})", 400},
        {R"({"username":"Ünicode","password":"secret-pass"})", 400},
        {R"({"username":"seventeen_chars_x","password":"secret-pass"})", 400},
        {R"({"username":"GoodName","password":"12345"})", 400},
        {R"({"username":"GoodName"})", 400},
        {R"({"username":"admin","password":"secret-pass"})", 409},
        {R"(not json)", 400},
        {R"(["username","password"])", 400},
    };
    for (const auto& c : cases) {
        auto r = h.client().Post("/api/auth/register", c.body, "application/json");
        ASSERT_TRUE(r) << c.body;
        EXPECT_EQ(r->status, c.status) << c.body;
        json j = body_of(r);
        ASSERT_TRUE(j.is_object()) << c.body;
        // Even a body that cannot be parsed gets a JSON object with a text in it, so a client can
        // read "error" on each of these refusals.
        EXPECT_TRUE(j["error"].is_string() && !j["error"].get<std::string>().empty()) << c.body;
    }
}

// The name matches in any letter case, and the e-mail address works in its place.
TEST_F(Api, LoginByNameOrEmailAndRefusals) {
    EXPECT_FALSE(login(h, "Steve", "steve-dev-pass").empty());
    EXPECT_FALSE(login(h, "steve", "steve-dev-pass").empty());
    EXPECT_FALSE(login(h, "steve@tarnhold.local", "steve-dev-pass").empty());

    // A wrong password and an unknown name get the same status and text, so the reply does not
    // tell which names exist. A missing or empty field is a malformed request instead and gets
    // 400.
    struct Case {
        json body;
        int status;
        std::string error;
    } cases[] = {
        {{{"login", "Steve"}, {"password", "wrong-pass"}}, 401, "Неверный никнейм или пароль"},
        {{{"login", "Nobody"}, {"password", "steve-dev-pass"}}, 401, "Неверный никнейм или пароль"},
        {{{"login", "Steve"}}, 400, "Введите никнейм и пароль"},
        {{{"login", ""}, {"password", "x"}}, 400, "Введите никнейм и пароль"},
    };
    for (const auto& c : cases) {
        auto r = h.client().Post("/api/auth/login", c.body.dump(), "application/json");
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, c.status) << c.body;
        EXPECT_EQ(body_of(r)["error"], c.error) << c.body;
    }
}

TEST_F(Api, SessionsAreRequiredAndChecked) {
    // No header at all, a token of the wrong length, one with the length of a real token that was
    // never issued, and another scheme than Bearer: all must end in the same 401.
    for (const auto& headers : {httplib::Headers{}, bearer("not-a-token"), bearer(std::string(64, 'a')),
                                httplib::Headers{{"Authorization", "Basic abc"}}}) {
        auto r = h.client().Get("/api/user/me", headers);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 401);
        EXPECT_TRUE(body_of(r)["error"].is_string());
    }
    // A pending account can sign in and read its own data; that is how the player gets at the deep
    // link again.
    std::string token = login(h, "Newbie", "newbie-dev-pass");
    auto me = h.client().Get("/api/user/me", bearer(token));
    ASSERT_TRUE(me);
    EXPECT_EQ(body_of(me)["status"], "PENDING_TELEGRAM");
    EXPECT_EQ(body_of(me)["telegramDeepLink"], "https://t.me/TarnholdBot?start=TH-7KQ4ZP");
}

// No name or password is sent. The token is then used on an admin route, because the role in the
// reply alone would not prove that the session has the rights.
TEST_F(Api, DevLoginGivesAdminSession) {
    auto r = h.client().Post("/api/auth/dev-login", "{}", "application/json");
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200);
    json j = body_of(r);
    EXPECT_EQ(j["user"]["role"], "ADMIN");
    auto users = h.client().Get("/api/admin/users", bearer(j["token"]));
    ASSERT_TRUE(users);
    EXPECT_EQ(users->status, 200);
    // The accounts a new server starts with: the administrator, Steve and Newbie.
    EXPECT_EQ(body_of(users)["users"].size(), 3u);
}

// The switched-off route still answers, with 403 and an error text, and gives no session.
TEST(ApiOptions, DevLoginCanBeSwitchedOff) {
    tarnhold::devserver::ServerOptions o;
    o.dev_login = false;
    Harness h(o);
    ASSERT_EQ(h.start(), "");
    auto r = h.client().Post("/api/auth/dev-login", "{}", "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 403);
    EXPECT_TRUE(body_of(r)["error"].is_string());
}

// Each operation is tried twice: without a token it must give 401, who are you, and with a
// player's token 403, not allowed. The state is compared at the end, so an operation that was
// refused in its reply but carried out all the same would still be caught.
TEST_F(Api, AdminOperationsRefusedForGuestsAndPlayers) {
    std::string player = login(h, "Steve", "steve-dev-pass");
    ASSERT_FALSE(player.empty());
    struct Op {
        std::string method, path, body;
    } ops[] = {
        {"GET", "/api/admin/users", ""},
        {"PUT", std::string("/api/admin/users/") + kPendingId, R"({"status":"ACTIVE"})"},
        {"DELETE", std::string("/api/admin/users/") + kPendingId, ""},
        {"POST", "/api/admin/server-config", R"({"connectServer":"evil:25565"})"},
        {"POST", "/api/news", R"({"title":"t","summary":"s"})"},
        {"PUT", "/api/news/dev-news-1", R"({"title":"t","summary":"s"})"},
        {"DELETE", "/api/news/dev-news-1", ""},
    };
    for (const auto& op : ops) {
        // The empty string stands for the guest, for whom no Authorization header is set.
        for (const auto& [token, status] : {std::pair{std::string(), 401}, std::pair{player, 403}}) {
            // The request is filled in by hand because the method varies by row; the client's Get,
            // Put and Delete calls each fix it.
            httplib::Request req;
            req.method = op.method;
            req.path = op.path;
            if (!token.empty()) req.headers = bearer(token);
            if (!op.body.empty()) {
                req.body = op.body;
                req.set_header("Content-Type", "application/json");
            }
            auto c = h.client();
            auto r = c.send(req);
            ASSERT_TRUE(r) << op.method << " " << op.path;
            EXPECT_EQ(r->status, status) << op.method << " " << op.path;
            EXPECT_TRUE(body_of(r)["error"].is_string()) << op.method << " " << op.path;
        }
    }
    // Nothing changed.
    std::string admin = login(h, "admin", "admin-dev-pass");
    // One DELETE that went through would leave two players here, and one POST would make the news
    // three.
    auto users = body_of(h.client().Get("/api/admin/users", bearer(admin)))["users"];
    EXPECT_EQ(users.size(), 3u);
    EXPECT_EQ(body_of(h.client().Get("/api/news"))["news"].size(), 2u);
    EXPECT_EQ(body_of(h.client().Get("/api/server/info"))["connectServer"], "127.0.0.1:25565");
}

// Each successful change answers with the whole list, so a page can redraw from the reply without
// a second request. The count goes from 2 to 3 and back to 2.
TEST_F(Api, NewsCrudRepliesWithWholeList) {
    std::string admin = login(h, "admin", "admin-dev-pass");
    auto c = h.client();
    // The spaces around the tag are deliberate: the stored value must come back trimmed.
    json entry = {{"tag", " UPDATE 3 "}, {"tagColor", "purple"}, {"title", "Новый сезон"}, {"date", "1 Января 2027"},
                  {"summary", "Текст"},  {"imageUrl", ""},       {"overlayOpacity", 40}};
    auto created = c.Post("/api/news", bearer(admin), entry.dump(), "application/json");
    ASSERT_TRUE(created);
    EXPECT_EQ(created->status, 201);
    json list = body_of(created)["news"];
    ASSERT_EQ(list.size(), 3u);
    // A new entry goes to the front of the list.
    EXPECT_EQ(list[0]["title"], "Новый сезон");
    EXPECT_EQ(list[0]["tag"], "UPDATE 3");
    EXPECT_EQ(list[0]["overlayOpacity"], 40);
    std::string id = list[0]["id"];
    EXPECT_FALSE(id.empty());

    // An update replaces the text in place: the entry stays first and keeps its id.
    entry["title"] = "Исправленный заголовок";
    auto updated = c.Put("/api/news/" + id, bearer(admin), entry.dump(), "application/json");
    ASSERT_TRUE(updated);
    EXPECT_EQ(updated->status, 200);
    EXPECT_EQ(body_of(updated)["news"][0]["title"], "Исправленный заголовок");
    EXPECT_EQ(body_of(updated)["news"][0]["id"], id);

    // A title of two spaces counts as empty, so trimming has to come before the check for a
    // missing title.
    auto invalid =
        c.Put("/api/news/" + id, bearer(admin), json{{"title", "  "}, {"summary", "x"}}.dump(), "application/json");
    ASSERT_TRUE(invalid);
    EXPECT_EQ(invalid->status, 400);
    EXPECT_EQ(body_of(invalid)["error"], "Заполните заголовок и текст новости");

    auto removed = c.Delete("/api/news/" + id, bearer(admin));
    ASSERT_TRUE(removed);
    EXPECT_EQ(removed->status, 200);
    EXPECT_EQ(body_of(removed)["news"].size(), 2u);

    // httplib::Result can be moved but not copied, so the results are pushed one by one; an
    // initializer list would need copies.
    std::vector<httplib::Result> missing;
    missing.push_back(c.Delete("/api/news/" + id, bearer(admin)));
    missing.push_back(c.Put("/api/news/" + id, bearer(admin), entry.dump(), "application/json"));
    for (const auto& r : missing) {
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 404);
        EXPECT_EQ(body_of(r)["error"], "Новость не найдена");
    }
    // Still two entries, so the PUT to the removed id did not bring it back.
    EXPECT_EQ(body_of(c.Get("/api/news"))["news"].size(), 2u);
}

TEST_F(Api, AdminEditsPlayers) {
    std::string admin = login(h, "admin", "admin-dev-pass");
    auto c = h.client();
    std::string path = std::string("/api/admin/users/") + kPendingId;

    // An edit may carry a single field.
    auto approved = c.Put(path, bearer(admin), R"({"status":"ACTIVE"})", "application/json");
    ASSERT_TRUE(approved);
    EXPECT_EQ(approved->status, 200);
    EXPECT_EQ(body_of(approved)["user"]["status"], "ACTIVE");

    json profile = {{"username", "Veteran"}, {"email", "vet@example.org"},    {"role", "USER"},
                    {"status", "ACTIVE"},    {"telegramUsername", "@vet_tg"}, {"password", "brand-new-pass"}};
    auto edited = c.Put(path, bearer(admin), profile.dump(), "application/json");
    ASSERT_TRUE(edited);
    ASSERT_EQ(edited->status, 200);
    json user = body_of(edited)["user"];
    EXPECT_EQ(user["username"], "Veteran");
    EXPECT_EQ(user["email"], "vet@example.org");
    // The leading @ is dropped, so the name is stored bare whichever way it is typed.
    EXPECT_EQ(user["telegramUsername"], "vet_tg");
    // The old name with the old password must fail, and the new pair must work at once.
    EXPECT_TRUE(login(h, "Newbie", "newbie-dev-pass").empty());
    EXPECT_FALSE(login(h, "Veteran", "brand-new-pass").empty());

    // An explicit null clears the field, which is different from leaving the field out.
    auto cleared = c.Put(path, bearer(admin), R"({"telegramUsername":null})", "application/json");
    EXPECT_TRUE(body_of(cleared)["user"]["telegramUsername"].is_null());

    // A refused edit changes nothing, not even the valid fields sent with it.
    struct Case {
        json body;
        int status;
    } refusals[] = {
        {{{"role", "GOD"}, {"email", "changed@example.org"}}, 400},
        {{{"status", "MAYBE"}}, 400},
        {{{"email", "not-an-email"}}, 400},
        {{{"username", "steve"}}, 409},
        {{{"password", "123"}}, 400},
        {{{"username", 42}}, 400},
    };
    // The first row pairs a bad role with a valid address. If fields were written one at a time as
    // they were checked, that address could be stored before the role is refused, so everything
    // has to be checked first. "steve" clashes with Steve in another letter case and gives 409;
    // the others are malformed and give 400.
    for (const auto& r : refusals) {
        auto res = c.Put(path, bearer(admin), r.body.dump(), "application/json");
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, r.status) << r.body;
        EXPECT_TRUE(body_of(res)["error"].is_string()) << r.body;
    }
    // Signing in with the name and password set earlier also shows that the refused username and
    // password edits did not take hold.
    auto me = body_of(c.Get("/api/user/me", bearer(login(h, "Veteran", "brand-new-pass"))));
    EXPECT_EQ(me["email"], "vet@example.org");
    EXPECT_EQ(me["role"], "USER");

    auto missing = c.Put("/api/admin/users/no-such-id", bearer(admin), R"({"status":"ACTIVE"})", "application/json");
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 404);
}

// An administrator cannot remove the account they are signed in with; the request is refused with
// 400 before anything is deleted.
TEST_F(Api, AdminDeletesPlayersButNotThemselves) {
    std::string admin = login(h, "admin", "admin-dev-pass");
    // Taken before the deletion, so that a session which was valid can be seen to stop working.
    std::string player = login(h, "Steve", "steve-dev-pass");
    auto c = h.client();
    auto self = c.Delete(std::string("/api/admin/users/") + kAdminId, bearer(admin));
    ASSERT_TRUE(self);
    EXPECT_EQ(self->status, 400);
    EXPECT_EQ(body_of(self)["error"], "Вы не можете удалить собственный аккаунт администратора!");

    auto gone = c.Delete(std::string("/api/admin/users/") + kPlayerId, bearer(admin));
    ASSERT_TRUE(gone);
    EXPECT_EQ(gone->status, 200);
    EXPECT_TRUE(body_of(gone).is_object());
    // The deleted player's session ends with the account.
    auto me = c.Get("/api/user/me", bearer(player));
    ASSERT_TRUE(me);
    EXPECT_EQ(me->status, 401);
    // Three accounts at the start less Steve leaves two, and the administrator is still among
    // them, since the request is answered.
    EXPECT_EQ(body_of(c.Get("/api/admin/users", bearer(admin)))["users"].size(), 2u);
    // Deleting the same id again is reported as 404, not passed over as already done.
    auto again = c.Delete(std::string("/api/admin/users/") + kPlayerId, bearer(admin));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 404);
}

// What the administrator sets must reach the public server info, which is read here without a
// token.
TEST_F(Api, ServerConfigReachesServerInfo) {
    std::string admin = login(h, "admin", "admin-dev-pass");
    auto c = h.client();
    auto r = c.Post("/api/admin/server-config", bearer(admin), R"({"connectServer":"  mc.example.org:25566 "})",
                    "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    json info = body_of(c.Get("/api/server/info"));
    // The spaces around the address are cut off.
    EXPECT_EQ(info["connectServer"], "mc.example.org:25566");
    EXPECT_EQ(info["serverName"], "Tarnhold");
    EXPECT_TRUE(info["onlinePlayers"].is_number());
    EXPECT_TRUE(info["maxPlayers"].is_number());
    // Empty, with a space inside, and left out altogether. None of them may replace the address
    // set above, which the last check reads back.
    for (const char* bad : {R"({"connectServer":""})", R"({"connectServer":"a b:1"})", R"({})"}) {
        auto refused = c.Post("/api/admin/server-config", bearer(admin), bad, "application/json");
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->status, 400) << bad;
    }
    EXPECT_EQ(body_of(c.Get("/api/server/info"))["connectServer"], "mc.example.org:25566");
}

// Follows a texture through its life: uploaded, served under the URL from the reply, replaced, and
// removed by an administrator.
TEST_F(Api, SkinAndCapeUploadsAreServedBack) {
    std::string token = login(h, "Steve", "steve-dev-pass");
    auto c = h.client();
    std::string png = png_bytes();
    // The model is sent both as a form field and in the query. The later upload sends it in the
    // query alone, and that is enough to set it.
    httplib::MultipartFormDataItems form = {{"model", "slim", "", ""}, {"file", png, "skin.png", "image/png"}};
    auto r = c.Post("/api/user/skin?model=slim", bearer(token), form);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200);
    json j = body_of(r);
    std::string skin = j["skinUrl"];
    EXPECT_TRUE(skin.starts_with("/textures/skins/")) << skin;
    EXPECT_EQ(j["user"]["skinModel"], "slim");
    // Fetched without a token: textures are public. The bytes must come back exactly as they were
    // sent.
    auto served = c.Get(skin);
    ASSERT_TRUE(served);
    EXPECT_EQ(served->status, 200);
    EXPECT_EQ(served->body, png);
    EXPECT_EQ(served->get_header_value("Content-Type"), "image/png");
    EXPECT_EQ(body_of(c.Get("/api/user/me", bearer(token)))["skinUrl"], skin);

    // A new upload replaces the old file.
    auto second = c.Post("/api/user/skin?model=classic", bearer(token),
                         httplib::MultipartFormDataItems{{"file", png_bytes(10), "b.png", "image/png"}});
    // The new skin gets a URL of its own, so a cached copy of the old picture cannot be shown for
    // it, and the old URL stops working.
    ASSERT_TRUE(second);
    EXPECT_NE(body_of(second)["skinUrl"], skin);
    EXPECT_EQ(body_of(second)["user"]["skinModel"], "classic");
    EXPECT_EQ(c.Get(skin)->status, 404);

    auto cape = c.Post("/api/user/cape", bearer(token),
                       httplib::MultipartFormDataItems{{"file", png, "cape.png", "image/png"}});
    ASSERT_TRUE(cape);
    ASSERT_EQ(cape->status, 200);
    std::string cape_url = body_of(cape)["capeUrl"];
    EXPECT_TRUE(cape_url.starts_with("/textures/capes/"));
    EXPECT_EQ(c.Get(cape_url)->body, png);

    // The admin resets both; the files go away with them.
    std::string admin = login(h, "admin", "admin-dev-pass");
    std::string path = std::string("/api/admin/users/") + kPlayerId;
    // The two resets are sent separately; the account's URL becomes null each time.
    auto reset = c.Put(path, bearer(admin), R"({"resetSkin":true})", "application/json");
    EXPECT_TRUE(body_of(reset)["user"]["skinUrl"].is_null());
    reset = c.Put(path, bearer(admin), R"({"resetCape":true})", "application/json");
    EXPECT_TRUE(body_of(reset)["user"]["capeUrl"].is_null());
    // Clearing the URL in the account is not enough: the picture itself must no longer be served.
    EXPECT_EQ(c.Get(cape_url)->status, 404);
}

TEST_F(Api, UploadRefusals) {
    std::string token = login(h, "Steve", "steve-dev-pass");
    auto c = h.client();
    // The length is given because the data has a zero byte in it; without it the string would end
    // after four bytes.
    std::string jpeg("\xff\xd8\xff\xe0\x00\x10JFIF", 10);
    jpeg += std::string(100, 'x');
    // The first two rows claim to be PNG by file name and content type, so the 400 must come from
    // looking at the bytes. 1024 * 1024 + 1 is one byte past 1 MiB and gives 413. Then come a
    // wrong field name, an unknown model, and a good file without a session.
    struct Case {
        std::string path;
        httplib::MultipartFormDataItems form;
        bool authorized;
        int status;
    } cases[] = {
        {"/api/user/skin?model=classic", {{"file", jpeg, "skin.png", "image/png"}}, true, 400},
        {"/api/user/cape", {{"file", "plain text", "cape.png", "image/png"}}, true, 400},
        {"/api/user/skin?model=classic", {{"file", png_bytes(1024 * 1024 + 1), "big.png", "image/png"}}, true, 413},
        {"/api/user/skin?model=classic", {{"other", png_bytes(), "skin.png", "image/png"}}, true, 400},
        {"/api/user/skin?model=huge", {{"file", png_bytes(), "skin.png", "image/png"}}, true, 400},
        {"/api/user/skin?model=classic", {{"file", png_bytes(), "skin.png", "image/png"}}, false, 401},
    };
    for (const auto& cs : cases) {
        auto r = cs.authorized ? c.Post(cs.path, bearer(token), cs.form) : c.Post(cs.path, cs.form);
        ASSERT_TRUE(r) << cs.path;
        EXPECT_EQ(r->status, cs.status) << cs.path;
        EXPECT_TRUE(body_of(r)["error"].is_string()) << cs.path;
    }
    // Steve starts without a skin, so null here means that none of the refused files was attached
    // to him.
    EXPECT_TRUE(body_of(c.Get("/api/user/me", bearer(token)))["skinUrl"].is_null());
}

// The model can be changed without uploading a picture. It is read back through the account, not
// taken from the reply.
TEST_F(Api, SkinModelIsStored) {
    std::string token = login(h, "Steve", "steve-dev-pass");
    auto c = h.client();
    auto r = c.Post("/api/user/skin-model", bearer(token), R"({"model":"slim"})", "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(body_of(c.Get("/api/user/me", bearer(token)))["skinModel"], "slim");
    auto bad = c.Post("/api/user/skin-model", bearer(token), R"({"model":"wide"})", "application/json");
    ASSERT_TRUE(bad);
    EXPECT_EQ(bad->status, 400);
    auto guest = c.Post("/api/user/skin-model", R"({"model":"slim"})", "application/json");
    ASSERT_TRUE(guest);
    EXPECT_EQ(guest->status, 401);
}

// A launch needs a signature made with the server's key, a recent timestamp and an active account.
// A ticket is handed out just when all three hold.
TEST_F(Api, VerifyLaunchChecksSignatureTimeAndAccount) {
    auto c = h.client();
    auto post = [&](const std::string& body) {
        return c.Post("/api/launcher/verify-launch", body, "application/json");
    };

    auto ok = post(verify_body(kKey, kPlayerId, now_ms()));
    ASSERT_TRUE(ok);
    ASSERT_EQ(ok->status, 200);
    json j = body_of(ok);
    EXPECT_EQ(j["success"], true);
    EXPECT_FALSE(j.contains("error"));
    std::string ticket = j["launchTicket"];
    EXPECT_EQ(ticket.size(), 64u);
    // The same player asking again gets a different ticket, so tickets are not derived from the
    // account alone.
    EXPECT_NE(body_of(post(verify_body(kKey, kPlayerId, now_ms())))["launchTicket"], ticket);

    std::string tampered = verify_body(kKey, kPlayerId, now_ms());
    // The body is signed for the player and then the id is swapped for the administrator's, while
    // the signature stays as it was. That account is active, so the 401 can only come from the
    // signature, which must therefore cover the user id.
    tampered.replace(tampered.find(kPlayerId), std::string(kPlayerId).size(), kAdminId);
    // The status tells which check failed: 400 for a body of the wrong form, 401 for a bad
    // signature or time, 403 for an account that may not play. The clock is checked in both
    // directions, here 600000 ms before and after now.
    struct Case {
        std::string name, body;
        int status;
    } cases[] = {
        {"wrong key", verify_body("another-key-of-32-characters-xxx", kPlayerId, now_ms()), 401},
        {"signature for another user", tampered, 401},
        {"stale", verify_body(kKey, kPlayerId, now_ms() - 10 * 60 * 1000), 401},
        {"from the future", verify_body(kKey, kPlayerId, now_ms() + 10 * 60 * 1000), 401},
        {"unknown user", verify_body(kKey, "11111111-2222-4333-8444-555555555555", now_ms()), 403},
        {"pending user", verify_body(kKey, kPendingId, now_ms()), 403},
        {"timestamp as text", R"({"signature":"00","timestamp":"1","userId":"x"})", 400},
        {"not json", "<html>", 400},
    };
    for (const auto& cs : cases) {
        auto r = post(cs.body);
        ASSERT_TRUE(r) << cs.name;
        EXPECT_EQ(r->status, cs.status) << cs.name;
        json reply = body_of(r);
        EXPECT_TRUE(reply["error"].is_string()) << cs.name;
        // A ticket next to an error could still be used by a client that ignores the status.
        EXPECT_FALSE(reply.contains("launchTicket")) << cs.name;
    }

    // A banned account is refused even with a good signature.
    std::string token = login(h, "admin", "admin-dev-pass");
    // The ban is set through the admin API, on the same account that was given tickets above.
    c.Put(std::string("/api/admin/users/") + kPlayerId, bearer(token), R"({"status":"BANNED"})", "application/json");
    auto refused = post(verify_body(kKey, kPlayerId, now_ms()));
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 403);
    EXPECT_EQ(body_of(refused)["error"], "Аккаунт заблокирован");
}

// Without a key nothing can be verified, so the route must answer 503 and not accept signatures
// made with an empty key.
TEST(ApiOptions, VerifyLaunchWithoutKeyRefuses) {
    tarnhold::devserver::ServerOptions o;
    o.signing_key = "";
    Harness h(o);
    // Cleared on the harness's own options as well, before the start, so that the server has no
    // key whatever the constructor made of the value.
    h.options().signing_key.clear();
    ASSERT_EQ(h.start(), "");
    // Signed with the empty key on purpose: this signature would match if the server went on to
    // compare with its own empty one.
    auto r = h.client().Post("/api/launcher/verify-launch", verify_body("", kPlayerId, now_ms()), "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 503);
    EXPECT_TRUE(body_of(r)["error"].is_string());
}

// Pages of the launcher run on another origin than the server, so the browser lets them read
// replies only if the server names that origin. The preflight carries no token and must succeed
// even on an admin route.
TEST_F(Api, CorsAllowsLauncherOriginsWithAuthorization) {
    auto c = h.client();
    // The server's own origin depends on the port it was given, so it is put together at run time.
    std::string self = "http://127.0.0.1:" + std::to_string(h.port());
    // c_str() makes all the list's elements the same type, which the braced list needs.
    for (const std::string origin : {"app://main", "http://127.0.0.1:5173", "http://localhost:5173", self.c_str()}) {
        httplib::Headers pre = {{"Origin", origin},
                                {"Access-Control-Request-Method", "PUT"},
                                {"Access-Control-Request-Headers", "authorization,content-type"}};
        auto r = c.Options("/api/admin/users/x", pre);
        ASSERT_TRUE(r) << origin;
        EXPECT_EQ(r->status / 100, 2) << origin;
        // The reply repeats the exact origin, not a wildcard.
        EXPECT_EQ(r->get_header_value("Access-Control-Allow-Origin"), origin);
        // The search is case-sensitive: the request asks in lower case, the reply must spell the
        // header with a capital.
        EXPECT_NE(r->get_header_value("Access-Control-Allow-Headers").find("Authorization"), std::string::npos);
        EXPECT_NE(r->get_header_value("Access-Control-Allow-Methods").find("DELETE"), std::string::npos);
        EXPECT_TRUE(body_of(r).is_object());

        // Refusals carry the header too, so the page can read their error text.
        auto refused = c.Get("/api/user/me", {{"Origin", origin}});
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->status, 401);
        EXPECT_EQ(refused->get_header_value("Access-Control-Allow-Origin"), origin);
    }
    // For an unknown origin the header is simply left out, in the preflight and in the plain GET;
    // the browser then keeps the reply from the page.
    auto foreign =
        c.Options("/api/news", {{"Origin", "https://evil.example"}, {"Access-Control-Request-Method", "POST"}});
    ASSERT_TRUE(foreign);
    EXPECT_FALSE(foreign->has_header("Access-Control-Allow-Origin"));
    auto foreign_get = c.Get("/api/news", {{"Origin", "https://evil.example"}});
    ASSERT_TRUE(foreign_get);
    EXPECT_FALSE(foreign_get->has_header("Access-Control-Allow-Origin"));
}

// Covers replies that a web server often sends as HTML or with no body: an unknown path, a method
// with no route, a missing file. The broken body is sent without a session, so any status from 400
// up will do there.
TEST_F(Api, EveryReplyIsJsonAndEveryRequestIsLogged) {
    auto c = h.client();
    std::vector<httplib::Result> replies;
    replies.push_back(c.Get("/api/nothing-here"));
    replies.push_back(c.Post("/api/news", "{", "application/json"));
    replies.push_back(c.Delete("/api/news"));
    replies.push_back(c.Get("/textures/skins/missing.png"));
    for (const auto& r : replies) {
        ASSERT_TRUE(r);
        EXPECT_GE(r->status, 400);
        EXPECT_TRUE(body_of(r)["error"].is_string()) << r->body;
    }
    // One request that succeeds, so the log is checked for more than refusals.
    c.Get("/api/news");
    // The line is written once the reply has gone out, so give it a moment.
    for (const std::string line : {"GET /api/nothing-here 404", "GET /api/news 200", "DELETE /api/news 404",
                                   "GET /textures/skins/missing.png 404"}) {
        // Looks up to 100 times, 20 ms apart, so about 2 s for each line. The log is fetched anew
        // each time and must hold the line exactly, with method, path and status and nothing else.
        bool seen = false;
        for (int i = 0; i < 100 && !seen; ++i) {
            auto log = h.log();
            seen = std::ranges::find(log, line) != log.end();
            if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        EXPECT_TRUE(seen) << line;
    }
}

// Two servers use the same data directory one after the other. Between them the stored bytes are
// searched for the passwords and the token.
TEST(ApiState, ChangesSurviveRestartAndNoSecretIsStoredInTheClear) {
    TempDir data;
    tarnhold::devserver::ServerOptions o;
    o.data_dir = data.path();
    // Declared outside the block so that they outlive the first server, which closes when the
    // block ends; the second one must not open the directory before that.
    std::string token, skin, news_id;
    {
        Harness h(o);
        ASSERT_EQ(h.start(), "");
        auto c = h.client();
        auto reg = c.Post("/api/auth/register", json{{"username", "Keeper"}, {"password", "keeper-pass-1"}}.dump(),
                          "application/json");
        token = body_of(reg)["token"];
        skin = body_of(c.Post("/api/user/skin?model=classic", bearer(token),
                              httplib::MultipartFormDataItems{{"file", png_bytes(), "s.png", "image/png"}}))["skinUrl"];
        std::string admin = login(h, "admin", "admin-dev-pass");
        news_id = body_of(c.Post("/api/news", bearer(admin), R"({"title":"Сохранится","summary":"да"})",
                                 "application/json"))["news"][0]["id"];
        c.Post("/api/admin/server-config", bearer(admin), R"({"connectServer":"kept.example:25565"})",
               "application/json");
    }
    std::string state = db_bytes(data.path());
    EXPECT_EQ(state.find("keeper-pass-1"), std::string::npos);
    EXPECT_EQ(state.find("admin-dev-pass"), std::string::npos);
    EXPECT_EQ(state.find(token), std::string::npos);
    // Finding the hash's prefix shows that the searched bytes do hold the accounts. Without this
    // check, reading nothing at all would pass the three searches above.
    EXPECT_NE(state.find("pbkdf2-sha256$"), std::string::npos);
    // The log is folded into the database when the server closes; whichever is on disk is the owner's only.
    for (const char* file : {"state.db", "state.db-wal"})
        if (fs::exists(data.path() / file))
            EXPECT_EQ(fs::status(data.path() / file).permissions() & fs::perms::others_read, fs::perms::none) << file;

    Harness again(o);
    ASSERT_EQ(again.start(), "");
    auto c = again.client();
    // The password is not stored, so this succeeds only if the hash was kept in a form that can be
    // checked again.
    EXPECT_FALSE(login(again, "Keeper", "keeper-pass-1").empty());
    auto me = c.Get("/api/user/me", bearer(token));  // the old session still works
    ASSERT_TRUE(me);
    EXPECT_EQ(me->status, 200);
    // The account's link and, on the next line, the picture itself are checked separately, as
    // either could be lost without the other.
    EXPECT_EQ(body_of(me)["skinUrl"], skin);
    EXPECT_EQ(c.Get(skin)->body, png_bytes());
    EXPECT_EQ(body_of(c.Get("/api/news"))["news"][0]["id"], news_id);
    EXPECT_EQ(body_of(c.Get("/api/server/info"))["connectServer"], "kept.example:25565");
}

// Does not use the fixture, whose SetUp demands a clean start. A server that began afresh over a
// damaged file would wipe out the accounts in it, so it must refuse to start, say why, and leave
// the file byte for byte as it was.
TEST(ApiState, DamagedStateFileStopsStartupAndIsKept) {
    TempDir data;
    // JSON cut off in the middle of a list.
    write_file(data.path() / "state.json", "{\"accounts\": [");
    tarnhold::devserver::ServerOptions o;
    o.data_dir = data.path();
    Harness h(o);
    std::string error = h.start();
    EXPECT_NE(error.find("damaged"), std::string::npos) << error;
    EXPECT_EQ(read_file(data.path() / "state.json"), "{\"accounts\": [");
}

}  // namespace
}  // namespace devserver_test
