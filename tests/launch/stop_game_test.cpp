// Stopping the game from the launcher, and the launch's log kept on disk.
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>

#include "commands/commands.hpp"
#include "core/session_log.hpp"
#include "launch/game_process.hpp"
#include "support/devserver.hpp"
#include "support/http_peer.hpp"
#include "support/java_fixtures.hpp"
#include "support/worlds.hpp"

namespace tarnhold::test {
namespace {

fs::path stand_in_source() {
    return fs::path(TARNHOLD_SOURCE_DIR) /
           "devserver/fixtures/java/game/cpw/mods/bootstraplauncher/BootstrapLauncher.java";
}

// Two failures are kept apart: an unknown name becomes an error made here, while a known command
// returns its own result unchanged. The table is built once and shared by all calls.
CommandResult run(World& w, const std::string& name,
                  const nlohmann::ordered_json& args = nlohmann::ordered_json::object()) {
    static const CommandTable table = make_command_table();
    CallContext call{w.host, w.app, nullptr};
    auto r = table.dispatch(name, args, call);
    if (!r) return std::unexpected("unknown command " + name);
    return *r;
}

// The name is checked first because a payload of another event need not be a string, and get would
// then throw.
bool log_contains(const Event& e, const std::string& text) {
    return e.name == kEventLog && e.payload.get<std::string>().find(text) != std::string::npos;
}

// The stand-in game, run from its source, staying up until a file that never appears; returns once it
// says so (by then it has also set up its signal handling).
void start_stand_in(World& w, const std::string& tag, bool ignore_term) {
    fs::create_directories(w.game_dir());
    // The tag makes the path unique per game. With two games in one world, the wait below cannot
    // be satisfied by the line of the first one.
    const std::string stop_file = (w.root / ("never-" + tag)).string();
    // The command is /usr/bin/env, so assignments come first and the program after them. The
    // variables reach this game alone and not the test process.
    std::vector<std::string> args = {"TARNHOLD_FAKE_GAME_STOP_FILE=" + stop_file};
    if (ignore_term) args.push_back("TARNHOLD_FAKE_GAME_IGNORE_TERM=1");
    args.insert(args.end(), {"java", stand_in_source().string()});
    auto r = start_game_process(w.host, w.app, "/usr/bin/env", args, w.game_dir());
    ASSERT_TRUE(r) << r.error();
    ASSERT_TRUE(w.sink->wait_for([&](const Event& e) { return log_contains(e, "staying up until " + stop_file); },
                                 std::chrono::seconds(120)));
}

// The text up to the exit status, with the "log:" that trace() puts before log events.
const std::string kEnd = "log:> Процесс игры завершился: ";

TEST(StopGame, WithoutAGameNothingIsSignalled) {
    World w;
    auto r = run(w, "stop_game");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, 0);
    EXPECT_TRUE(w.sink->events().empty());
}

TEST(StopGame, GamesThatObeyEndOnTheRequestAndReportAsUsual) {
    World w;
    start_stand_in(w, "a", false);
    start_stand_in(w, "b", false);
    auto r = run(w, "stop_game");
    ASSERT_TRUE(r) << r.error();
    // The command returns how many games it asked to stop.
    EXPECT_EQ(*r, 2);
    // The ends are reported by background watchers, so the trace is read only after both have
    // finished.
    w.app.wait_background_idle();
    const auto trace = w.sink->trace();
    // The JVM ends itself on SIGTERM with 128 + 15; each watcher reports its game's end, then "IDLE".
    const std::string end = kEnd + "exit status: 143 (wait status 36608)";
    EXPECT_EQ(std::count(trace.begin(), trace.end(), end), 2);
    EXPECT_EQ(std::count(trace.begin(), trace.end(), "status:IDLE"), 2);
    const auto first_end = std::find(trace.begin(), trace.end(), end);
    // The watchers run independently, so one game's lines may fall between the other's. What is
    // checked is that an IDLE follows the first end.
    EXPECT_NE(std::find(first_end, trace.end(), "status:IDLE"), trace.end());
    // Stopping adds no line of its own: the launcher's lines are the start line and the two ends.
    EXPECT_EQ(std::count_if(trace.begin(), trace.end(), [](const std::string& t) { return t.starts_with("log:> "); }),
              4);

    // Nothing left to stop.
    r = run(w, "stop_game");
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, 0);
}

TEST(StopGame, AGameThatIgnoresTheRequestIsKilledAfterTheGracePeriod) {
    World w;
    start_stand_in(w, "hung", true);
    // Taken before the request, so the measured time covers the whole grace period. A kill sent
    // too early would make it shorter than kStopGrace.
    const auto asked = std::chrono::steady_clock::now();
    auto r = run(w, "stop_game");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, 1);
    ASSERT_TRUE(w.sink->wait_for([](const Event& e) { return is_status(e, "IDLE"); }, std::chrono::seconds(120)));
    EXPECT_GE(std::chrono::steady_clock::now() - asked, kStopGrace);
    w.app.wait_background_idle();
    const auto trace = w.sink->trace();
    // For a process ended by a signal the wait status carries the signal number itself, so 9
    // appears twice, unlike the shifted exit code of a normal end.
    const auto end = std::find(trace.begin(), trace.end(), kEnd + "signal: 9 (SIGKILL) (wait status 9)");
    ASSERT_NE(end, trace.end());
    EXPECT_NE(std::find(end, trace.end(), "status:IDLE"), trace.end());
    EXPECT_EQ(std::count(trace.begin(), trace.end(), "status:IDLE"), 1);
}

// The whole launch through the command, with a game that prints every argument it was given.
TEST(SessionLog, HoldsEveryLineOfALaunchInOrderWithTheSecretsMasked) {
    if (!fs::exists(devserver_binary())) GTEST_SKIP() << "tarnhold-devserver is not built";
    const char* const key = "session-log-signing-key-0123456789";
    auto fixtures = launch_fixtures();
    ASSERT_TRUE(fixtures) << fixtures.error();
    DevServer server(*fixtures, key);
    World w;
    w.host.config = server.config(*fixtures, key);

    // The game inherits this variable from the test process. The destructor removes it even when
    // an assertion leaves the test early, so later tests do not start games that print their
    // arguments.
    struct PrintArgs {
        PrintArgs() { ::setenv("TARNHOLD_FAKE_GAME_PRINT_ARGS", "1", 1); }
        ~PrintArgs() { ::unsetenv("TARNHOLD_FAKE_GAME_PRINT_ARGS"); }
    } print_args;
    const std::string token = "secret-access-token-7f3a";
    const nlohmann::ordered_json params = {
        {"username", "Steve"}, {"uuid", "5d2a9e47-8c31-4f0b-b6e2-71a4c9d03f12"},       {"access_token", token},
        {"ram_mb", 1024},      {"java_path", fs::canonical("/usr/bin/java").string()}, {"backend_url", server.base()},
        {"profile", "scout"}};
    auto r = run(w, "launch_minecraft", {{"params", params}});
    ASSERT_TRUE(r) << r.error();
    w.app.wait_background_idle();

    const auto page = w.sink->logs();
    // The ticket is not known in advance, so it is picked out of the game's own output.
    std::string ticket;
    const std::regex ticket_line(R"(\[Tarnhold stand-in game\] launch ticket: ([0-9a-f]{16,}))");
    for (const auto& line : page)
        if (std::smatch m; std::regex_match(line, m, ticket_line)) ticket = m[1];
    // An empty ticket would make the search at the end meaningless, as an empty string is found in
    // every text.
    ASSERT_FALSE(ticket.empty());
    // The page gets the game's lines unchanged, secrets and all.
    EXPECT_NE(std::find(page.begin(), page.end(), "[Tarnhold stand-in game] arg: " + token), page.end());

    const auto logs = session_logs(w.game_dir() / "logs");
    ASSERT_EQ(logs.size(), 1u);
    std::vector<std::string> file_lines, installer_lines;
    std::istringstream in(read_file(logs[0]));
    for (std::string line; std::getline(in, line);) {
        // The Forge installer's own output is in the record only, where the installer ran.
        if (line.starts_with("[Forge]")) {
            // Installer lines are not added to file_lines, so back() stays the line that announced
            // the installer for as long as its output runs. This pins the place of the whole
            // block.
            EXPECT_EQ(file_lines.back(), "> Запуск установки клиента Forge...") << line;
            installer_lines.push_back(line);
            continue;
        }
        file_lines.push_back(line);
    }
    EXPECT_FALSE(installer_lines.empty());
    for (const auto& line : page) EXPECT_FALSE(line.starts_with("[Forge]")) << line;
    // The expected file is the page's lines with both values masked. Comparing whole lists also
    // catches a missing, doubled or reordered line.
    std::vector<std::string> want;
    for (const auto& line : page) want.push_back(mask_secrets(line, {token, ticket}));
    EXPECT_EQ(file_lines, want);
    ASSERT_FALSE(file_lines.empty());
    EXPECT_EQ(file_lines.front(), "> Цифровая подпись лаунчера подтверждена (Тикет сессии получен).");
    EXPECT_NE(
        std::find(file_lines.begin(), file_lines.end(), "> Процесс игры завершился: exit status: 0 (wait status 0)"),
        file_lines.end());
    for (const std::string masked : {"[Tarnhold stand-in game] arg: ***", "[Tarnhold stand-in game] launch ticket: ***",
                                     "[Tarnhold stand-in game] jvm arg: -Dtarnhold.launch.ticket=***"})
        EXPECT_NE(std::find(file_lines.begin(), file_lines.end(), masked), file_lines.end()) << masked;
    // Searches the raw file, including the installer lines that the comparison above left out.
    const std::string text = read_file(logs[0]);
    EXPECT_EQ(text.find(token), std::string::npos);
    EXPECT_EQ(text.find(ticket), std::string::npos);
}

}  // namespace
}  // namespace tarnhold::test
