// The game process: start events, output lines, the final line and "IDLE".
#include <gtest/gtest.h>

#include "launch/game_process.hpp"
#include "support/http_peer.hpp"
#include "support/java_fixtures.hpp"
#include "support/worlds.hpp"

namespace tarnhold::test {
namespace {

// Runs a shell script as the "game" and waits until its three watchers have finished.
std::vector<std::string> run_game(World& w, const std::string& script) {
    // The directory has to exist before the start, since the game runs in it.
    fs::create_directories(w.game_dir());
    // Passes two arguments, "-c" and the script, which is the count the start line reports in the
    // tests below.
    auto r = start_game_process(w.host, w.app, "/bin/sh", {"-c", script}, w.game_dir());
    // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns one.
    EXPECT_TRUE(r) << (r ? "" : r.error());
    // Output, exit line and "IDLE" come from background threads, so a trace read before they
    // finish could be cut short.
    w.app.wait_background_idle();
    return w.sink->trace();
}

// Picks the game's own output out of a trace. It skips the three start events by position and the
// exit line and "IDLE" by text, since output from other threads may land on either side of those.
// Only "log:" is cut off; a matched `prefix` stays in the result.
std::vector<std::string> game_lines(const std::vector<std::string>& trace, std::string_view prefix = "") {
    std::vector<std::string> out;
    for (size_t i = 3; i < trace.size(); ++i) {
        const auto& t = trace[i];
        if (t.starts_with("log:> Процесс игры завершился: ") || t == "status:IDLE") continue;
        if (t.starts_with(std::string("log:") + std::string(prefix))) out.push_back(t.substr(4));
    }
    return out;
}

TEST(GameProcess, OutputLinesAreSplitAndForwarded) {
    const std::string long_line(20000, 'x');
    struct Case {
        std::string script;
        std::vector<std::string> lines;  // game output lines, in order (each stream keeps its own order)
    };
    // The rules these rows pin down: one "\r" before the newline is dropped but one inside a line
    // stays, empty lines are forwarded, and a last line without a newline still counts. A line
    // that is not valid UTF-8 (bytes 377 376 octal) is left out without stopping the lines after
    // it.
    const Case cases[] = {
        {"printf 'a\\r\\nb\\n'", {"a", "b"}},
        {"printf 'first\\nlast'", {"first", "last"}},
        {"printf '\\n\\nz\\n'", {"", "", "z"}},
        {"printf 'mid\\rdle\\r\\n'", {"mid\rdle"}},
        {"printf '\\377\\376bad\\nok\\n'", {"ok"}},
        {"printf 'x\\n' >&2", {"[ERR] x"}},
        {"printf 'e1\\r\\ne2' >&2", {"[ERR] e1", "[ERR] e2"}},
        {"head -c 20000 /dev/zero | tr '\\0' x; echo", {long_line}},
        {"pwd", {}},  // checked below: the game runs in the game directory
    };
    for (const auto& c : cases) {
        // A new world per case, so each trace begins with its own start events.
        World w;
        const auto trace = run_game(w, c.script);
        // Three start events, the exit line and "IDLE" are the least a run can give; the check
        // also keeps `begin() + 3` below within range.
        ASSERT_GE(trace.size(), 5u) << c.script;
        EXPECT_EQ(
            std::vector<std::string>(trace.begin(), trace.begin() + 3),
            (std::vector<std::string>{"progress:100:Запуск игры...",
                                      "log:> Запуск Minecraft Forge 1.20.1 с 2 аргументами...", "status:RUNNING"}));
        // Output lines may come after the exit line (other threads); "IDLE" always follows it.
        const auto exit_line =
            std::find(trace.begin(), trace.end(), "log:> Процесс игры завершился: exit status: 0 (wait status 0)");
        ASSERT_NE(exit_line, trace.end()) << c.script;
        // The search starts at the exit line, so together with the count of one below it proves
        // that "IDLE" never comes earlier.
        EXPECT_NE(std::find(exit_line, trace.end(), "status:IDLE"), trace.end()) << c.script;
        EXPECT_EQ(std::count(trace.begin(), trace.end(), "status:IDLE"), 1) << c.script;
        if (c.script == "pwd") {
            // Each world has its own directory, so the expected line cannot be written in the
            // table.
            EXPECT_EQ(game_lines(trace), (std::vector<std::string>{w.game_dir().string()}));
        } else {
            EXPECT_EQ(game_lines(trace), c.lines) << c.script;
        }
    }
}

TEST(GameProcess, NonZeroExitAndSignalEndTheSameWay) {
    // The wait status is the raw value from the system: an exit code sits in the second byte, so 3
    // gives 3 * 256 = 768, while a signal number sits in the low bits, so SIGKILL gives 9.
    const std::pair<const char*, const char*> cases[] = {
        {"echo crash; exit 3", "exit status: 3 (wait status 768)"},
        {"kill -9 $$", "signal: 9 (SIGKILL) (wait status 9)"},
    };
    for (const auto& [script, outcome] : cases) {
        World w;
        const auto trace = run_game(w, script);
        const auto exit_line =
            std::find(trace.begin(), trace.end(), std::string("log:> Процесс игры завершился: ") + outcome);
        ASSERT_NE(exit_line, trace.end()) << script;
        EXPECT_NE(std::find(exit_line, trace.end(), "status:IDLE"), trace.end()) << script;
        EXPECT_EQ(std::count(trace.begin(), trace.end(), "status:IDLE"), 1) << script;
    }
}

// "RUNNING" goes out before the spawn is tried, so a failed start must still send "IDLE", or the
// status would stay at running.
TEST(GameProcess, SpawnFailureIsLoggedAndEndsIdle) {
    const std::string enoent = "Failed to spawn Java: No such file or directory (os error 2)";
    const std::string too_long = "Failed to spawn Java: Argument list too long (os error 7)";
    struct Case {
        std::string name, java;
        std::vector<std::string> args;
        std::string error;
    };
    // A name without a slash is searched for on the path, yet has to fail with the same text as a
    // missing file. The last row uses a real shell, so only its single argument of 3 MiB (3145728
    // bytes) can make the start fail.
    const std::vector<Case> cases = {
        {"missing file", "/nonexistent/bin/java", {"-Xmx1M"}, enoent},
        {"not on the path", "no-such-java-on-path", {"-Xmx1M"}, enoent},
        {"argument list too long", "/bin/sh", {"-c", "true", std::string(3 * 1024 * 1024, 'a')}, too_long},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        World w;
        fs::create_directories(w.game_dir());
        auto r = start_game_process(w.host, w.app, c.java, c.args, w.game_dir());
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.error);
        w.app.wait_background_idle();
        const auto trace = w.sink->trace();
        const auto running = std::find(trace.begin(), trace.end(), "status:RUNNING");
        ASSERT_NE(running, trace.end());
        // Exactly two events follow: there was no process, so there is no exit line either.
        EXPECT_EQ(std::vector<std::string>(running + 1, trace.end()),
                  (std::vector<std::string>{"log:❌ " + c.error, "status:IDLE"}));
    }
}

TEST(GameProcess, TwoGamesRunSideBySide) {
    World w;
    fs::create_directories(w.game_dir());
    const fs::path gate = w.root / "gate";
    // The first game waits until the second has started, so both run at once.
    const std::string first = "echo one; while [ ! -e '" + gate.string() + "' ]; do sleep 0.05; done; echo one-done";
    ASSERT_TRUE(start_game_process(w.host, w.app, "/bin/sh", {"-c", first}, w.game_dir()));
    // Waiting for the first game's output proves it is already running, held in its loop, before
    // the second is started.
    ASSERT_TRUE(w.sink->wait_for([](const Event& e) { return e.name == kEventLog && e.payload == "one"; }));
    // Creating the gate file is what lets the first game finish; if the second could not start
    // until the first had ended, neither would get further.
    ASSERT_TRUE(
        start_game_process(w.host, w.app, "/bin/sh", {"-c", "echo two; touch '" + gate.string() + "'"}, w.game_dir()));
    w.app.wait_background_idle();
    const auto trace = w.sink->trace();
    // Only counts are compared, because the order of events from two games is not fixed.
    EXPECT_EQ(std::count(trace.begin(), trace.end(), "status:RUNNING"), 2);
    EXPECT_EQ(std::count(trace.begin(), trace.end(), "status:IDLE"), 2);
    for (const char* line : {"log:one", "log:two", "log:one-done"})
        EXPECT_EQ(std::count(trace.begin(), trace.end(), line), 1) << line;
}

TEST(GameProcess, PumpReadsPipesDirectly) {
    // The pumps on their own: a pipe fed in pieces smaller and larger than the read buffer.
    auto sink = std::make_shared<RecordingSink>();
    AppHandle app(sink);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // The pump has to be reading before the writes begin: a pipe holds a limited amount, and a
    // blocking write of the long piece could otherwise wait forever.
    std::thread reader([&] { stderr_pump(app, fds[0]); });
    const std::string big(kPumpBufferSize * 3 + 5, 'q');
    // The cuts fall at awkward places: inside a word, between "\r" and "\n", and before a last
    // line without a newline. The long line spans more than three read buffers.
    for (const std::string& piece :
         {std::string("par"), std::string("tial\r"), std::string("\n") + big, std::string("\nend")})
        ASSERT_EQ(::write(fds[1], piece.data(), piece.size()), static_cast<ssize_t>(piece.size()));
    ::close(fds[1]);
    // The join returns because closing the only write end gave the pump its end of file, which is
    // also when it hands over the unfinished "end".
    reader.join();
    // The prefix appears once per line, not once per read, even for the line that took several
    // buffers.
    EXPECT_EQ(sink->logs(), (std::vector<std::string>{"[ERR] partial", "[ERR] " + big, "[ERR] end"}));
}

}  // namespace
}  // namespace tarnhold::test
