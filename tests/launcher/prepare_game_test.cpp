// Ready before Play in the real window: a signed-in, approved player looks at the main screen, the line
// under Play shows the preparation and then that the game is ready; Play then reaches the stand-in game
// without fetching again what the preparation brought.
#include "real_launcher.hpp"

namespace tarnhold::guitest {
namespace {

TEST_F(RealLauncher, TheLineUnderPlayShowsThePreparationThenPlayReachesTheGame) {
    // The stand-in game stays up until this test lets it end; the Forge installer's download waits for the
    // test, so the preparation stays on one step while it is looked at.
    const fs::path stop_file = make_temp_dir("app-game") / "stop";
    start({{"TARNHOLD_FAKE_GAME_STOP_FILE", stop_file.string()}, {"PATH", slow_curl_path()}});
    ASSERT_NO_FATAL_FAILURE(sign_in("Steve", "steve-dev-pass"));
    expect_server_info();
    record();
    // Every text the line shows, in order.
    d().exec(R"(
        const seen = window.__prepLines = [];
        const look = () => {
          const el = document.querySelector('[data-testid=prepare-line]');
          const t = el ? el.textContent.trim() : null;
          if (t && seen[seen.length - 1] !== t) seen.push(t);
        };
        new MutationObserver(look).observe(document.body, {subtree: true, childList: true, characterData: true});
        look();
        return 1;)");

    const std::string line = "[data-testid=prepare-line]";
    // The page asks 20 s after the window opened.
    ASSERT_TRUE(page_until("(document.querySelector('" + line + "') || {textContent: ''}).textContent.trim()" +
                               ".startsWith('Подготовка обновления')",
                           120s))
        << text_of("footer");
    EXPECT_EQ(text_of(kPlay), "ИГРАТЬ");
    screenshot("prepare-running");
    release_downloads();
    ASSERT_TRUE(text_becomes(line, "Игра готова к запуску", 180s)) << text_of(line);
    const fs::path ready = screenshot("prepare-ready");
    // Off the bar's edge: the bar's bottom border and the pixel row above it, under the line, hold no text.
    json at = d().exec(
        "const l = document.querySelector(arguments[0]).getBoundingClientRect();"
        "const f = document.querySelector('footer').getBoundingClientRect();"
        "return [Math.round(l.left), Math.round(l.width), Math.round(f.bottom)];",
        json::array({line}));
    for (int above = 1; above <= 2; ++above) {
        const std::string row = std::to_string(at[1].get<int>()) + "x1+" + std::to_string(at[0].get<int>()) + "+" +
                                std::to_string(at[2].get<int>() - above);
        const double brightest = std::atof(x_->run({"convert", ready.string(), "-crop", row, "+repage", "-colorspace",
                                                    "gray", "-format", "%[fx:maxima]", "info:"})
                                               .c_str());
        EXPECT_LT(brightest, 0.3) << "the line's text reaches row " << above << " from the bar's bottom";
    }
    json rec = recorded();
    EXPECT_EQ(rec["events"], json::array()) << "the preparation reached the launch's console";
    json texts = d().exec("return window.__prepLines;");
    ASSERT_GE(texts.size(), 2u) << texts.dump();
    EXPECT_TRUE(texts[0].get<std::string>().starts_with("Подготовка обновления")) << texts.dump();
    EXPECT_EQ(texts.back(), "Игра готова к запуску") << texts.dump();

    // Play: only the warm launch's requests, then the game.
    const size_t from = backend_->requests().size();
    click(kPlay);
    const std::string body = "[data-testid=console-body]";
    ASSERT_TRUE(page_until("window.__rec.events.some(([n, p]) => n === 'game:status' && p === 'RUNNING')", 120s))
        << recorded().dump();
    EXPECT_TRUE(text_becomes(kPlay, "В ИГРЕ", 60s)) << text_of(kPlay);
    EXPECT_EQ(d().exec("return !!document.querySelector('" + line + "');"), false) << "the line gave way to the launch";
    // The page's own polls (server status, news, the account) go on meanwhile and are not the launch's.
    const auto all = backend_->requests();
    std::vector<std::string> launch;
    for (auto it = all.begin() + static_cast<long>(from); it != all.end(); ++it)
        for (const char* of : {"POST /api/launcher/", "GET /api/modpack/", "GET /yggdrasil", "GET /cdn/"})
            if (it->starts_with(of)) launch.push_back(*it);
    EXPECT_EQ(launch, (std::vector<std::string>{"POST /api/launcher/verify-launch 200",
                                                "GET /api/modpack/manifest?profile=scout 200", "GET /yggdrasil 200"}))
        << json(launch).dump(1);
    click("button[title='Консоль игры и лог запуска']");
    ASSERT_TRUE(page_until("(document.querySelector('" + body +
                               "') || {textContent: ''}).textContent.includes('[Tarnhold stand-in game] staying up')",
                           120s))
        << text_of("body");
    screenshot("prepare-then-play-running");
    click("div.fixed.inset-0 button[title='Закрыть']");
    write_text(stop_file, "");
    ASSERT_TRUE(text_becomes(kPlay, "ИГРАТЬ", 60s)) << text_of(kPlay);
}

}  // namespace
}  // namespace tarnhold::guitest
