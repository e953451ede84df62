// The community screens in the real window: the backend's news in the carousel, and an administrator
// approving a pending player from the players panel.
#include "real_launcher.hpp"

namespace tarnhold::guitest {
namespace {

const std::string kNewsTitle = "[data-testid=news-title]";
const std::string kNewbieId = "a7e4c0d2-3b9f-4e61-8d15-c2f6b8a94e23";

TEST_F(RealLauncher, CommunityNewsAdvanceAndAnAdminApprovesAPendingPlayer) {
    start();
    json session;
    ASSERT_NO_FATAL_FAILURE(sign_in("admin", "admin-dev-pass", &session));
    // The pointer stays off the feed, so the carousel runs.
    x_->run({"xdotool", "mousemove", "1599", "999"});

    // The backend's news, not the built-in slides, then the next one by itself.
    ASSERT_TRUE(text_becomes(kNewsTitle, "Локальный бэкенд запущен", 30s)) << text_of(kNewsTitle);
    EXPECT_EQ(text_of("[data-testid=news-counter]"), "1 / 2");
    EXPECT_GE(backend_->count("GET /api/news 200"), 1u);
    EXPECT_TRUE(page_until("!!document.querySelector('button[title=\"Добавить новый слайд с фоном\"]')"))
        << "the administrator sees the editor tools";
    screenshot("community-news-1180x740");
    EXPECT_TRUE(text_becomes(kNewsTitle, "Офлайн-сборки Scout, Vanguard и Apex", 30s)) << text_of(kNewsTitle);
    EXPECT_EQ(text_of("[data-testid=news-counter]"), "2 / 2");
    EXPECT_TRUE(page_until("(JSON.parse(localStorage.getItem('tarnhold_news_cache')) || []).length === 2"))
        << "the backend's list is cached";

    click("button[title='Панель управления игроками (Вайтлисты, роли, профили)']");
    const std::string newbie = "[data-testid=player-row][data-player='Newbie']";
    ASSERT_TRUE(page_until("document.querySelector(\"" + newbie + "\")", 30s));
    EXPECT_NE(text_of(newbie).find("Код: TH-7KQ4ZP"), std::string::npos) << text_of(newbie);
    screenshot("community-admin-panel");

    click(newbie + " button[title='Одобрить в вайтлист']");
    EXPECT_TRUE(text_becomes("[data-testid=admin-banner-text]", "Статус игрока Newbie изменен на ACTIVE", 30s))
        << text_of("[data-testid=admin-banner-text]");
    EXPECT_TRUE(page_until("document.querySelector(\"" + newbie + " button[title='Заблокировать игрока']\")"));
    EXPECT_EQ(backend_->count("PUT /api/admin/users/" + kNewbieId + " 200"), 1u);
    httplib::Client c(backend_->url());
    auto r = c.Get("/api/admin/users", {{"Authorization", "Bearer " + session["token"].get<std::string>()}});
    ASSERT_TRUE(r && r->status == 200);
    const json users = json::parse(r->body)["users"];
    std::string status;
    for (const auto& u : users)
        if (u["id"] == kNewbieId) status = u["status"].get<std::string>();
    EXPECT_EQ(status, "ACTIVE");
    screenshot("community-admin-approved");
}

}  // namespace
}  // namespace tarnhold::guitest
