// Prints how long reading a crash takes (the time it adds before "IDLE") for a game that left a large
// crash report, a long latest.log and a JVM fatal-error file, beside just reading those files (the floor).
// usage: crash-read-bench [--rounds N]
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "../series.hpp"
#include "launch/crash_report.hpp"
#include "support/files.hpp"

using namespace tarnhold;
using namespace tarnhold::test;
using Clock = std::chrono::steady_clock;
using tarnhold::bench::Series;

namespace {

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

// Repeats one whole stack line until the text has at least the asked size, so it may run over by
// less than a line and never ends in the middle of one.
std::string stack(std::size_t bytes) {
    std::string s;
    while (s.size() < bytes)
        s += "\tat net.minecraft.world.entity.ai.goal.MeleeAttackGoal.m_8037_(MeleeAttackGoal.java:134) "
             "~[client-1.20.1-20230612.114412-srg.jar%23192!/:?] {re:classloading,pl:runtimedistcleaner:A}\n";
    return s;
}

// Reads the file into memory in one piece and returns its size, or 0 if it can't be opened. The
// caller adds the sizes up and checks them, so the result of the read is used.
std::size_t read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {}).size();
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 20;
    if (!bench::read_int_options(argc, argv, {{"--rounds", &rounds}})) {
        std::fprintf(stderr, "usage: crash-read-bench [--rounds N]\n");
        return 2;
    }
    TempDir dir("crash-bench");
    const fs::path g = dir.path();
    // Nothing the reader knows: every recogniser reads every line.
    write_file(g / "crash-reports/crash-2027-01-04_16.48.31-client.txt",
               "---- Minecraft Crash Report ----\nDescription: Ticking entity\n\njava.lang.NullPointerException: x\n" +
                   stack(1 << 20));
    // 4 << 20 is 4 MiB, four times the crash report and eight times the hs_err file below, so this
    // log makes up most of the floor's work.
    write_file(g / "logs/latest.log", stack(4 << 20));
    write_file(g / "hs_err_pid1.log", "#\n# A fatal error has been detected\n" + stack(512 << 10));
    std::string output;
    for (int i = 0; i < 200; ++i) output += "[ERR] a line of the game's output number " + std::to_string(i) + "\n";
    // An hour back, so that the files written just now are later than the start time handed to
    // read_crash.
    const auto since = fs::file_time_type::clock::now() - std::chrono::hours(1);

    Series read, floor;
    for (int i = 0; i < rounds; ++i) {
        // The floor goes first in each round. The files were written or read moments before either
        // timing, so both mostly measure work on cached data and not the disk.
        auto t0 = Clock::now();
        std::size_t n = 0;
        for (const auto& p :
             {g / "crash-reports/crash-2027-01-04_16.48.31-client.txt", g / "logs/latest.log", g / "hs_err_pid1.log"})
            n += read_all(p);
        floor.v.push_back(ms_since(t0));
        t0 = Clock::now();
        const auto f = read_crash(g, since, output, 4096);
        read.v.push_back(ms_since(t0));
        // A named cause would mean that some recogniser matched the filler text, and the timing
        // would no longer be that of a search without a match. A total of 0 means that the floor
        // read nothing. Either ends the bench with exit code 1.
        if (f.cause != "unknown" || n == 0) {
            std::fprintf(stderr, "unexpected: %s\n", f.cause.c_str());
            return 1;
        }
    }
    std::printf("read_crash (1 MiB report, 4 MiB log, 512 KiB hs_err): median %.2f ms (min %.2f, max %.2f)\n",
                read.median(), read.min(), read.max());
    std::printf("floor, the three files read whole:                    median %.2f ms (min %.2f, max %.2f)\n",
                floor.median(), floor.min(), floor.max());
    // Medians on both sides keep one slow round from moving the ratio much: 6 ms over a floor of 2
    // ms prints 3.00x.
    std::printf("ratio: %.2fx the floor\n", read.median() / floor.median());
}
