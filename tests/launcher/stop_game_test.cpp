// Stopping a game from the console in the real window, and the console's search.
#include <algorithm>
#include <cctype>

#include "real_launcher.hpp"

namespace tarnhold::guitest {
namespace {

class StopGame : public RealLauncher {};

TEST_F(StopGame, APlayerStopsARunningGameFromTheConsole) {
    // The stand-in game would stay up until this file exists; nobody creates it.
    const fs::path stop_file = make_temp_dir("app-stop") / "never";
    start({{"TARNHOLD_FAKE_GAME_STOP_FILE", stop_file.string()}});
    json session;
    ASSERT_NO_FATAL_FAILURE(sign_in("Steve", "steve-dev-pass", &session));
    ASSERT_TRUE(text_becomes(kPlay, "ИГРАТЬ", 30s));

    const std::string body = "[data-testid=console-body]";
    const std::string stop = "button[title='Остановить игру']";
    click("button[title='Консоль игры и лог запуска']");
    ASSERT_TRUE(page_until("document.querySelector('" + body + "')", 30s));
    EXPECT_EQ(d().exec("return !!document.querySelector(arguments[0]);", json::array({stop})), false)
        << "no stop button while no game runs";
    click("div.fixed.inset-0 button[title='Закрыть']");
    ASSERT_TRUE(page_until("!document.querySelector('" + body + "')", 30s));

    click(kPlay);
    click("button[title='Консоль игры и лог запуска']");
    ASSERT_TRUE(page_until("document.querySelector('" + body + "')", 30s));
    ASSERT_TRUE(page_until(
        "document.querySelector('" + body + "').textContent.includes('[Tarnhold stand-in game] staying up')", 180s))
        << text_of(body);
    ASSERT_EQ(text_of(kPlay), "В ИГРЕ");

    // Search: only the matching lines, counted against all of them.
    type_into("input[aria-label='Поиск по консоли']", "stand-in game] m");
    ASSERT_TRUE(page_until("/^\\d+ из \\d+$/.test(document.querySelector('[data-testid=console-count]').textContent)"));
    json shown = d().exec("return [...document.querySelector('" + body + "').children].map(e => e.textContent);");
    ASSERT_GE(shown.size(), 2u) << shown.dump(1);  // "Minecraft ...", "memory: ...", "mods (...)", "merge modules: ..."
    // Letter case does not count: "Minecraft ..." matches too.
    for (const auto& line : shown) {
        std::string lower = line.get<std::string>();
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
        EXPECT_NE(lower.find("stand-in game] m"), std::string::npos) << line;
    }
    EXPECT_NE(shown.dump().find("stand-in game] Minecraft 1.20.1"), std::string::npos) << shown.dump(1);
    const std::string count = text_of("[data-testid=console-count]");
    EXPECT_TRUE(count.starts_with(std::to_string(shown.size()) + " из ")) << count;
    const fs::path shot = screenshot("console-search");
    EXPECT_GT(colours_in(shot, "input[aria-label='Поиск по консоли']"), 2);

    // Stop, confirmed: the watchers end the game as usual and Play comes back.
    click(stop);
    ASSERT_TRUE(page_until("document.querySelector('[data-testid=stop-game-confirm]')", 10s));
    screenshot("console-stop-confirm");
    click("[data-testid=stop-game-confirm]");
    ASSERT_TRUE(text_becomes(kPlay, "ИГРАТЬ", 60s)) << text_of(kPlay);
    EXPECT_TRUE(page_until("!document.querySelector(" + json(stop).dump() + ")", 10s));
    // The search still filters: clear it to see the end of the game.
    d().exec(
        "const i = document.querySelector(\"input[aria-label='Поиск по консоли']\");"
        "Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(i, '');"
        "i.dispatchEvent(new Event('input', {bubbles: true})); return 1;");
    ASSERT_TRUE(
        page_until("document.querySelector('" + body + "').textContent.includes('> Процесс игры завершился: ')", 30s));
    EXPECT_NE(text_of(body).find("> Процесс игры завершился: exit status: 143"), std::string::npos) << text_of(body);
    // The player's own stop is no crash.
    EXPECT_EQ(d().exec("return !!document.querySelector('[data-testid=crash-dialog]');"), false);
    EXPECT_EQ(text_of(body).find("> Причина сбоя"), std::string::npos);
    screenshot("console-stopped");

    // The launch's log on disk holds the same lines.
    std::vector<fs::path> logs;
    for (const auto& e : fs::directory_iterator(game_dir() / "logs"))
        if (e.path().filename().string().starts_with("launcher-")) logs.push_back(e.path());
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_TRUE(wait_until(
        [&] { return read_text(logs[0]).find("> Процесс игры завершился: exit status: 143") != std::string::npos; },
        30s));
    EXPECT_EQ(read_text(logs[0]).find(session["token"].get<std::string>()), std::string::npos);
}

}  // namespace
}  // namespace tarnhold::guitest
