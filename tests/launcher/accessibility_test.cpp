// The launcher as assistive technology and the system's motion setting meet it in the real window: the
// platform's accessibility tree (AT-SPI) names the open dialog and its buttons, and with animations off
// the idle main screen holds still.
#include "still_screen.hpp"

namespace tarnhold::guitest {
namespace {

const fs::path kAtspiScript = TARNHOLD_ATSPI_SCRIPT;

// The app started straight on the display (no WebDriver) with its accessibility bridge on, on a session bus
// of its own, so that the accessibility bus it finds there is ours alone; everything stops with the test.
class PlatformTree : public ::testing::Test {
protected:
    void SetUp() override {
        x_ = std::make_unique<XSession>();
        backend_ = std::make_unique<Backend>(x_->root());
        const fs::path config = x_->root() / "launcher-config.json";
        write_text(config, config_for(backend_->url()));
        int p[2];
        ASSERT_EQ(pipe(p), 0);
        bus_ = Child({"dbus-daemon", "--session", "--nofork", "--print-address=3"}, x_->env(), x_->root() / "bus.log",
                     p[1]);
        close(p[1]);
        pollfd pfd{p[0], POLLIN, 0};
        std::string address;
        while (poll(&pfd, 1, 15000) > 0) {
            char c;
            if (read(p[0], &c, 1) != 1 || c == '\n') break;
            address += c;
        }
        close(p[0]);
        ASSERT_FALSE(address.empty()) << read_text(x_->root() / "bus.log");
        for (const auto& kv : x_->env())
            if (!kv.starts_with("NO_AT_BRIDGE=")) env_.push_back(kv);
        env_.push_back("DBUS_SESSION_BUS_ADDRESS=" + address);
        app_ = Child({kApp.string(), "--config", config.string()}, env_, x_->root() / "app.log");
    }
    void TearDown() override {
        app_.stop();  // the app first (its web processes go with its group), then the buses, backend, display
        bus_.stop();
        backend_.reset();
        x_.reset();
    }

    // The accessibility tree as atspi_window.py reports it (see there for `args`).
    json tree(const std::vector<std::string>& args) {
        std::vector<std::string> argv = {"/usr/bin/python3", kAtspiScript.string(), "com.tarnhold.launcher"};
        argv.insert(argv.end(), args.begin(), args.end());
        const fs::path out = x_->root() / "atspi.json";
        fs::remove(out);
        Child reader(argv, env_, out);
        int st = 0;
        wait_until([&] { return waitpid(reader.pid(), &st, WNOHANG) != 0; }, 120s, 100ms);
        const std::string text = read_text(out);
        const auto brace = text.rfind("\n{");
        json j = json::parse(brace == std::string::npos ? text : text.substr(brace + 1), nullptr, false);
        EXPECT_TRUE(j.is_object() && !j.contains("error")) << text << "\napp log:\n"
                                                           << read_text(x_->root() / "app.log");
        return j.is_object() ? j : json::object();
    }

    std::unique_ptr<XSession> x_;
    std::unique_ptr<Backend> backend_;
    Child bus_;
    Child app_;
    std::vector<std::string> env_;
};

TEST_F(PlatformTree, TheSignInDialogIsNamedByItsTitleWithEveryButtonNamed) {
    // The guest card's "Войти" is drawn in capitals, which the tree keeps.
    json main = tree({"--want-button", "Войти", "--timeout", "60"});
    std::set<std::string> names;
    for (const auto& b : main["buttons"]) names.insert(b.get<std::string>());
    for (const char* name : {"ВОЙТИ", "Настройки памяти и Java", "Консоль игры и лог запуска", "Папка с игрой",
                             "Предыдущая новость", "Следующая новость", "Свернуть", "Развернуть", "Закрыть"})
        EXPECT_TRUE(names.contains(name)) << name << " missing from " << main["buttons"].dump();
    for (const auto& b : main["buttons"]) EXPECT_NE(b.get<std::string>(), "") << "a button without a name";

    json open = tree({"--press", "Войти", "--want-dialog", "--timeout", "60"});
    ASSERT_EQ(open["dialogs"].size(), 1u) << open.dump();
    const json& dialog = open["dialogs"][0];
    EXPECT_EQ(dialog["role"], "dialog");
    EXPECT_EQ(dialog["name"], "Вход в аккаунт");
    EXPECT_EQ(dialog["buttons"], json::array({"Закрыть", "Войти в аккаунт", "Еще нет аккаунта? Зарегистрироваться"}));
    // The dialog is modal for the tree too: the screen beneath it is out of a screen reader's reach.
    EXPECT_EQ(open["buttons"], dialog["buttons"]);
}

TEST_F(StillScreen, WithAnimationsOffTheIdleMainScreenHoldsStill) {
    // GTK reads its settings file from the configuration folders when no settings daemon runs, and WebKit
    // passes "animations off" on to the page as prefers-reduced-motion.
    const fs::path settings = make_temp_dir("gtk-settings");
    write_text(settings / "gtk-3.0" / "settings.ini", "[Settings]\ngtk-enable-animations=false\n");
    // Composited, as with a GPU: painted in software the host asks for the still look itself.
    start({{"XDG_CONFIG_DIRS", settings.string()}, {"TARNHOLD_PAINTING", "composited"}});
    EXPECT_TRUE(
        page_until("matchMedia('(prefers-reduced-motion: reduce)').matches && "
                   "document.documentElement.dataset.motion === 'reduce'"));
    settle("still-animations-off");
    EXPECT_EQ(differing_pixels_a_second_apart(), 0);
    std::error_code ec;
    fs::remove_all(settings, ec);
}

TEST_F(StillScreen, WithAnimationsOnTheIdleMainScreenMoves) {
    start({{"TARNHOLD_PAINTING", "composited"}});
    EXPECT_TRUE(
        page_until("!matchMedia('(prefers-reduced-motion: reduce)').matches && "
                   "document.documentElement.dataset.motion === undefined"));
    settle("still-animations-on");
    EXPECT_GT(differing_pixels_a_second_apart(), 0);
}

}  // namespace
}  // namespace tarnhold::guitest
