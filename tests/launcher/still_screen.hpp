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
    // The fewest differing pixels of up to three pairs: on a busy machine the model or a photo may come in
    // during the first pair, while anything that moves keeps every pair apart.
    long differing_pixels_a_second_apart() {
        long fewest = -1;
        for (int attempt = 0, pairs = 0; attempt < 8 && pairs < 3 && fewest != 0; ++attempt) {
            const std::string slide = text_of("[data-testid=news-counter]");
            const fs::path a = grab("still-a");
            std::this_thread::sleep_for(1s);
            const fs::path b = grab("still-b");
            // The carousel's 7 s advance stays with less motion: a pair across it says nothing.
            if (text_of("[data-testid=news-counter]") != slide) continue;
            const long n = std::atol(x_->run({"compare", "-metric", "AE", a.string(), b.string(), "null:"}).c_str());
            fewest = fewest < 0 ? n : std::min(fewest, n);
            ++pairs;
        }
        if (fewest < 0) ADD_FAILURE() << "the slide changed during every pair";
        return fewest;
    }
    void settle(const std::string& shot) {
        // The skin and the fonts in, the first slide shown: what follows is the idle screen.
        ASSERT_TRUE(
            page_until("document.fonts.status === 'loaded' && document.querySelector('[data-testid=news-counter]')"));
        screenshot(shot);
    }
};

}  // namespace tarnhold::guitest
