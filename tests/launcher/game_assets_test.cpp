// The game's assets in the real window: Play on a bare machine waits for them on their own step once the
// Forge installer is done, and the game then finds its Russian language file.
#include "real_launcher.hpp"

namespace tarnhold::guitest {
namespace {

TEST_F(RealLauncher, PlayOnABareMachineShowsTheAssetsStepAndTheGameSpeaksRussian) {
    // The asset transfers wait for the test, so the launch stays on their step while it is looked at.
    const fs::path tools = make_temp_dir("app-asset-tools");
    const fs::path release = tools / "release";
    write_text(tools / "curl", "#!/bin/sh\ncase \"$*\" in *transfers.curl*)\n  while [ ! -e '" + release.string() +
                                   "' ]; do sleep 0.05; done ;;\nesac\nexec /usr/bin/curl \"$@\"\n");
    fs::permissions(tools / "curl", fs::perms::owner_all);
    const char* path = std::getenv("PATH");
    const fs::path stop_file = make_temp_dir("app-game") / "stop";
    start({{"TARNHOLD_FAKE_GAME_STOP_FILE", stop_file.string()},
           {"PATH", tools.string() + ":" + (path ? path : "/usr/bin:/bin")}});
    ASSERT_NO_FATAL_FAILURE(sign_in("Steve", "steve-dev-pass"));

    record();
    click(kPlay);
    const std::string step = "[data-testid=progress-step]";
    ASSERT_TRUE(text_becomes(step, "Загрузка ресурсов игры...", 120s)) << text_of(step);
    const std::string percent = text_of("[data-testid=progress-percent]");
    const int value = std::atoi(percent.c_str());
    EXPECT_GT(value, 60) << percent;
    EXPECT_LT(value, 85) << percent;
    EXPECT_EQ(text_of(kPlay), "ЗАГРУЗКА...");
    screenshot("launch-game-assets");
    write_text(release, "");

    const std::string body = "[data-testid=console-body]";
    click("button[title='Консоль игры и лог запуска']");
    ASSERT_TRUE(page_until("document.querySelector('" + body + "')", 30s));
    const std::string assets = (game_dir() / "assets").string();
    ASSERT_TRUE(page_until(
        "document.querySelector('" + body + "').textContent.includes(" +
            json("[Tarnhold stand-in game] assets dir: " + assets + ", language: ru_ru (in the assets)").dump() + ")",
        120s))
        << text_of(body);
    EXPECT_NE(text_of(body).find("> Загрузка ресурсов игры: "), std::string::npos);
    EXPECT_EQ(text_of(kPlay), "В ИГРЕ");
    screenshot("launch-game-assets-running");
    write_text(stop_file, "");
    ASSERT_TRUE(text_becomes(kPlay, "ИГРАТЬ", 60s)) << text_of(kPlay);

    // The bar never went back: the assets sat between the installer and the arguments.
    json rec = recorded();
    std::vector<int> values;
    for (const auto& e : rec["events"])
        if (e[0] == "game:progress") values.push_back(e[1]["progress"].get<int>());
    EXPECT_TRUE(std::is_sorted(values.begin(), values.end())) << rec["events"].dump();
    EXPECT_EQ(read_text(game_dir() / "options.txt"), "lang:ru_ru\n");
}

}  // namespace
}  // namespace tarnhold::guitest
