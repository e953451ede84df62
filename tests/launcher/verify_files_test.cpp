// "Проверить файлы игры" in the real window: after a launch installed the game, a damaged mod is
// found and fetched again while the check's progress shows, and the summary reaches the console.
#include "real_launcher.hpp"

namespace tarnhold::guitest {

TEST_F(RealLauncher, TheSettingsButtonChecksAndRepairsTheGameFiles) {
    // A curl that, once the hold file exists, keeps one mod's download waiting until the test lets it go.
    const fs::path tools = make_temp_dir("app-verify-tools");
    const fs::path hold = tools / "hold", release = tools / "release";
    write_text(tools / "curl", "#!/bin/sh\nif [ -e '" + hold.string() +
                                   "' ]; then case \"$*\" in *scout-fps-boost*)\n" + "  while [ ! -e '" +
                                   release.string() + "' ]; do sleep 0.05; done ;;\nesac; fi\n" +
                                   "exec /usr/bin/curl \"$@\"\n");
    fs::permissions(tools / "curl", fs::perms::owner_all);
    const char* path = std::getenv("PATH");
    start({{"PATH", tools.string() + ":" + (path ? path : "/usr/bin:/bin")}});
    ASSERT_NO_FATAL_FAILURE(sign_in("Steve", "steve-dev-pass"));
    expect_server_info();

    // A whole launch first; the stand-in game ends on its own.
    record();
    click(kPlay);
    ASSERT_TRUE(
        page_until("window.__rec.events.some(([n, p]) => n === 'game:status' && p === 'IDLE') && "
                   "document.querySelector('" +
                       kPlay + "').textContent.trim() === 'ИГРАТЬ'",
                   180s))
        << recorded().dump();
    const fs::path mod = game_dir() / "mods" / "scout-fps-boost-1.2.0.jar";
    const std::string installed = read_text(mod);
    ASSERT_FALSE(installed.empty());
    write_text(mod, "cut short");
    write_text(hold, "");

    click("button[title='Настройки памяти и Java']");
    const std::string button = "[data-testid=verify-files]";
    ASSERT_TRUE(page_until("document.querySelector('" + button + "')", 30s));
    EXPECT_EQ(d().exec("return document.querySelector('" + button + "').disabled;"), false);
    click(button);
    ASSERT_TRUE(
        page_until("(document.querySelector('[data-testid=progress-file]') || {}).textContent === "
                   "'mods/scout-fps-boost-1.2.0.jar'",
                   60s))
        << text_of("footer");
    EXPECT_EQ(d().exec("return document.querySelector('" + button + "').disabled;"), true);
    EXPECT_TRUE(text_of("[data-testid=verify-note]").starts_with("Проверка модов сборки [scout]... "))
        << text_of("[data-testid=verify-note]");
    screenshot("verify-running-settings");
    click("div.fixed.inset-0 button[title='Закрыть']");
    ASSERT_TRUE(page_until("!document.querySelector('" + button + "')", 30s));
    EXPECT_EQ(text_of("[data-testid=progress-step]"), "Проверка модов сборки [scout]...");
    screenshot("verify-running");

    write_text(release, "");
    ASSERT_TRUE(page_until("!document.querySelector('[data-testid=progress]')", 120s)) << text_of("footer");
    EXPECT_EQ(read_text(mod), installed);
    click("button[title='Настройки памяти и Java']");
    ASSERT_TRUE(page_until("document.querySelector('[data-testid=verify-note]')", 30s));
    const std::string note = text_of("[data-testid=verify-note]");
    EXPECT_TRUE(note.starts_with("Проверено ") && note.ends_with(", исправлено 1")) << note;
    screenshot("verify-done-settings");
    click("div.fixed.inset-0 button[title='Закрыть']");
    click("button[title='Консоль игры и лог запуска']");
    ASSERT_TRUE(page_until("document.querySelector('[data-testid=console-body]')", 30s));
    EXPECT_NE(text_of("[data-testid=console-body]").find(note), std::string::npos)
        << text_of("[data-testid=console-body]");
    // The summary is the newest line; the screenshot shows the console's foot.
    EXPECT_EQ(d().exec("const b = document.querySelector('[data-testid=console-body]'); b.scrollTop = b.scrollHeight;"
                       "return b.lastElementChild.textContent;"),
              note);
    screenshot("verify-done-console");
    std::error_code ec;
    fs::remove_all(tools, ec);
}

}  // namespace tarnhold::guitest
