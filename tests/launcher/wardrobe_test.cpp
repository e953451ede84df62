// The wardrobe in the real window: WebGL draws the seeded player's skin and cape on the 3D model, the
// running animation moves it, a hidden page stops drawing.
#include <unistd.h>

#include <cmath>

#include "real_launcher.hpp"

namespace tarnhold::guitest {
namespace {

const std::string kCanvas = "[data-testid=skin-canvas]";

class Wardrobe : public RealLauncher {
protected:
    // The canvas as the display shows it now. The model moves, so this takes the first frame that holds the
    // page's latest state (a marker colour in the corner) instead of waiting for two alike frames.
    fs::path grab_canvas(const std::string& name) {
        const fs::path full = x_->root() / "grab.png", out = kShots / (name + ".png");
        const int tone = 30 + 7 * (grabs_++ % 30);
        const std::string want = std::to_string(tone) + ",255,255";
        draw_frame_marker("grab-marker", "left", "rgb(" + want + ")");
        json b = d().exec(
            "const b = document.querySelector(arguments[0]).getBoundingClientRect();"
            "return [Math.round(b.x), Math.round(b.y), Math.round(b.width), Math.round(b.height)];",
            json::array({kCanvas}));
        std::string pixel;
        bool drawn = wait_until(
            [&] {
                Geometry g = window_geometry();
                fs::remove(full);
                x_->run({"import", "-window", "root", full.string()});
                pixel = pixel_at(full, g.x, g.y + g.height - 1);
                if (pixel != want) return false;
                x_->run({"convert", full.string(), "-crop",
                         std::to_string(b[2].get<int>()) + "x" + std::to_string(b[3].get<int>()) + "+" +
                             std::to_string(g.x + b[0].get<int>()) + "+" + std::to_string(g.y + b[1].get<int>()),
                         "+repage", out.string()});
                return true;
            },
            30s, 200ms);
        EXPECT_TRUE(drawn) << name << ": the display never showed the page's latest state (corner " << pixel << ")";
        return out;
    }

    // Pixels of an image within a fuzz of a colour (the model is lit, so its colours shift a little).
    int pixels_like(const fs::path& image, const std::string& hex, const std::string& fuzz = "20%") {
        return std::atoi(
            x_->run({"convert", image.string(), "-alpha", "off", "-fuzz", fuzz, "-fill", "white", "-opaque", hex,
                     "-fill", "black", "+opaque", "white", "-format", "%[fx:int(mean*w*h+0.5)]", "info:"})
                .c_str());
    }

    int differing(const fs::path& a, const fs::path& b) {
        return std::atoi(x_->run({"compare", "-metric", "AE", "-fuzz", "8%", a.string(), b.string(), "null:"}).c_str());
    }

    void pretend_hidden(bool hidden) {
        d().exec(hidden ? "Object.defineProperty(document, 'hidden', {configurable: true, get: () => true});"
                          "document.dispatchEvent(new Event('visibilitychange')); return 1;"
                        : "delete document.hidden; document.dispatchEvent(new Event('visibilitychange')); return 1;");
    }

    // Grabs the canvas until it differs from `from` in more than `pixels` pixels: the last grab and how many
    // pixels it changed.
    std::pair<fs::path, int> grab_until_changed(const fs::path& from, const std::string& name, int pixels,
                                                std::chrono::milliseconds limit) {
        fs::path now;
        int changed = 0;
        wait_until(
            [&] {
                now = grab_canvas(name);
                changed = differing(from, now);
                return changed > pixels;
            },
            limit, 300ms);
        return {now, changed};
    }

    int grabs_ = 0;
};

TEST_F(Wardrobe, TheSeededPlayersSkinAndCapeAreDrawnOnTheLiveModel) {
    start();
    ASSERT_NO_FATAL_FAILURE(sign_in("admin", "admin-dev-pass"));
    expect_server_info();
    ASSERT_TRUE(page_until("!!document.querySelector('" + kCanvas + "')"));

    // The warden's face and gold trim show on the model once WebGL has drawn the loaded skin. No emerald: from
    // the front the cape's crest is hidden, and the launcher's own skin (worn meanwhile when the guest's default
    // skin cannot load offline) has face and gold too, but a green tunic.
    fs::path still;
    int face = 0, gold = 0, emerald = 0;
    const bool drawn = wait_until(
        [&] {
            still = grab_canvas("wardrobe-canvas-idle");
            face = pixels_like(still, "#c99d7a");
            gold = pixels_like(still, "#e5b842");
            emerald = pixels_like(still, "#10b981", "12%");
            return face >= 300 && gold >= 300 && emerald == 0;
        },
        60s, 500ms);
    EXPECT_TRUE(drawn) << "face " << face << ", gold " << gold << ", emerald " << emerald << " pixels in " << still
                       << "\nimages fetched: "
                       << d().exec(
                                 "return performance.getEntriesByType('resource').filter(e => e.initiatorType === "
                                 "'img' || /png/.test(e.name)).map(e => [e.name, e.responseStatus, "
                                 "Math.round(e.startTime), Math.round(e.duration)]);")
                              .dump();
    // The whole window, once it holds still: the idle model must not keep the picture from settling.
    const fs::path shot = screenshot("wardrobe-admin-1180x740");
    EXPECT_GT(colours_in(shot, kCanvas), 200);

    // A change to the model standing still shows without a drag: the slim model's arms are a pixel narrower.
    d().exec(
        "[...document.querySelectorAll('[data-testid=skin-panel] button')].find(b => b.textContent === 'Slim 3px "
        "(Alex)').setAttribute('data-probe', 'slim'); return 1;");
    click("[data-probe=slim]");
    ASSERT_TRUE(page_until("document.querySelector('[data-probe=slim]').getAttribute('aria-pressed') === 'true'"));
    const auto [slim, narrowed] = grab_until_changed(still, "wardrobe-canvas-slim", 150, 15s);
    EXPECT_GT(narrowed, 150) << "the slim arms never showed: " << narrowed << " pixels changed in " << slim;

    // Turned round by a real drag, the model shows the seeded cape's crest (no other seeded texture of this
    // player has emerald in it).
    json c = d().exec(
        "const b = document.querySelector(arguments[0]).getBoundingClientRect();"
        "return {x: Math.round(b.x + b.width / 2), y: Math.round(b.y + b.height / 2)};",
        json::array({kCanvas}));
    Geometry g = window_geometry();
    const int cx = g.x + c["x"].get<int>(), cy = g.y + c["y"].get<int>();
    const auto drag = [&](int steps, int step_px) {
        x_->run({"xdotool", "mousemove", std::to_string(cx - 80), std::to_string(cy), "mousedown", "1"});
        for (int step = 1; step <= steps; ++step)
            x_->run({"xdotool", "mousemove", std::to_string(cx - 80 + step * step_px), std::to_string(cy)});
        x_->run({"xdotool", "mouseup", "1", "mousemove", "1599", "999"});
    };
    drag(10, 18);
    fs::path back = grab_canvas("wardrobe-canvas-turned");
    EXPECT_GT(differing(still, back), 3000) << "the drag did not turn the model";
    // A loaded machine may hand the page fewer of the moves, and the model turns less: like a player, the test
    // drags on in short strokes until the back is round.
    for (int more = 0; more < 8 && pixels_like(back, "#10b981", "12%") < 40; ++more) {
        drag(2, 20);
        back = grab_canvas("wardrobe-canvas-turned");
    }
    EXPECT_GE(pixels_like(back, "#10b981", "12%"), 40) << back;

    // "Бег": the picture keeps changing a lot from one look to the next.
    click("[data-testid=skin-panel] button[aria-pressed]:nth-child(3)");
    ASSERT_TRUE(
        page_until("[...document.querySelectorAll('[data-testid=skin-panel] button')].some(b => b.textContent === "
                   "'Бег' && b.getAttribute('aria-pressed') === 'true')"));
    const fs::path first = grab_canvas("wardrobe-canvas-run-1");
    const int moved = grab_until_changed(first, "wardrobe-canvas-run-2", 2000, 30s).second;
    EXPECT_GT(moved, 2000) << "running model changed only " << moved << " pixels";

    // A hidden page draws nothing; shown again, the model moves on.
    pretend_hidden(true);
    std::this_thread::sleep_for(500ms);  // a frame already under way may still land
    const fs::path paused1 = grab_canvas("wardrobe-canvas-hidden-1");
    std::this_thread::sleep_for(1500ms);
    const fs::path paused2 = grab_canvas("wardrobe-canvas-hidden-2");
    EXPECT_EQ(differing(paused1, paused2), 0) << "the model kept drawing while the page was hidden";
    pretend_hidden(false);
    EXPECT_GT(grab_until_changed(paused2, "wardrobe-canvas-shown", 2000, 30s).second, 2000)
        << "the model did not move again once the page was shown";
}

}  // namespace
}  // namespace tarnhold::guitest
