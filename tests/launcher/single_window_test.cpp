// Starting the launcher while its window is open shows that window instead of opening a second one.
#include <sys/wait.h>

#include "real_launcher.hpp"

namespace tarnhold::guitest {
namespace {

class SingleWindow : public RealLauncher {};

TEST_F(SingleWindow, ASecondStartShowsTheOpenWindowAndEnds) {
    start();
    d().window_op("minimize");
    ASSERT_TRUE(wait_until([&] { return d().window_op("isMinimized") == true; }, 30s));
    ASSERT_FALSE(x_window_geometry(*x_, kWindowTitle).has_value());

    // The same folders, as a player's second click on the icon would have.
    Child second({kApp.string(), "--config", config_file_.string()}, x_->env(), x_->root() / "second-start.log");
    int st = 0;
    ASSERT_TRUE(wait_until([&] { return waitpid(second.pid(), &st, WNOHANG) == second.pid(); }, 60s, 20ms))
        << "the second start kept running";
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;

    EXPECT_TRUE(wait_until([&] { return d().window_op("isMinimized") == false; }, 30s));
    const std::string ids = x_->run({"xdotool", "search", "--onlyvisible", "--name", kWindowTitle});
    EXPECT_EQ(std::count(ids.begin(), ids.end(), '\n'), 1) << ids;
    // The first window still answers.
    expect_server_info();
}

}  // namespace
}  // namespace tarnhold::guitest
