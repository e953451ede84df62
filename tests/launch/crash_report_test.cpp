// A game that ends badly: its cause read from what it left, reported between the final line and "IDLE".
#include <gtest/gtest.h>

#include <set>

#include "launch/crash_report.hpp"
#include "launch/game_process.hpp"
#include "platform/text.hpp"
#include "support/crash_samples.hpp"
#include "support/worlds.hpp"

namespace tarnhold::test {
namespace {

using nlohmann::ordered_json;

const std::string kEnd = "log:> Процесс игры завершился: ";

std::string q(const fs::path& p) { return "'" + p.string() + "'"; }

// A stand-in game in the shell: writes the sample into the game directory as the game would, prints
// its output, then runs `then` (by default: exits with the sample's code).
std::string stand_in(const std::string& sample, const std::string& then = "") {
    const fs::path dir = kCrashSamples / sample;
    std::string s = "[ -d " + q(dir / "game") + " ] && cp -R " + q(dir / "game") + "/. . ; ";
    s += "[ -f hs_err_pid.log ] && mv hs_err_pid.log hs_err_pid$$.log; ";
    s += "cat " + q(dir / "stdout.txt") + "; cat " + q(dir / "stderr.txt") + " >&2; ";
    s += then.empty() ? "exit $(cat " + q(dir / "exit_code") + ")" : then;
    return s;
}

std::vector<Event> crashes(const World& w) {
    std::vector<Event> out;
    for (const auto& e : w.sink->events())
        if (e.name == kEventCrashed) out.push_back(e);
    return out;
}

void run(World& w, const std::string& script) {
    fs::create_directories(w.game_dir());
    // "-Xmx1024M" is $0 of the script: it stands where the game's memory argument would.
    auto r = start_game_process(w.host, w.app, "/bin/sh", {"-c", script, "-Xmx1024M"}, w.game_dir());
    ASSERT_TRUE(r) << r.error();
    w.app.wait_background_idle();
}

TEST(CrashReport, EachSampleGivesItsCauseBetweenTheFinalLineAndIdle) {
    // Every cause has its sample.
    std::set<std::string> covered;
    for (const auto& c : samples()) covered.insert(c.cause);
    EXPECT_EQ(covered, std::set<std::string>(std::begin(kCrashCauses), std::end(kCrashCauses)));
    for (const auto& c : samples()) {
        SCOPED_TRACE(c.name);
        World w;
        run(w, stand_in(c.name));
        const auto trace = w.sink->trace();
        const auto end = std::find_if(trace.begin(), trace.end(), [](const auto& t) { return t.starts_with(kEnd); });
        ASSERT_NE(end, trace.end());
        // The final line, the cause, the event, "IDLE": the game's own lines may fall in between.
        std::vector<std::string> after;
        for (auto it = end + 1; it != trace.end(); ++it)
            if (it->starts_with("log:> ") || it->starts_with("game:crashed:") || it->starts_with("status:"))
                after.push_back(it->starts_with("status:") ? *it : it->substr(0, it->find(':', 5)));
        EXPECT_EQ(after, (std::vector<std::string>{"log:> Причина сбоя", "game:crashed", "status:IDLE"}));
        EXPECT_EQ(std::count(trace.begin(), trace.end(), "log:" + c.line), 1) << testing::PrintToString(trace);

        const auto events = crashes(w);
        ASSERT_EQ(events.size(), 1u);
        const ordered_json& p = events[0].payload;
        std::vector<std::string> keys;
        for (const auto& [k, _] : p.items()) keys.push_back(k);
        EXPECT_EQ(keys, (std::vector<std::string>{"exitCode", "cause", "details", "mods", "report"}));
        EXPECT_EQ(p["exitCode"], std::stoi(read_file(kCrashSamples / c.name / "exit_code")));
        EXPECT_EQ(p["cause"], c.cause);
        EXPECT_NE(p["details"].get<std::string>().find(c.details_part), std::string::npos) << p["details"];
        EXPECT_EQ(p["mods"].get<std::vector<std::string>>(), c.mods);
        const std::string report = p["report"];
        if (c.report.empty()) {
            EXPECT_EQ(report, "");
        } else if (c.report == "hs_err") {
            EXPECT_EQ(fs::path(report).parent_path(), w.game_dir());
            EXPECT_TRUE(fs::path(report).filename().string().starts_with("hs_err_pid")) << report;
        } else {
            EXPECT_EQ(report, (w.game_dir() / "crash-reports" / c.report).string());
        }
        if (!report.empty()) {
            EXPECT_TRUE(fs::is_regular_file(report));
        }
        // The launch's log on disk keeps what was found, in full.
        EXPECT_EQ(w.sink->records(), (std::vector<std::string>{"crash: " + p.dump()}));
    }
}

TEST(CrashReport, NoCauseIsClaimedWhenNoneIsToBeRead) {
    // A clean exit, even over a crash report just written.
    {
        World w;
        run(w, stand_in("out_of_memory", "exit 0"));
        EXPECT_TRUE(crashes(w).empty());
        for (const auto& l : w.sink->logs()) EXPECT_FALSE(l.starts_with("> Причина сбоя")) << l;
        EXPECT_EQ(w.sink->trace().back(), "status:IDLE");
    }
    // The player's own stop: the game ends on the launcher's signal, after writing an out-of-memory report.
    {
        World w;
        fs::create_directories(w.game_dir());
        ASSERT_TRUE(start_game_process(w.host, w.app, "/bin/sh",
                                       {"-c", stand_in("out_of_memory", "echo stand-in-up; exec sleep 600")},
                                       w.game_dir()));
        ASSERT_TRUE(w.sink->wait_for([](const Event& e) { return e.name == kEventLog && e.payload == "stand-in-up"; }));
        EXPECT_EQ(stop_game_processes(w.app), 1u);
        w.app.wait_background_idle();
        const auto trace = w.sink->trace();
        EXPECT_NE(std::find(trace.begin(), trace.end(), kEnd + "signal: 15 (SIGTERM) (wait status 15)"), trace.end())
            << testing::PrintToString(trace);
        EXPECT_TRUE(crashes(w).empty());
        for (const auto& l : w.sink->logs()) EXPECT_FALSE(l.starts_with("> Причина сбоя")) << l;
    }
}

TEST(CrashReport, WhatAnEarlierGameLeftIsNotRead) {
    World w;
    // An out-of-memory report and log from yesterday's game; today's game ends with nothing to say.
    const fs::path old_report = w.game_dir() / "crash-reports/crash-2027-01-03_20.00.00-client.txt";
    write_file(old_report,
               read_file(kCrashSamples / "out_of_memory/game/crash-reports/crash-2027-01-04_16.40.12-client.txt"));
    write_file(w.game_dir() / "logs/latest.log", "java.lang.OutOfMemoryError: Java heap space\n");
    write_file(w.game_dir() / "hs_err_pid1.log", "# C  [libnvidia-glcore.so.1+0x10]\n");
    const auto yesterday = fs::file_time_type::clock::now() - std::chrono::hours(24);
    for (const auto& p : {old_report, w.game_dir() / "logs/latest.log", w.game_dir() / "hs_err_pid1.log"})
        fs::last_write_time(p, yesterday);
    run(w, "echo 'Exception in thread \"main\" java.lang.IllegalStateException: no world' >&2; exit 1");
    const auto events = crashes(w);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].payload["cause"], "unknown");
    EXPECT_EQ(events[0].payload["report"], "");
    EXPECT_EQ(events[0].payload["details"], "Exception in thread \"main\" java.lang.IllegalStateException: no world");
    EXPECT_EQ(events[0].payload["exitCode"], 1);
}

TEST(CrashReport, RecognisersOnTexts) {
    struct Case {
        std::string name, text, cause;
        std::vector<std::string> mods;
    };
    const Case cases[] = {
        // Several kinds in one text: running out wins over what broke because of it.
        {"heap before mod",
         "-- Mod loading issue for: bigmod --\njava.lang.OutOfMemoryError: GC overhead limit exceeded",
         "out_of_memory",
         {}},
        {"native threads are the machine's memory",
         "java.lang.OutOfMemoryError: unable to create native thread: possibly out of memory",
         "memory_unavailable",
         {}},
        {"duplicates before the dependencies they upset",
         "Mod ID: 'jei' from mod files: jei-a.jar, jei-b.jar\n"
         "Mod ID: 'jei', Requested by: 'emi', Expected range: '[15,)', Actual version: '14.0'",
         "duplicate_mods",
         {"jei-a.jar", "jei-b.jar"}},
        {"a mixin config names its mod",
         "[mixin]: rockslide.mixins.json:CaveMixin FAILED during APPLY",
         "mod_failed",
         {"rockslide"}},
        {"pixel format", "GLFW error 65542: WGL: The driver does not appear to support OpenGL.", "graphics", {}},
        {"missing Forge class",
         "java.lang.ClassNotFoundException: net.minecraftforge.fml.loading.FMLLoader",
         "damaged_files",
         {}},
        {"a JVM crash elsewhere is not the driver", "# C  [libc.so.6+0x9a1b2]  __memmove_avx_unaligned", "unknown", {}},
        {"nothing at all", "", "unknown", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto f = recognise_crash(c.text, 4096);
        EXPECT_EQ(f.cause, c.cause);
        EXPECT_EQ(f.mods, c.mods);
        EXPECT_FALSE(f.details.empty());
        EXPECT_LE(f.details.size(), 403u);
    }
    // A huge line is cut before any pattern sees it, and the details stay short and valid text.
    std::string cyrillic;
    for (int i = 0; i < 600; ++i) cyrillic += "я";
    const auto big = recognise_crash("Description: " + std::string(1 << 20, 'x') + "\n" + cyrillic, 4096);
    EXPECT_EQ(big.cause, "unknown");
    EXPECT_LE(big.details.size(), 403u);
    EXPECT_TRUE(is_valid_utf8(big.details));
}

TEST(CrashReport, HeapFromTheArguments) {
    EXPECT_EQ(heap_mb_of({"-Xms512M", "-Xmx4096M", "-jar"}), 4096u);
    EXPECT_EQ(heap_mb_of({"-Xmx6G"}), 6144u);
    EXPECT_EQ(heap_mb_of({"-Xmx2G", "-Xmx3072m"}), 3072u);  // the last one counts, as for the JVM
    EXPECT_EQ(heap_mb_of({"-Xmx", "-Xmxlots", "--username"}), std::nullopt);
}

}  // namespace
}  // namespace tarnhold::test
