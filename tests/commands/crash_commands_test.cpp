// After a crash: opening the game's own crash report (and nothing else), and the machine's memory.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "commands/commands.hpp"
#include "support/worlds.hpp"

using namespace tarnhold;
namespace fs = std::filesystem;

// A fake xdg-open stands on the command's PATH and writes down what it is asked to open. The
// refused paths run first and the two real reports last, so a refused path that still reached the
// opener would show up as an extra line in the marker file.
TEST(CrashCommands, OpenCrashReportOpensOnlyTheGamesReports) {
    test::HostWorld world;
    const auto marker = world.root / "opened";
    // The script appends, so both reports leave a line each; a plain redirect would keep just the
    // last one.
    test::write_file(world.root / "bin/xdg-open", "#!/bin/sh\necho \"$1\" >> '" + marker.string() + "'\n");
    fs::permissions(world.root / "bin/xdg-open", fs::perms::owner_all);
    // PATH holds this one directory, so a lookup through it cannot reach the desktop's real
    // opener.
    world.host.env.path = (world.root / "bin").string();
    const CommandTable table = make_command_table();
    CallContext call{world.host, AppHandle(), nullptr};
    // The star strips dispatch's outer layer and leaves the command's own result, a value or an
    // error text.
    auto open = [&](const nlohmann::ordered_json& args) { return *table.dispatch("open_crash_report", args, call); };

    const fs::path g = world.game_dir();
    const fs::path report = g / "crash-reports/crash-2027-01-04_16.40.12-client.txt";
    const fs::path jvm = g / "hs_err_pid4242.log";
    test::write_file(report, "---- Minecraft Crash Report ----\n");
    test::write_file(jvm, "#\n");
    test::write_file(g / "launcher-settings.json", "{}");
    test::write_file(g / "crash-reports/notes.txt", "");
    test::write_file(world.root / "crash-elsewhere.txt", "");
    fs::create_symlink(world.root / "crash-elsewhere.txt", g / "crash-reports/crash-link.txt");

    const std::string outside = "Можно открыть только отчёт о сбое из папки игры";
    // An existing file outside the rules gets one text, a path that leads to no file gets another.
    // notes.txt lies in the right folder but lacks a report's name, and the link has such a name
    // but its target lies elsewhere. The relative path counts as not found although that report
    // exists under the game folder, and both not-found texts quote the path as it was given.
    const std::pair<nlohmann::ordered_json, std::string> refused[] = {
        {{{"path", (g / "launcher-settings.json").string()}}, outside},
        {{{"path", (g / "crash-reports/notes.txt").string()}}, outside},
        {{{"path", (g / "crash-reports/../launcher-settings.json").string()}}, outside},
        {{{"path", (g / "crash-reports/crash-link.txt").string()}}, outside},  // leads out of the folder
        {{{"path", (world.root / "crash-elsewhere.txt").string()}}, outside},
        {{{"path", "crash-reports/crash-2027-01-04_16.40.12-client.txt"}},
         "Отчёт о сбое не найден: crash-reports/crash-2027-01-04_16.40.12-client.txt"},
        {{{"path", (g / "crash-reports/crash-gone.txt").string()}},
         "Отчёт о сбое не найден: " + (g / "crash-reports/crash-gone.txt").string()},
        {{{"path", 7}}, "invalid args `path` for command `open_crash_report`: expected a string"},
    };
    for (const auto& [args, error] : refused) {
        auto r = open(args);
        ASSERT_FALSE(r) << args.dump();
        EXPECT_EQ(r.error(), error);
    }

    for (const fs::path& p : {report, jvm}) {
        auto r = open({{"path", p.string()}});
        ASSERT_TRUE(r) << r.error();
    }
    // The marker is complete when it holds both paths and the newline that echo adds to each,
    // hence the 2.
    const std::size_t want = report.string().size() + jvm.string().size() + 2;
    for (int i = 0; i < 1500 && test::read_file(marker).size() < want; ++i)
        usleep(20000);  // the opener runs detached; up to 30 s on a busy machine
    // The two openers run side by side: their lines come in either order; nothing refused is among them.
    std::string got = test::read_file(marker);
    std::vector<std::string> lines;
    // Each turn takes the text up to the next newline: "a\nb\n" gives "a" with at moving to 2,
    // then "b" with at moving to 4, where the search ends.
    for (std::size_t at = 0, nl; (nl = got.find('\n', at)) != std::string::npos; at = nl + 1)
        lines.push_back(got.substr(at, nl - at));
    // Sorting puts crash-reports/ before hs_err_pid, which is the order of the expected list.
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, (std::vector<std::string>{report.string(), jvm.string()}));
}

TEST(CrashCommands, SystemMemoryIsTheMachines) {
    test::HostWorld world;
    const CommandTable table = make_command_table();
    CallContext call{world.host, AppHandle(), nullptr};
    auto r = *table.dispatch("get_system_memory", nlohmann::ordered_json::object(), call);
    ASSERT_TRUE(r) << r.error();
    // /proc/meminfo's MemTotal is the same figure, in KiB, less what the kernel keeps for itself.
    std::ifstream meminfo("/proc/meminfo");
    std::string key;
    std::uint64_t kib = 0;
    // Reads the label and the number of the first line and leaves the unit unread.
    meminfo >> key >> kib;
    ASSERT_EQ(key, "MemTotal:");
    const auto mb = (*r)["total_mb"].get<std::uint64_t>();
    // The command may report up to 1024 MB more than the kernel does: 16000000 KiB gives 15625, so
    // 15625 to 16649 pass.
    EXPECT_GE(mb, kib / 1024);
    EXPECT_LE(mb, kib / 1024 + 1024);
}
