// The console of a chatty game in the real window: after a flood and then lines that wrap, the view shows its
// newest lines from top to bottom (no blank band where left-out rows stand in), and the title gives way whole
// to the stop confirmation and the search count.
#include "real_launcher.hpp"

namespace tarnhold::guitest {
namespace {

const std::string kBody = "[data-testid=console-body]";

TEST_F(RealLauncher, AfterAFloodAndWrappedLinesTheConsoleShowsItsNewestLinesAndItsTitleYieldsWhole) {
    const fs::path stop_file = make_temp_dir("app-chatty") / "never";
    start({{"TARNHOLD_FAKE_GAME_STOP_FILE", stop_file.string()},
           {"TARNHOLD_FAKE_GAME_FLOOD_LINES", "20000"},
           {"TARNHOLD_FAKE_GAME_WRAPPED_LINES", "8"}});
    ASSERT_NO_FATAL_FAILURE(sign_in("Steve", "steve-dev-pass"));
    ASSERT_TRUE(text_becomes(kPlay, "ИГРАТЬ", 30s));
    click(kPlay);
    click("button[title='Консоль игры и лог запуска']");
    ASSERT_TRUE(page_until("document.querySelector('" + kBody + "')", 30s));
    ASSERT_TRUE(page_until(
        "document.querySelector('" + kBody + "').textContent.includes('[Tarnhold stand-in game] staying up')", 180s))
        << text_of(kBody);
    EXPECT_NE(text_of(kBody).find("wrapped line 7 "), std::string::npos);

    const fs::path shot = screenshot("console-after-flood-and-wrapped-lines");
    json b = d().exec(
        "const b = document.querySelector(arguments[0]).getBoundingClientRect();"
        "return [Math.round(b.x), Math.round(b.y), Math.round(b.width), Math.round(b.height)];",
        json::array({kBody}));
    const int x = b[0].get<int>(), y = b[1].get<int>(), width = b[2].get<int>();
    // What lies at the top of the view, under its padding: a row of text, not the body's empty stand-in.
    EXPECT_EQ(d().exec("const e = document.elementFromPoint(arguments[0], arguments[1]);"
                       "return !!e && e.parentElement === document.querySelector(arguments[2]) && !e.hidden;",
                       json::array({x + 40, y + 20, kBody})),
              true);
    // And drawn: the view's top 100 px hold text (lit pixels on the near-black body).
    const fs::path band = x_->root() / "band.png";
    x_->run({"convert", shot.string(), "-crop",
             std::to_string(width - 32) + "x100+" + std::to_string(x + 16) + "+" + std::to_string(y + 16), "+repage",
             band.string()});
    const int lit = std::atoi(x_->run({"convert", band.string(), "-alpha", "off", "-colorspace", "gray", "-threshold",
                                       "25%", "-format", "%[fx:int(mean*w*h+0.5)]", "info:"})
                                  .c_str());
    EXPECT_GT(lit, 300) << "the view's top band is blank";

    // The stop confirmation and a search count beside the title: it keeps its first half whole and its second
    // half either whole beside it or gone, never cut.
    click("button[title='Остановить игру']");
    ASSERT_TRUE(page_until("document.querySelector('[data-testid=stop-game-confirm]')"));
    type_into("input[aria-label='Поиск по консоли']", "wrapped");
    ASSERT_TRUE(page_until("document.querySelector('[data-testid=console-count]')"));
    json title = d().exec(R"(
        const h = document.getElementById('console-title');
        const [first = h, rest = h] = h.children;
        const hb = h.getBoundingClientRect(), fb = first.getBoundingClientRect(), rb = rest.getBoundingClientRect();
        const card = h.closest('[role=dialog]').getBoundingClientRect();
        const close = h.closest('[role=dialog]').querySelector("button[title='Закрыть']").getBoundingClientRect();
        return {name: h.textContent, firstWhole: first.scrollWidth <= first.clientWidth,
                toolsInside: close.right <= card.right,
                restBeside: rb.top < hb.bottom, restInside: rb.right <= hb.right + 0.5, firstInside: fb.right <= hb.right + 0.5};)");
    EXPECT_EQ(title["name"], "Консоль игры / Логи запуска");
    EXPECT_EQ(title["firstWhole"], true) << title.dump();
    EXPECT_EQ(title["firstInside"], true) << title.dump();
    EXPECT_EQ(title["toolsInside"], true) << title.dump();
    if (title["restBeside"] == true) EXPECT_EQ(title["restInside"], true) << title.dump();
    screenshot("console-title-beside-stop-confirmation");
    click("[data-testid=stop-game-confirm]");
    EXPECT_TRUE(text_becomes(kPlay, "ИГРАТЬ", 60s)) << text_of(kPlay);
}

}  // namespace
}  // namespace tarnhold::guitest
