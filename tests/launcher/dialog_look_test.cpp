// Every dialog of the launcher as the real window draws it, painted in software (the still look) and
// composited: a screenshot of each in test-artifacts/launcher, the drop-downs' values readable on their dark
// fields, no text of the screen beneath showing through a card, and no native tooltip left over the dialog
// that its button's click opened.
#include <cmath>

#include "real_launcher.hpp"

namespace tarnhold::guitest {
namespace {

struct Box {
    int x = 0, y = 0, width = 0, height = 0;
};

class DialogLook : public RealLauncher, public ::testing::WithParamInterface<std::string> {
protected:
    std::string look() const { return GetParam(); }
    std::string shot_name(const std::string& what) const { return "dialog-" + what + "-" + look(); }

    Box box_of(const std::string& selector) {
        json b = d().exec(
            "const e = document.querySelector(arguments[0]); if (!e) return null;"
            "const b = e.getBoundingClientRect();"
            "return [Math.round(b.x), Math.round(b.y), Math.round(b.width), Math.round(b.height)];",
            json::array({selector}));
        if (!b.is_array()) {
            ADD_FAILURE() << "nothing matches " << selector;
            return {};
        }
        return {b[0].get<int>(), b[1].get<int>(), b[2].get<int>(), b[3].get<int>()};
    }
    static std::string geometry(const Box& b) {
        return std::to_string(b.width) + "x" + std::to_string(b.height) + "+" + std::to_string(b.x) + "+" +
               std::to_string(b.y);
    }
    fs::path crop(const fs::path& shot, const Box& b, const std::string& name) {
        const fs::path out = x_->root() / (name + ".png");
        x_->run({"convert", shot.string(), "-crop", geometry(b), "+repage", out.string()});
        return out;
    }
    double fx(const fs::path& image, const std::string& expr) {
        return std::atof(x_->run({"convert", image.string(), "-alpha", "off", "-format", expr, "info:"}).c_str());
    }

    // A drop-down as drawn: its field (the arrow's end left out) is dark, and its value is written in the
    // theme's body text colour (slate-100, #f1f5f9) on it.
    void expect_readable_choice(const fs::path& shot, const std::string& selector, const std::string& what) {
        Box b = box_of(selector);
        ASSERT_GT(b.width, 40) << selector;
        const Box field{b.x + 2, b.y + 2, b.width - 36, b.height - 4};
        const fs::path part = crop(shot, field, "choice");
        const double brightness = fx(part, "%[fx:mean]");
        const double text_pixels = std::atof(
            x_->run({"convert", part.string(), "-alpha", "off", "-fuzz", "12%", "-fill", "white", "-opaque", "#f1f5f9",
                     "-fill", "black", "+opaque", "white", "-format", "%[fx:int(mean*w*h+0.5)]", "info:"})
                .c_str());
        EXPECT_LT(brightness, 0.25) << what << ": the field is not dark (mean " << brightness << ")";
        EXPECT_GE(text_pixels, 20) << what << ": no value drawn in the text colour";
    }

    // The card as drawn over the screen, against the card with everything beneath it hidden (the main
    // screen, and a dialog it opened over): text of the screen that shows through changes the card's pixels,
    // a card that covers it does not. Fewer than one in 2000 may differ (edges of anti-aliased text).
    void expect_opaque(const fs::path& with_screen, const std::string& card, const std::string& what) {
        Box b = box_of(card);
        const Box inner{b.x + 6, b.y + 6, b.width - 12, b.height - 12};
        d().exec(R"(
            const card = document.querySelector(arguments[0]);
            const root = document.querySelector('#root > div');
            for (const e of [...document.body.children, ...root.children, ...root.querySelector('.contents').children])
              if (!e.contains(card) && !e.id.endsWith('marker') && e.style.visibility !== 'hidden') {
                e.dataset.lookHidden = '1';
                e.style.visibility = 'hidden';
              }
            return 1;)",
                 json::array({card}));
        const fs::path alone = screenshot(shot_name(what) + "-alone");
        d().exec(
            "for (const e of document.querySelectorAll('[data-look-hidden]')) {"
            "  e.style.visibility = ''; delete e.dataset.lookHidden; } return 1;");
        const fs::path a = crop(with_screen, inner, "with"), c = crop(alone, inner, "alone");
        fs::remove(alone);
        const long changed =
            std::atol(x_->run({"compare", "-metric", "AE", "-fuzz", "3%", a.string(), c.string(), "null:"}).c_str());
        EXPECT_LT(changed, inner.width * inner.height / 2000)
            << what << ": the screen beneath shows through the card (" << changed << " pixels change without it)";
    }

    // Window ids of the display's mapped tooltip windows (GTK's native tooltips).
    std::string tooltips() {
        std::string found;
        std::istringstream tree(x_->run({"xwininfo", "-root", "-children"}));
        for (std::string line; std::getline(tree, line);) {
            auto at = line.find("0x");
            if (at == std::string::npos) continue;
            std::string id = line.substr(at, line.find(' ', at) - at);
            if (x_->run({"xprop", "-id", id, "_NET_WM_WINDOW_TYPE"}).find("TOOLTIP") == std::string::npos) continue;
            if (x_->run({"xwininfo", "-id", id}).find("IsViewable") != std::string::npos) found += id + " ";
        }
        return found;
    }

    // A click on a button where the pointer then stays: `rest_first` waits for the button's native tooltip
    // before the press, else the press comes as the pointer arrives (the tooltip's delay still running).
    void click_and_stay(const std::string& button, bool rest_first) {
        json r = d().exec(
            "const e = document.querySelector(arguments[0]); if (!e) return null;"
            "const b = e.getBoundingClientRect(); return {x: Math.round(b.x + b.width / 2), y: Math.round(b.y + "
            "b.height / 2)};",
            json::array({button}));
        ASSERT_TRUE(r.is_object()) << "nothing matches " << button;
        Geometry g = window_geometry();
        const std::string x = std::to_string(g.x + r["x"].get<int>()), y = std::to_string(g.y + r["y"].get<int>());
        if (!rest_first) {
            x_->run({"xdotool", "mousemove", x, y, "click", "1"});
            return;
        }
        x_->run({"xdotool", "mousemove", x, y});
        ASSERT_TRUE(wait_until([&] { return !tooltips().empty(); }, 10s, 200ms))
            << button << ": no native tooltip showed while the pointer rested on it";
        x_->run({"xdotool", "click", "1"});
    }
    // With the pointer still where it pressed, no tooltip comes over the dialog for a while (the delay of a
    // native tooltip is half a second; one was seen still there five seconds on).
    void expect_no_tooltip_over(const std::string& what) {
        std::string seen;
        wait_until(
            [&] {
                seen = tooltips();
                return !seen.empty();
            },
            3s, 200ms);
        EXPECT_EQ(seen, "") << what << ": a native tooltip is drawn over the dialog";
    }

    void move_pointer_away() { x_->run({"xdotool", "mousemove", "1599", "999"}); }
    void key(const std::string& name) { x_->run({"xdotool", "key", name}); }
    // Closes a dialog by its own close control (a script's click: closing is not what is looked at here).
    void close(const std::string& card) {
        d().exec("document.querySelector(arguments[0] + \" button[title='Закрыть']\").click(); return 1;",
                 json::array({card}));
        ASSERT_TRUE(page_until("!document.querySelector(" + json(card).dump() + ")")) << card;
    }
};

TEST_P(DialogLook, EveryDialogIsOpaqueItsChoicesReadableAndNoTooltipStaysOverIt) {
    start({{"TARNHOLD_PAINTING", look()}});
    expect_server_info();

    // A guest's sign-in.
    d().exec(
        "[...document.querySelectorAll('section button')].find(b => b.textContent.trim() === 'Войти')"
        ".setAttribute('data-look', 'sign-in'); return 1;");
    click("[data-look=sign-in]");
    const std::string auth = "[aria-labelledby=auth-title]";
    ASSERT_TRUE(page_until("document.querySelector('" + auth + "')"));
    fs::path shot = screenshot(shot_name("sign-in"));
    expect_opaque(shot, auth, "sign-in");
    ASSERT_NO_FATAL_FAILURE(close(auth));

    ASSERT_NO_FATAL_FAILURE(sign_in("admin", "admin-dev-pass"));
    expect_server_info();

    // Settings, pressed as the pointer arrives (its tooltip's delay still running), the pointer then still.
    const std::string settings = "[aria-labelledby=settings-title]";
    ASSERT_NO_FATAL_FAILURE(click_and_stay("button[title='Настройки памяти и Java']", false));
    ASSERT_TRUE(page_until("document.querySelector('" + settings + "')"));
    shot = screenshot(shot_name("settings"));
    expect_no_tooltip_over("settings");
    expect_opaque(shot, settings, "settings");
    move_pointer_away();
    ASSERT_NO_FATAL_FAILURE(close(settings));

    // The wardrobe's uploads (no system file chooser shows in a window driven by WebDriver).
    ASSERT_TRUE(
        page_until("[...document.querySelectorAll('button')].some(b => b.textContent.trim() === 'Сменить Скин')"));
    screenshot(shot_name("wardrobe"));

    // The news editor and its badge colour.
    const std::string editor = "[role=dialog][aria-label='Редактировать слайд новости']";
    click("button[title='Редактировать текущий слайд и фото']");
    ASSERT_TRUE(page_until("document.querySelector(\"" + editor + "\")"));
    shot = screenshot(shot_name("news-editor"));
    expect_readable_choice(shot, "select[name=tagColor]", "Цвет бейджа");
    expect_opaque(shot, editor, "news-editor");
    d().exec(
        "[...document.querySelectorAll('button')].find(b => b.textContent.trim() === 'Отмена').click(); return 1;");
    ASSERT_TRUE(page_until("!document.querySelector(\"" + editor + "\")"));

    // The slide's deletion, asked first.
    click("button[title='Удалить этот слайд']");
    ASSERT_TRUE(page_until("document.querySelector('[role=alertdialog]')"));
    shot = screenshot(shot_name("news-delete"));
    expect_opaque(shot, "[role=alertdialog]", "news-delete");
    d().exec(
        "[...document.querySelectorAll('[role=alertdialog] button')].find(b => b.textContent.trim() === 'Отмена')"
        ".click(); return 1;");
    ASSERT_TRUE(page_until("!document.querySelector('[role=alertdialog]')"));

    // The players panel, then a player's editor above it.
    click("button[title='Панель управления игроками (Вайтлисты, роли, профили)']");
    const std::string newbie = "[data-testid=player-row][data-player='Newbie']";
    ASSERT_TRUE(page_until("document.querySelector(\"" + newbie + "\")", 30s));
    shot = screenshot(shot_name("players"));
    expect_opaque(shot, "[data-testid=admin-panel]", "players");
    click(newbie + " button[title='Редактировать профиль игрока']");
    const std::string player = "[role=dialog][aria-label='Редактировать профиль игрока']";
    ASSERT_TRUE(page_until("document.querySelector(\"" + player + "\")"));
    shot = screenshot(shot_name("player-editor"));
    expect_readable_choice(shot, "select[name=role]", "Роль в системе");
    expect_readable_choice(shot, "select[name=status]", "Статус вайтлиста");
    expect_opaque(shot, player, "player-editor");
    // Opened, a choice's list is the system's own (its keys and screen-reader use with it): a grab of it.
    const auto lists = [&] { return x_->run({"xdotool", "search", "--onlyvisible", "--name", "^Tarnhold$"}); };
    click("select[name=role]");
    ASSERT_TRUE(wait_until([&] { return !lists().empty(); }, 10s, 200ms)) << "the role's list did not open";
    x_->run({"import", "-window", "root", (kShots / (shot_name("player-editor-role-list") + ".png")).string()});
    key("Escape");
    ASSERT_TRUE(wait_until([&] { return lists().empty(); }, 10s, 200ms));
    EXPECT_EQ(d().exec("return document.querySelector('select[name=role]').value;"), "USER");
    ASSERT_NO_FATAL_FAILURE(close(player));
    ASSERT_NO_FATAL_FAILURE(close("[data-testid=admin-panel]"));

    // The console, pressed once its tooltip showed, the pointer then still.
    const std::string console = "[aria-labelledby=console-title]";
    ASSERT_NO_FATAL_FAILURE(click_and_stay("button[title='Консоль игры и лог запуска']", true));
    ASSERT_TRUE(page_until("document.querySelector('" + console + "')"));
    shot = screenshot(shot_name("console"));
    expect_no_tooltip_over("console");
    expect_opaque(shot, console, "console");
}

INSTANTIATE_TEST_SUITE_P(Looks, DialogLook, ::testing::Values("software", "composited"),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace tarnhold::guitest
