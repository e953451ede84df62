// The headless runner, tarnhold-invoke.
#include <gtest/gtest.h>

#include "platform/process.hpp"
#include "support/worlds.hpp"

using namespace tarnhold;
namespace fs = std::filesystem;

// The headless runner takes its arguments from the command line: deep input is refused there.
TEST(JsonLimits, DeepCommandArgumentsAreRefusedNotCrashing) {
    const fs::path invoke = fs::path(TARNHOLD_BUILD_DIR) / "tarnhold-invoke";
    if (!fs::exists(invoke)) GTEST_SKIP() << "tarnhold-invoke not built";
    test::HostWorld w;
    // As deep as one command-line argument allows (128 KB).
    const std::string deep = R"({"settings":)" + std::string(65000, '[') + std::string(65000, ']') + "}";
    ProcessOptions o;
    o.env = std::vector<std::string>{"HOME=" + (w.root / "home").string(), "PATH=/usr/bin:/bin"};
    auto r = run_collect({invoke.string(), "save_settings", deep}, o);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_TRUE(r->status.exited()) << r->status.describe();
    EXPECT_EQ(r->status.code(), 2);
    EXPECT_NE(r->err.find("JSON nested deeper than 64 levels"), std::string::npos) << r->err;
    EXPECT_FALSE(fs::exists(w.game_dir() / "launcher-settings.json"));
}
