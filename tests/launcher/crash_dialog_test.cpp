// A game that crashes in the real window: the crash dialog, its memory fix and its reports.
#include "real_launcher.hpp"

namespace tarnhold::guitest {
namespace {

class CrashDialog : public RealLauncher {};

const std::string kCrashDialog = "[data-testid=crash-dialog]";

// The dialog's button whose text is `label`, as a selector click() takes.
std::string crash_button(const std::string& label) {
    // CSS cannot select a button by its text, so this matches a data-label attribute that the test
    // must set beforehand. dump() quotes and escapes the label, which makes it a valid attribute
    // value.
    return "[data-testid=crash-dialog] button[data-label=" + json(label).dump() + "]";
}

TEST_F(CrashDialog, AGameOutOfMemoryOffersMoreMemoryAndSavesIt) {
    // The desktop opener records what it is asked to open.
    const fs::path tools = make_temp_dir("app-opener");
    const fs::path opened = tools / "opened";
    write_text(tools / "xdg-open", "#!/bin/sh\necho \"$1\" >> '" + opened.string() + "'\n");
    fs::permissions(tools / "xdg-open", fs::perms::owner_all);
    const char* path = std::getenv("PATH");
    start({{"TARNHOLD_FAKE_GAME_CRASH", (fs::path(TARNHOLD_CRASH_SAMPLES) / "out_of_memory").string()},
           {"PATH", tools.string() + ":" + (path ? path : "/usr/bin:/bin")}});
    ASSERT_NO_FATAL_FAILURE(sign_in("Steve", "steve-dev-pass"));
    ASSERT_TRUE(text_becomes(kPlay, "ИГРАТЬ", 30s));

    click(kPlay);
    ASSERT_TRUE(page_until("document.querySelector('" + kCrashDialog + "')", 180s)) << text_of("body");
    EXPECT_EQ(text_of(kCrashDialog + " h2"), "Игра завершилась с ошибкой");
    // The stored 2048 MB reached the game, which ran out of it.
    EXPECT_EQ(text_of("[data-testid=crash-cause]"),
              "Игре не хватило памяти: ей было выделено 2048 МБ. Дайте ей больше памяти и запустите снова.");
    EXPECT_TRUE(text_becomes(kPlay, "ИГРАТЬ", 30s)) << text_of(kPlay);
    // The dialog holds the focus.
    EXPECT_EQ(d().exec("return document.querySelector(arguments[0]).contains(document.activeElement);",
                       json::array({kCrashDialog})),
              true);
    // Copies each button's trimmed text into data-label for crash_button(). It has to run once the
    // dialog is up and before the first of those clicks.
    d().exec(
        "for (const b of document.querySelectorAll('[data-testid=crash-dialog] button'))"
        "  b.dataset.label = b.textContent.trim(); return 1;");
    screenshot("crash-dialog-out-of-memory");

    click(crash_button("Открыть отчёт о сбое"));
    ASSERT_TRUE(wait_until([&] { return read_text(opened).find("crash-reports/") != std::string::npos; }, 30s));
    // Comparing the whole file also proves that nothing else was opened up to here.
    EXPECT_EQ(read_text(opened), (game_dir() / "crash-reports/crash-2027-01-04_16.40.12-client.txt").string() + "\n");

    click(crash_button("Отчёт для поддержки"));
    // The newline after /support pins the end of the path: the folder itself is opened, not a file
    // inside it.
    ASSERT_TRUE(wait_until([&] { return read_text(opened).find("/support\n") != std::string::npos; }, 60s))
        << read_text(opened);
    EXPECT_TRUE(page_until("document.querySelector('" + kCrashDialog + "').textContent.includes('Отчёт сохранён: " +
                               (game_dir() / "support").string() + "/tarnhold-report-')",
                           30s));

    click(crash_button("Увеличить память до 3072 МБ"));
    EXPECT_TRUE(wait_until(
        [&] {
            // With exceptions off, a file caught half-written parses to a discarded value,
            // is_object() is false and the polling goes on.
            json saved = json::parse(read_text(game_dir() / "launcher-settings.json"), nullptr, false);
            return saved.is_object() && saved["ram_mb"] == 3072;
        },
        30s))
        << read_text(game_dir() / "launcher-settings.json");
    EXPECT_TRUE(text_becomes("[data-testid=crash-memory-saved]", "Память для игры: 3072 МБ. Запустите игру снова."));
    screenshot("crash-dialog-memory-saved");

    click(crash_button("Закрыть"));
    ASSERT_TRUE(page_until("!document.querySelector('" + kCrashDialog + "')", 30s));
    // The console tells the same story.
    click("button[title='Консоль игры и лог запуска']");
    ASSERT_TRUE(page_until("document.querySelector('[data-testid=console-body]')", 30s));
    // Still 2048 although 3072 is now saved: the line describes the run that crashed, not the
    // current setting.
    EXPECT_NE(text_of("[data-testid=console-body]").find("> Причина сбоя: игре не хватило памяти (выделено 2048 МБ)"),
              std::string::npos)
        << text_of("[data-testid=console-body]");
}

}  // namespace
}  // namespace tarnhold::guitest
