// Two grabs of the real window's idle main screen, for the tests of its still look.
#pragma once
#include "real_launcher.hpp"

namespace tarnhold::guitest {

// Two grabs of the window from the display, a second apart, while the news slide stays the same; the count
// of differing pixels of the first such pair.
class StillScreen : public RealLauncher {
protected:
    fs::path grab(const std::string& name) {
        const Geometry g = window_geometry();
        const fs::path full = x_->root() / "still-full.png", out = x_->root() / (name + ".png");
        x_->run({"import", "-window", "root", full.string()});
        x_->run({"convert", full.string(), "-crop",
                 std::to_string(g.width) + "x" + std::to_string(g.height) + "+" + std::to_string(g.x) + "+" +
                     std::to_string(g.y),
                 "+repage", out.string()});
        return out;
    }
    long differing_pixels_a_second_apart() {
        for (int attempt = 0; attempt < 5; ++attempt) {
            const std::string slide = text_of("[data-testid=news-counter]");
            const fs::path a = grab("still-a");
            std::this_thread::sleep_for(1s);
            const fs::path b = grab("still-b");
            // The carousel's 7 s advance stays with less motion: a pair across it says nothing.
            if (text_of("[data-testid=news-counter]") != slide) continue;
            return std::atol(x_->run({"compare", "-metric", "AE", a.string(), b.string(), "null:"}).c_str());
        }
        ADD_FAILURE() << "the slide changed during every pair";
        return -1;
    }
    void settle(const std::string& shot) {
        // The skin and the fonts in, the first slide shown: what follows is the idle screen.
        ASSERT_TRUE(
            page_until("document.fonts.status === 'loaded' && document.querySelector('[data-testid=news-counter]')"));
        screenshot(shot);
    }
};

}  // namespace tarnhold::guitest
