// A new player's way through the real window: sign-in dialog, registration, approval, a whole launch; and the
// settings dialog whose choices survive a restart of the app and reach the game.
#include "real_launcher.hpp"

namespace tarnhold::guitest {
namespace {

class AccountJourney : public RealLauncher {
protected:
    // The stand-in game stays up until the test writes this file.
    void start_with_game() {
        stop_file_ = make_temp_dir("app-account-game") / "stop";
        start({{"TARNHOLD_FAKE_GAME_STOP_FILE", stop_file_.string()}});
    }

    // Closes the app and opens it again on the same display, data folders and backend.
    void restart_app() {
        driver_.reset();
        const char* old = std::getenv("TARNHOLD_FAKE_GAME_STOP_FILE");
        const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
        setenv("TARNHOLD_FAKE_GAME_STOP_FILE", stop_file_.string().c_str(), 1);
        driver_ = std::make_unique<Driver>(*x_);
        driver_->start_session(kApp, {"--automation", "--config", config_file_.string()});
        saved ? setenv("TARNHOLD_FAKE_GAME_STOP_FILE", saved->c_str(), 1) : unsetenv("TARNHOLD_FAKE_GAME_STOP_FILE");
        ASSERT_TRUE(page_until("document.querySelector('footer') && document.readyState === 'complete'", 30s));
    }

    // A real click on the first element under `selector` whose text starts with `text`.
    void click_text(const std::string& selector, const std::string& text) {
        json found = d().exec(
            "const e = [...document.querySelectorAll(arguments[0])].find(e => "
            "e.textContent.trim().startsWith(arguments[1]));"
            "if (!e) return false; document.querySelectorAll('[data-test-target]').forEach(o => "
            "o.removeAttribute('data-test-target'));"
            "e.setAttribute('data-test-target', ''); return true;",
            json::array({selector, text}));
        ASSERT_EQ(found, true) << "no " << selector << " with text " << text;
        click("[data-test-target]");
    }

    // Plays, waits for the stand-in game to run and returns the console's text; the game then ends.
    std::string play_to_the_game() {
        const std::string body = "[data-testid=console-body]";
        record();  // a warm launch can pass "ЗАГРУЗКА..." quicker than a poll: record the labels instead
        click(kPlay);
        EXPECT_TRUE(page_until("window.__rec.labels.includes('ЗАГРУЗКА...')", 30s)) << recorded()["labels"].dump();
        click("button[title='Консоль игры и лог запуска']");
        EXPECT_TRUE(page_until("document.querySelector('" + body + "')", 30s));
        EXPECT_TRUE(page_until(
            "document.querySelector('" + body + "').textContent.includes('[Tarnhold stand-in game] staying up')", 180s))
            << text_of(body) << "\nbackend: " << json(backend_->requests()).dump();
        EXPECT_EQ(text_of(kPlay), "В ИГРЕ");
        std::string console = text_of(body);
        write_text(stop_file_, "");
        EXPECT_TRUE(text_becomes(kPlay, "ИГРАТЬ", 60s)) << text_of(kPlay);
        click("div.fixed.inset-0 button[title='Закрыть']");
        EXPECT_TRUE(page_until("!document.querySelector('" + body + "')", 30s));
        fs::remove(stop_file_);
        return console;
    }

    json stored_settings() { return json::parse(read_text(game_dir() / "launcher-settings.json"), nullptr, false); }

    fs::path stop_file_;
};

const std::string kDialog = "[role=dialog]";

TEST_F(AccountJourney, ANewPlayerRegistersIsApprovedAndPlays) {
    start_with_game();
    expect_server_info();

    // A guest's Play opens the sign-in dialog.
    click(kPlay);
    ASSERT_TRUE(text_becomes(kDialog + " h2", "Вход в аккаунт", 30s)) << text_of(kDialog + " h2");
    click_text(kDialog + " button", "Еще нет аккаунта?");
    ASSERT_TRUE(text_becomes(kDialog + " h2", "Регистрация", 30s));
    const std::string name = "Journey_" + std::to_string(::getpid() % 100000);
    type_into(kDialog + " input[placeholder='Steve']", name);
    type_into(kDialog + " input[type=password]", "journey-pass-1");
    screenshot("account-register-dialog");
    click(kDialog + " button[type=submit]");

    // Signed in at once, waiting for approval: the whitelist card with the bot code, Play locked.
    ASSERT_TRUE(page_until(
        "!document.querySelector('[role=dialog]') && document.body.textContent.includes('Вайтлист на проверке')", 30s))
        << text_of("body");
    const std::string code = text_of("[data-testid=bot-code]");
    EXPECT_TRUE(code.starts_with("TH-")) << code;
    EXPECT_EQ(text_of(kPlay), "ОЖИДАЕТ ВАЙТЛИСТ");
    EXPECT_EQ(backend_->count("POST /api/auth/register 201"), 1u);
    screenshot("account-pending");

    // The administrator approves the player through the backend's admin API.
    const std::string id = d().exec("return JSON.parse(localStorage.getItem('user')).id;").get<std::string>();
    const json admin = backend_->login("admin", "admin-dev-pass");
    httplib::Client api(backend_->url());
    api.set_read_timeout(30, 0);
    auto r = api.Put("/api/admin/users/" + id, {{"Authorization", "Bearer " + admin["token"].get<std::string>()}},
                     json{{"status", "ACTIVE"}}.dump(), "application/json");
    ASSERT_TRUE(r && r->status == 200) << (r ? r->body : "no reply");

    // The account poll (every 5 s) notices: the card goes, Play opens.
    const size_t polls_before = backend_->count("GET /api/user/me");
    ASSERT_TRUE(
        page_until("!document.body.textContent.includes('Вайтлист на проверке') && "
                   "document.body.textContent.includes('Вайтлист активен')",
                   60s))
        << text_of("body");
    EXPECT_LE(backend_->count("GET /api/user/me") - polls_before, 2u) << "approval took more than one poll";
    EXPECT_EQ(text_of(kPlay), "ИГРАТЬ");
    screenshot("account-approved");

    const std::string console = play_to_the_game();
    // The game gets the backend's id as its uuid, written without hyphens.
    std::string uuid = id;
    std::erase(uuid, '-');
    EXPECT_NE(console.find("[Tarnhold stand-in game] player: " + name + ", uuid: " + uuid), std::string::npos)
        << console;
    EXPECT_EQ(backend_->count("POST /api/launcher/verify-launch 200"), 1u);
}

TEST_F(AccountJourney, SettingsChosenInTheDialogSurviveARestartAndReachTheGame) {
    start_with_game();
    expect_server_info();
    // Sign in through the dialog as the seeded player.
    click_text("button", "Войти");
    ASSERT_TRUE(text_becomes(kDialog + " h2", "Вход в аккаунт", 30s));
    type_into(kDialog + " input[placeholder='Steve']", "Steve");
    type_into(kDialog + " input[type=password]", "steve-dev-pass");
    click(kDialog + " button[type=submit]");
    ASSERT_TRUE(page_until(
        "!document.querySelector('[role=dialog]') && document.body.textContent.includes('Вайтлист активен')", 30s));

    click("button[title='Настройки памяти и Java']");
    ASSERT_TRUE(text_becomes(kDialog + " h2", "Настройки Клиента", 30s));
    EXPECT_EQ(text_of("[data-testid=ram-label]"), "2.0 GB (2048 MB)") << "the stored memory";
    click_text(kDialog + " button", "Apex");
    ASSERT_TRUE(text_becomes("[data-testid=ram-label]", "6.0 GB (6144 MB)", 10s));
    screenshot("account-settings-apex");
    click_text(kDialog + " button", "Сохранить");
    ASSERT_TRUE(page_until("!document.querySelector('[role=dialog]')", 30s));
    EXPECT_TRUE(wait_until(
        [&] {
            json s = stored_settings();
            return s.is_object() && s["ram_mb"] == 6144 && s["profile"] == "apex";
        },
        30s))
        << read_text(game_dir() / "launcher-settings.json");
    EXPECT_EQ(d().exec("return localStorage.getItem('user') !== null;"), true);

    restart_app();
    json after = stored_settings();
    EXPECT_EQ(after["ram_mb"], 6144) << after.dump();
    EXPECT_EQ(after["profile"], "apex") << after.dump();
    EXPECT_EQ(after["backend_url"], backend_->url()) << "the dialog kept the other keys";
    EXPECT_TRUE(
        page_until("[...document.querySelectorAll('footer button')].some(b => b.title.startsWith('Сборка Apex') && "
                   "b.getAttribute('aria-pressed') === 'true')",
                   30s))
        << "the stored profile is selected after the restart";
    if (!d().exec("return document.body.textContent.includes('Вайтлист активен');").get<bool>()) {
        // Local storage did not outlive the app: sign in again the way the front end keeps a session.
        ASSERT_NO_FATAL_FAILURE(sign_in("Steve", "steve-dev-pass"));
    }
    click("button[title='Настройки памяти и Java']");
    EXPECT_TRUE(text_becomes("[data-testid=ram-label]", "6.0 GB (6144 MB)", 30s)) << text_of("[data-testid=ram-label]");
    click_text(kDialog + " button", "Отмена");
    ASSERT_TRUE(page_until("!document.querySelector('[role=dialog]')", 30s));

    const std::string console = play_to_the_game();
    EXPECT_NE(console.find("memory: -Xmx6144M"), std::string::npos) << console;
}

}  // namespace
}  // namespace tarnhold::guitest
