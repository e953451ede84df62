// The players' administration: bans and who may administer.
#include "support/devserver_harness.hpp"

namespace devserver_test {
namespace {

TEST(Admin, ABanEndsSessionsAndSignInAndOnlyActiveAdminsAdminister) {
    Harness h;
    ASSERT_EQ(h.start(), "");
    const std::string admin = admin_token(h);
    // Steve becomes an administrator, then is banned: his session ends and he cannot sign in again.
    ASSERT_EQ(put_user(h, admin, kPlayerId, {{"role", "ADMIN"}})->status, 200);
    const std::string steve = login(h, "Steve", "steve-dev-pass");
    ASSERT_FALSE(steve.empty());
    ASSERT_EQ(h.client().Get("/api/admin/users", bearer(steve))->status, 200);
    ASSERT_EQ(put_user(h, admin, kPlayerId, {{"status", "BANNED"}})->status, 200);
    EXPECT_EQ(h.client().Get("/api/user/me", bearer(steve))->status, 401);
    EXPECT_EQ(put_user(h, steve, kAdminId, {{"status", "BANNED"}})->status, 401);
    auto again = h.client().Post("/api/auth/login", json{{"login", "Steve"}, {"password", "steve-dev-pass"}}.dump(),
                                 "application/json");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 403);
    EXPECT_EQ(body_of(again)["error"], "Аккаунт заблокирован");

    // An administrator who is not approved (pending) has no admin rights.
    ASSERT_EQ(put_user(h, admin, kPlayerId, {{"status", "PENDING_TELEGRAM"}})->status, 200);
    const std::string pending_admin = login(h, "Steve", "steve-dev-pass");
    ASSERT_FALSE(pending_admin.empty());
    auto refused = put_user(h, pending_admin, kAdminId, {{"role", "USER"}});
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 403);
    EXPECT_EQ(body_of(h.client().Get("/api/user/me", bearer(admin)))["role"], "ADMIN");
}

}  // namespace
}  // namespace devserver_test
