// The open_launch_log command: the newest launch log, or a clear text when there is none yet.
#include <gtest/gtest.h>

#include <unistd.h>

#include "commands/commands.hpp"
#include "core/session_log.hpp"
#include "support/worlds.hpp"

using namespace tarnhold;
namespace fs = std::filesystem;

namespace {

constexpr std::time_t kLaunchLogNoon = 1714564800;  // a fixed moment; names follow the local time zone

}  // namespace

TEST(SessionLog, OpenLaunchLogOpensTheNewestFile) {
    test::HostWorld world;
    const auto marker = world.root / "opened";
    test::write_file(world.root / "bin/xdg-open", "#!/bin/sh\necho \"$1\" > '" + marker.string() + "'\n");
    fs::permissions(world.root / "bin/xdg-open", fs::perms::owner_all);
    world.host.env.path = (world.root / "bin").string();
    const CommandTable table = make_command_table();
    CallContext call{world.host, AppHandle(), nullptr};

    auto r = table.dispatch("open_launch_log", nlohmann::ordered_json::object(), call);
    ASSERT_TRUE(r);
    ASSERT_FALSE(*r);
    EXPECT_EQ(r->error(), "Журнал запуска ещё не создан: он появится после запуска игры");
    EXPECT_FALSE(fs::exists(world.game_dir())) << "looking for the log creates nothing";

    const fs::path logs = world.game_dir() / "logs";
    test::write_file(logs / session_log_name(kLaunchLogNoon), "");
    test::write_file(logs / session_log_name(kLaunchLogNoon - 60), "");
    test::write_file(logs / "latest.log", "");
    r = table.dispatch("open_launch_log", nlohmann::ordered_json::object(), call);
    ASSERT_TRUE(r);
    ASSERT_TRUE(*r) << r->error();
    EXPECT_EQ(**r, nullptr);
    for (int i = 0; i < 1500 && !test::read_file(marker).ends_with('\n'); ++i)
        usleep(20000);  // up to 30 s on a busy machine
    EXPECT_EQ(test::read_file(marker), (logs / session_log_name(kLaunchLogNoon)).string() + "\n");
}
