// Work nobody waits for runs its tools at the lowest CPU priority and in the idle I/O class (every
// other child keeps the launcher's own), and its tools end as soon as it is asked to give way.
#include <gtest/gtest.h>

#include <atomic>
#include <sstream>
#include <thread>
#include <sys/resource.h>
#include <vector>

#include "platform/process.hpp"
#include "support/files.hpp"

using namespace tarnhold;

TEST(ProcessPriority, LowPriorityChildIsNicedAndIdleForIoOthersAreNot) {
    const std::string own_nice = std::to_string(::getpriority(PRIO_PROCESS, 0));
    const struct {
        bool low;
        std::string nice;
        bool idle_io;
    } cases[] = {{true, "19", true}, {false, own_nice, false}};
    for (const auto& c : cases) {
        ProcessOptions opts;
        opts.die_with_parent = true;  // the tools' spawn path
        opts.low_priority = c.low;
        auto r = run_collect({"sh", "-c", "cut -d' ' -f19 /proc/self/stat; ionice"}, opts);
        ASSERT_TRUE(r) << r.error();
        ASSERT_TRUE(r->status.success()) << r->err;
        std::vector<std::string> lines;
        std::istringstream in(r->out);
        for (std::string l; std::getline(in, l);) lines.push_back(l);
        ASSERT_EQ(lines.size(), 2u) << r->out;
        EXPECT_EQ(lines[0], c.nice) << "low=" << c.low;
        EXPECT_EQ(lines[1] == "idle", c.idle_io) << lines[1];
    }
}

TEST(ProcessCancel, ACollectedChildIsKilledOnceAskedAndNoneStartsAfterwards) {
    std::atomic<bool> cancel{false};
    ProcessOptions opts;
    opts.die_with_parent = true;
    opts.cancel = &cancel;
    // The child says it runs, then would sit for a minute; it is asked to end once it said so.
    const tarnhold::test::TempDir dir("cancel");
    const std::string marker = (dir.path() / "running").string();
    std::thread asker([&] {
        while (!std::filesystem::exists(marker)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        cancel = true;
    });
    auto r = run_collect({"sh", "-c", "touch '" + marker + "'; exec sleep 60"}, opts);
    asker.join();
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->status.signal(), SIGKILL) << r->status.describe();

    auto after = run_collect({"sh", "-c", "touch '" + marker + ".2'"}, opts);
    ASSERT_FALSE(after);
    EXPECT_EQ(after.error(), "stopped");
    EXPECT_FALSE(std::filesystem::exists(marker + ".2"));
}
