// The launcher's own screen in the real window: guest view, a whole launch, the window buttons.
#include "real_launcher.hpp"

namespace tarnhold::guitest {
namespace {

// Nothing visible marks a launch that did not happen, so the test records the page and counts
// requests before clicking Play. After a pause it checks that events, labels, the request count
// and the files on disk all stayed as they were.
TEST_F(RealLauncher, GuestSeesTheBackendsServerInfoAndPlayStartsNothing) {
    start();
    expect_server_info();
    // The loopback address in the settings file became the configured backend, which the page now polls.
    EXPECT_EQ(d().invoke("get_settings")["ok"]["backend_url"], backend_->url());
    // count() matches the start of "METHOD TARGET STATUS" log lines, so the trailing 200 leaves
    // out failed polls.
    EXPECT_GE(backend_->count("GET /api/server/info 200"), 1u);
    // The backend's game server address was saved through the host, the backend address kept.
    EXPECT_TRUE(wait_until(
        [&] {
            // With exceptions off, text that does not parse gives a discarded value. A file read
            // half-written then fails is_object() and is simply read again on the next poll.
            json saved = json::parse(read_text(game_dir() / "launcher-settings.json"), nullptr, false);
            // start() wrote play.tarnhold.net:25565, so the first comparison holds only once the
            // file has been rewritten. The backend address and the profile already had these
            // values and show that the save kept them.
            return saved.is_object() && saved["auto_connect_server"] == "127.0.0.1:25565" &&
                   saved["backend_url"] == backend_->url() && saved["profile"] == "scout";
        },
        30s))
        << read_text(game_dir() / "launcher-settings.json");
    EXPECT_TRUE(
        page_until("[...document.querySelectorAll('footer button')].some(b => b.title.startsWith('Сборка Scout') && "
                   "b.getAttribute('aria-pressed') === 'true')"))
        << "the stored profile is selected";
    EXPECT_NE(text_of("body").find("Гостевой режим"), std::string::npos);

    // screenshot() returns once the window has caught up with the page. colours_in() takes an
    // element's box from the live page and crops this saved image, so the layout must not change
    // between the two.
    const fs::path shot = screenshot("guest-1180x740");
    // Both logos are drawn (a filter WebKitGTK fails to paint once left them blank).
    EXPECT_GT(colours_in(shot, "header img[alt='Tarnhold Logo']"), 30);
    EXPECT_GT(colours_in(shot, "img[src='/logo.png']"), 30);

    record();
    // No status in the prefix, so a refused verification would count as well.
    const size_t verify_before = backend_->count("POST /api/launcher/verify-launch");
    click(kPlay);
    // There is no condition to poll for when nothing should happen; checking at once would pass
    // before a wrongly started launch could show itself.
    std::this_thread::sleep_for(2s);
    json rec = recorded();
    EXPECT_EQ(rec["events"], json::array()) << "a guest's Play reached the host";
    // record() notes the label once at the start and then only when it changes, so a single entry
    // means the button never left its idle text.
    EXPECT_EQ(rec["labels"], json::array({"ИГРАТЬ"}));
    EXPECT_EQ(d().exec("return !!document.querySelector('[data-testid=progress]');"), false);
    EXPECT_EQ(backend_->count("POST /api/launcher/verify-launch"), verify_before);
    // Saving the backend's game server address may create the game directory's folders, but nothing in them.
    std::vector<std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(game_dir()))
        if (!e.is_directory()) files.push_back(fs::relative(e.path(), game_dir()).string());
    EXPECT_EQ(files, std::vector<std::string>{"launcher-settings.json"});
    screenshot("guest-after-play");
}

// Two files pace this launch: one releases the installer's download, the other ends the game. Each
// phase is therefore held still while it is checked, and its checks must come before the file that
// ends it is written.
TEST_F(RealLauncher, ASignedInPlayersPlayRunsAWholeLaunchToTheGame) {
    // The stand-in game stays up until this test lets it end.
    const fs::path stop_file = make_temp_dir("app-game") / "stop";
    // start() puts these variables in the environment before the app starts and restores them
    // afterwards, so the held curl has to be on the path here. slow_curl_path() also sets the
    // folder release_downloads() writes to.
    start({{"TARNHOLD_FAKE_GAME_STOP_FILE", stop_file.string()}, {"PATH", slow_curl_path()}});
    // A failed ASSERT inside sign_in() returns only from that helper; the wrapper ends the test
    // too.
    ASSERT_NO_FATAL_FAILURE(sign_in("Steve", "steve-dev-pass"));
    expect_server_info();
    EXPECT_NE(text_of("body").find("Steve"), std::string::npos);
    EXPECT_EQ(text_of(kPlay), "ИГРАТЬ");
    screenshot("signed-in-1180x740");

    // Recording starts after the sign-in because the reload there would discard window.__rec and
    // its listeners.
    record();
    click(kPlay);
    ASSERT_TRUE(page_until("document.querySelector('[data-testid=progress]')", 30s));
    EXPECT_TRUE(text_becomes(kPlay, "ЗАГРУЗКА...", 30s)) << text_of(kPlay);
    EXPECT_TRUE(text_becomes("[data-testid=progress-step]", "Загрузка Forge установщика...", 60s))
        << text_of("[data-testid=progress-step]");
    EXPECT_EQ(text_of("[data-testid=progress-file]"), "forge-installer.jar");
    screenshot("launch-downloading");
    EXPECT_EQ(text_of(kPlay), "ЗАГРУЗКА...") << "the screenshot is of the download phase";
    release_downloads();

    // The console shows the launch and the game's output while the game runs.
    const std::string body = "[data-testid=console-body]";
    click("button[title='Консоль игры и лог запуска']");
    ASSERT_TRUE(page_until("document.querySelector('" + body + "')", 30s));
    ASSERT_TRUE(page_until(
        "document.querySelector('" + body + "').textContent.includes('[Tarnhold stand-in game] staying up')", 120s))
        << text_of(body) << "\nbackend: " << json(backend_->requests()).dump();
    EXPECT_EQ(text_of(kPlay), "В ИГРЕ");
    json lines =
        d().exec("return [...document.querySelector('" + body + "').children].map(e => [e.textContent, e.className]);");
    // Gives the class of the first line containing the needle. The text returned for a missing
    // line holds neither colour class, so an absent line fails the check just as a wrongly
    // coloured one does.
    auto line_class = [&](const std::string& needle) -> std::string {
        for (const auto& l : lines)
            if (l[0].get<std::string>().find(needle) != std::string::npos) return l[1];
        return "(no line with " + needle + ")";
    };
    const std::string grey = "text-stone-300", red = "text-red-400";
    EXPECT_NE(line_class("[Tarnhold stand-in game] player: Steve, uuid: ").find(grey), std::string::npos)
        << lines.dump(1);
    EXPECT_NE(line_class("[ERR] [Tarnhold stand-in game] this is a stand-in game").find(red), std::string::npos);
    EXPECT_NE(line_class("authlib-injector loaded: yes").find(grey), std::string::npos);
    EXPECT_NE(line_class("memory: -Xmx2048M").find(grey), std::string::npos)
        << "the stored memory setting reached the game";
    EXPECT_NE(line_class("> Запуск Minecraft Forge 1.20.1 с ").find(grey), std::string::npos);
    // The distance left to the bottom: content 900 high in a 400 box scrolled to 499 leaves 1,
    // which passes. It is a self-calling function because page_until() needs a single expression.
    const std::string at_end = "(() => { const b = document.querySelector('" + body +
                               "'); return b.scrollHeight - b.clientHeight - b.scrollTop <= 2; })()";
    EXPECT_TRUE(page_until(at_end, 30s)) << "the console follows the newest line";
    screenshot("launch-running-console");

    click("div.fixed.inset-0 button[title='Закрыть']");  // the dialog's, not the window's
    ASSERT_TRUE(page_until("!document.querySelector('" + body + "')", 30s));
    EXPECT_EQ(text_of("[data-testid=progress-percent]"), "100%");
    EXPECT_EQ(text_of("[data-testid=progress-step]"), "Запуск игры...");
    screenshot("launch-running");

    // Open again, then let the game end: its last lines arrive in the open console.
    click("button[title='Консоль игры и лог запуска']");
    ASSERT_TRUE(page_until("document.querySelector('" + body + "')", 30s));
    // Counted before the stop file is written, otherwise the game's closing lines could already be
    // included and the later comparison would fail.
    const int lines_before_exit = d().exec("return document.querySelector('" + body + "').children.length;").get<int>();
    ASSERT_EQ(text_of(kPlay), "В ИГРЕ");
    write_text(stop_file, "");
    ASSERT_TRUE(page_until(
        "document.querySelector('" + body + "').textContent.includes('> Процесс игры завершился: exit status: 0')",
        60s))
        << text_of(body);
    EXPECT_GT(d().exec("return document.querySelector('" + body + "').children.length;").get<int>(), lines_before_exit);
    EXPECT_TRUE(page_until(at_end, 30s)) << "the console follows the newest line";
    ASSERT_TRUE(text_becomes(kPlay, "ИГРАТЬ", 30s)) << text_of(kPlay);
    EXPECT_EQ(d().exec("return !!document.querySelector('[data-testid=crash-dialog]');"), false)
        << "a clean exit is no crash";
    screenshot("launch-finished-console");
    click("div.fixed.inset-0 button[title='Закрыть']");
    ASSERT_TRUE(page_until("!document.querySelector('" + body + "')", 30s));
    EXPECT_EQ(d().exec("return !!document.querySelector('[data-testid=progress]');"), false);
    EXPECT_TRUE(page_until("document.querySelector('[data-testid=log-dot]')"));
    screenshot("launch-finished-idle");

    json rec = recorded();
    // The bar moved: from the local first step through the host's stages to 100 percent.
    std::set<std::string> widths;
    // The set counts different widths, so a bar swinging between two figures adds only two. It
    // sorts as text, not by time, which is why the first width is taken from the recorded list.
    for (const auto& w : rec["widths"]) widths.insert(w.get<std::string>());
    EXPECT_GE(widths.size(), 5u) << rec["widths"].dump();
    EXPECT_EQ(rec["widths"][0], "10%") << rec["widths"].dump();
    EXPECT_TRUE(widths.count("100%")) << rec["widths"].dump();
    EXPECT_EQ(rec["labels"], json::array({"ИГРАТЬ", "ЗАГРУЗКА...", "В ИГРЕ", "ИГРАТЬ"})) << rec["labels"].dump();
    // The console grew line by line while it was open, and the host's statuses came in order.
    EXPECT_GE(rec["consoleLines"].size(), 2u) << rec["consoleLines"].dump();
    std::vector<std::string> statuses;
    for (const auto& e : rec["events"])
        if (e[0] == "game:status") statuses.push_back(e[1]);
    // Exact equality also rules out a repeated status or an extra one in between.
    EXPECT_EQ(statuses, (std::vector<std::string>{"DOWNLOADING", "RUNNING", "IDLE"}));
    EXPECT_EQ(backend_->count("POST /api/launcher/verify-launch 200"), 1u);
    EXPECT_TRUE(fs::exists(game_dir() / "versions" / "1.20.1-forge-47.3.0"));
}

TEST_F(RealLauncher, TheTitleBarsWindowButtonsAct) {
    start();
    expect_server_info();
    // The button toggles, so a window that began maximized would turn every following step around.
    ASSERT_EQ(d().window_op("isMaximized"), false);

    click("button[title='Развернуть']");
    ASSERT_TRUE(wait_until([&] { return d().window_op("isMaximized") == true; }, 30s));
    EXPECT_TRUE(wait_until([&] { return d().window_op("innerSize") == json{{"height", 1000}, {"width", 1600}}; }, 30s));
    // The window's size and the page's viewport are checked separately, since the page can take on
    // the new size later than the window.
    EXPECT_TRUE(page_until("innerWidth === 1600 && innerHeight === 1000"));
    std::this_thread::sleep_for(500ms);  // let the page lay out at the new size
    screenshot("maximized-1600x1000");

    click("button[title='Развернуть']");  // a toggle
    ASSERT_TRUE(wait_until([&] { return d().window_op("isMaximized") == false; }, 30s));
    EXPECT_TRUE(wait_until([&] { return d().window_op("innerSize") == json{{"height", 740}, {"width", 1180}}; }, 30s));

    click("button[title='Свернуть']");
    EXPECT_TRUE(wait_until([&] { return d().window_op("isMinimized") == true; }, 30s));
    EXPECT_FALSE(x_window_geometry(*x_, kWindowTitle).has_value()) << "a minimized window is not on screen";
    // The title bar cannot be clicked while the window is minimized, so a window call brings it
    // back.
    d().window_op("setFocus");
    EXPECT_TRUE(wait_until([&] { return d().window_op("isMinimized") == false; }, 30s));
}

// A test build may be pointed at another backend; a configuration it cannot use stops it before any window.
TEST(LauncherConfigOption, AnUnusableConfigurationEndsTheStartWithAUsageError) {
    const fs::path dir = make_temp_dir("app-config");
    // Well-formed JSON holding only the backend address: this case is refused for its content,
    // unlike the missing file, which cannot be read at all.
    write_text(dir / "broken.json", R"({"backend_url": "http://127.0.0.1:1"})");
    struct Case {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"--config"}, "--config needs a file"},
        {{"--config", (dir / "missing.json").string()}, "cannot read " + (dir / "missing.json").string()},
        {{"--config", (dir / "broken.json").string()}, "invalid launcher configuration"},
        {{"--configure"}, "unknown argument --configure"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.back());
        // With both display variables removed no window could open, so the expected message and
        // exit code have to come before the app needs a display.
        std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY '" + kApp.string() + "'";
        for (const auto& a : c.args) command += " '" + a + "'";
        // The file is truncated for each case, so an earlier message cannot satisfy a later one.
        // Standard error is redirected second so that it follows standard output into the file.
        command += " >'" + (dir / "err.txt").string() + "' 2>&1";
        const int status = std::system(command.c_str());
        // system() returns a wait status, not the exit code: on Linux an exit with 2 arrives as
        // 512. WEXITSTATUS is meaningful only after this check.
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 2);
        EXPECT_NE(read_text(dir / "err.txt").find(c.message), std::string::npos) << read_text(dir / "err.txt");
    }
    fs::remove_all(dir);
}

}  // namespace
}  // namespace tarnhold::guitest
