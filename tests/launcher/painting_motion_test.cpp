// Painted in software, the launcher shows its still look whatever the system's motion setting: the host sets
// it before the app's module runs, and the page keeps it. Composited painting keeps the full motion look
// (accessibility_test.cpp: with animations on, the idle main screen moves).
#include "still_screen.hpp"

namespace tarnhold::guitest {
namespace {

TEST_F(StillScreen, PaintedInSoftwareTheIdleMainScreenHoldsStillWithAnimationsOn) {
    start({{"TARNHOLD_PAINTING", "software"}});
    EXPECT_TRUE(
        page_until("!matchMedia('(prefers-reduced-motion: reduce)').matches && "
                   "document.documentElement.dataset.painting === 'software' && "
                   "document.documentElement.dataset.motion === 'reduce'"));
    settle("still-painted-in-software");
    EXPECT_EQ(differing_pixels_a_second_apart(), 0);
    // Forced by the host, the still look does not follow the page's own reading of the system's wish.
    EXPECT_EQ(d().exec("return document.documentElement.dataset.motion;"), "reduce");
}

}  // namespace
}  // namespace tarnhold::guitest
