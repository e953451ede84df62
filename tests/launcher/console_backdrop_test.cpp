// The open console in the real window: painted in software the title bar stays uncovered (its buttons
// reachable) and the screen shows dimmed beneath the console instead of a black window; composited painting
// keeps the full-window overlay.
#include "real_launcher.hpp"

namespace tarnhold::guitest {
namespace {

class ConsoleBackdrop : public RealLauncher {
protected:
    void open_console() {
        expect_server_info();
        click("button[title='Консоль игры и лог запуска']");
        ASSERT_TRUE(page_until("document.querySelector('[data-testid=console-body]')", 30s));
    }
    // The topmost element at the middle of the title bar's copy button: the button itself, or the overlay.
    bool copy_button_on_top() {
        return d().exec(
                   "const b = document.querySelector(\"button[title='Скопировать IP сервера']\");"
                   "const r = b.getBoundingClientRect();"
                   "return b.contains(document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2));") == true;
    }
};

TEST_F(ConsoleBackdrop, PaintedInSoftwareTheTitleBarStaysAndTheScreenShowsDimmedBeneath) {
    start({{"TARNHOLD_PAINTING", "software"}});
    ASSERT_NO_FATAL_FAILURE(open_console());
    EXPECT_TRUE(copy_button_on_top()) << "the title bar's buttons are reachable above the console";
    const fs::path shot = screenshot("console-backdrop-software");
    EXPECT_GT(colours_in(shot, "header"), 8) << "the title bar is drawn, not black";
    // Beside the console's card the dimmed screen shows (the account column), not one flat black.
    EXPECT_GT(colours_in(shot, "main > div:first-child"), 8);
}

TEST_F(ConsoleBackdrop, CompositedTheOverlayCoversTheWholeWindow) {
    start({{"TARNHOLD_PAINTING", "composited"}});
    ASSERT_NO_FATAL_FAILURE(open_console());
    EXPECT_FALSE(copy_button_on_top());
    screenshot("console-backdrop-composited");
}

}  // namespace
}  // namespace tarnhold::guitest
