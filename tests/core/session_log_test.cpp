// The launch's log on disk: masking, when the file is made, rotation.
#include <gtest/gtest.h>

#include <unistd.h>

#include "core/session_log.hpp"
#include "core/desktop.hpp"
#include "support/worlds.hpp"

using namespace tarnhold;
namespace fs = std::filesystem;

namespace {

// Keeps each event's name and payload in the order they were emitted. The payload is JSON text, so
// a string arrives with its quotes and escapes.
struct PageRecorder : EventSink {
    std::vector<std::pair<std::string, std::string>> events;
    void emit(std::string_view e, const std::string& p) override { events.emplace_back(std::string(e), p); }
};

// A last line reads the same with or without a closing newline, and an empty file gives an empty
// list.
std::vector<std::string> lines_of(const fs::path& p) {
    std::vector<std::string> out;
    std::istringstream in(test::read_file(p));
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

std::vector<std::string> names(const std::vector<fs::path>& paths) {
    std::vector<std::string> out;
    for (const auto& p : paths) out.push_back(p.filename().string());
    return out;
}

constexpr std::time_t kNoon = 1714564800;  // a fixed moment; names follow the local time zone

}  // namespace

TEST(SessionLog, SecretsAreMaskedWhereverTheyOccur) {
    struct Case {
        std::string line;
        std::vector<std::string> secrets;
        std::string want;
    };
    // Each occurrence becomes three stars whatever its length, so two secrets side by side give
    // six. The row with "*" as the secret shows that the mask itself is not searched again: two
    // stars become six and stay so.
    const Case cases[] = {
        {"arg: tok", {"tok", "tick"}, "arg: ***"},
        {"tok tok,tok", {"tok"}, "*** ***,***"},
        {"toktick", {"tok", "tick"}, "******"},
        {"ab-token-cd", {"token", "ab-token-cd"}, "***"},  // the longer secret is masked whole
        {"nothing here", {"tok", ""}, "nothing here"},     // an empty ticket masks nothing
        {"**", {"*"}, "******"},
    };
    for (const auto& c : cases) EXPECT_EQ(mask_secrets(c.line, c.secrets), c.want) << c.line;
}

// Events sent before the directory exists must not be lost: the first log line turns up in the
// file later, masked and in its place. Progress and status events go to the page alone, which is
// why four events make just two lines.
TEST(SessionLog, TheFileIsMadeOnlyOnceTheGameDirectoryExists) {
    test::HostWorld world;
    auto page = std::make_shared<PageRecorder>();
    auto sink = std::make_shared<SessionLogSink>(page, world.game_dir(), kNoon);
    AppHandle app = AppHandle(page).with_sink(sink);
    // The secret is registered before the first line that carries it. It is masked in the file,
    // while the page still receives it as sent.
    app.keep_secret("TOKEN");
    emit_log(app, "> first TOKEN");
    emit_progress(app, "step", 5);
    EXPECT_FALSE(fs::exists(world.game_dir())) << "a launch refused early leaves nothing behind";
    EXPECT_FALSE(sink->file());

    fs::create_directories(world.game_dir());
    emit_status(app, "DOWNLOADING");
    // A newline inside a message becomes a space in the file, so one message stays one line.
    emit_log(app, "second\nline");
    ASSERT_TRUE(sink->file());
    EXPECT_EQ(sink->file()->parent_path(), world.game_dir() / "logs");
    EXPECT_EQ(sink->file()->filename().string(), session_log_name(kNoon));
    EXPECT_EQ(lines_of(*sink->file()), (std::vector<std::string>{"> first ***", "second line"}));
    // The page gets every event, unchanged.
    ASSERT_EQ(page->events.size(), 4u);
    EXPECT_EQ(page->events[0].second, "\"> first TOKEN\"");
    EXPECT_EQ(page->events[3].second, "\"second\\nline\"");
}

TEST(SessionLog, TheFiveNewestAreKeptAndNothingElseIsTouched) {
    test::HostWorld world;
    const fs::path logs = world.game_dir() / "logs";
    // A larger i means an older file: i hours before the launch.
    for (int i = 1; i <= 6; ++i) test::write_file(logs / session_log_name(kNoon - i * 3600), "old\n");
    // The game's own logs and look-alikes share the folder.
    for (const char* other : {"latest.log", "2024-05-01-1.log.gz", "launcher-notes.log", "launcher-2024-05-01.log"})
        test::write_file(logs / other, "keep\n");

    // Built oldest first: the logs of 4, 3, 2 and 1 hours before, the launch's own and its "-2"
    // twin make six. Dropping the front one leaves the five that must survive, so the logs of 6, 5
    // and 4 hours before are gone.
    std::vector<std::string> want;
    for (int i = 4; i >= 1; --i) want.push_back(session_log_name(kNoon - i * 3600));
    want.push_back(session_log_name(kNoon));
    // Two launches within the same second get files of their own, the later one listed last.
    want.push_back(session_log_name(kNoon).insert(session_log_name(kNoon).size() - 4, "-2"));
    want.erase(want.begin());

    // Both launches use the same moment, which forces the clash of names.
    for (int launch = 0; launch < 2; ++launch) {
        auto sink = std::make_shared<SessionLogSink>(nullptr, world.game_dir(), kNoon);
        AppHandle(sink).emit(kEventLog, nlohmann::ordered_json("launch " + std::to_string(launch)));
    }
    EXPECT_EQ(names(session_logs(logs)), want);
    // The list runs from oldest to newest, so its last entry belongs to the second launch.
    EXPECT_EQ(lines_of(session_logs(logs).back()), (std::vector<std::string>{"launch 1"}));
    for (const char* other : {"latest.log", "2024-05-01-1.log.gz", "launcher-notes.log", "launcher-2024-05-01.log"})
        EXPECT_TRUE(fs::exists(logs / other)) << other;
}

namespace {

// A sink of small limits over an existing game directory, fed `lines` numbered lines of `width` bytes.
fs::path chatty_launch(const test::HostWorld& world, SessionLogLimits limits, int lines, std::size_t width = 20) {
    // The directory must exist before the first line is sent, since the sink makes no file without
    // it and the return below dereferences the file's path.
    fs::create_directories(world.game_dir());
    auto sink = std::make_shared<SessionLogSink>(nullptr, world.game_dir(), kNoon, limits);
    AppHandle app(sink);
    for (int i = 0; i < lines; ++i) {
        std::string line = "line " + std::to_string(i) + " ";
        // Pads with "x" up to width but never cuts the number off when the prefix is longer. With
        // width 20 a stored line takes 21 bytes, newline included.
        line.resize(std::max(line.size(), width), 'x');
        emit_log(app, line);
    }
    return *sink->file();
}

// Skips the five characters of "line "; stoi then stops at the space after the number.
int number_of(const std::string& line) { return std::stoi(line.substr(5)); }

}  // namespace

// With 21-byte lines the newest output may grow to twice its share before anything is dropped: 25
// lines are 5 for the start plus 20, and all stay. The 26th line is the first to force a cut. The
// 50-byte line limit is never reached here.
TEST(SessionLog, AChattyLaunchKeepsItsStartAndNewestLinesAndSaysWhatWasLeftOut) {
    // Lines of 21 bytes: five fill the start, ten the newest output's share.
    const SessionLogLimits limits{.head = 105, .tail = 210, .line = 50};
    struct Case {
        int lines;
        bool cut;
    };
    // Under the start's share nothing is left out; past the newest output's room lines give way.
    for (const Case c : {Case{4, false}, Case{25, false}, Case{26, true}, Case{1000, true}, Case{1001, true}}) {
        test::HostWorld world;
        const fs::path file = chatty_launch(world, limits, c.lines);
        const auto kept = lines_of(file);
        const std::string text = test::read_file(file);
        EXPECT_LE(text.size(), session_log_max_bytes(limits)) << c.lines;
        if (!c.cut) {
            ASSERT_EQ(kept.size(), static_cast<std::size_t>(c.lines));
            EXPECT_EQ(text.find("left out"), std::string::npos);
            continue;
        }
        // The start, the note, then the newest lines in order up to the last.
        ASSERT_GT(kept.size(), 6u) << c.lines;
        for (int i = 0; i < 5; ++i) EXPECT_EQ(number_of(kept[i]), i) << c.lines;
        const std::string& note = kept[5];
        ASSERT_TRUE(note.starts_with("[... ")) << note;
        const int first_newest = number_of(kept[6]);
        const int left_out = first_newest - 5;
        EXPECT_EQ(note, "[... " + std::to_string(left_out) + " lines (" + std::to_string(left_out * 21) +
                            " bytes) of output are left out here ...]");
        // The newest lines must follow each other without a gap, so the note accounts for the only
        // hole.
        for (std::size_t i = 6; i < kept.size(); ++i)
            EXPECT_EQ(number_of(kept[i]), first_newest + static_cast<int>(i) - 6) << c.lines;
        EXPECT_EQ(number_of(kept.back()), c.lines - 1);
        // One line of slack is allowed: 210 - 21 is 189 bytes, or nine whole lines.
        EXPECT_GE((kept.size() - 6) * 21, limits.tail - 21) << "at least the newest output's share is kept";
    }
}

TEST(SessionLog, AnOverlongLineIsCutWhereACharacterStartsAndSaysSo) {
    test::HostWorld world;
    // 49 bytes of "x" then "ж" (two bytes) across the 50-byte limit.
    std::string line(49, 'x');
    line += "жжж";
    fs::create_directories(world.game_dir());
    auto sink = std::make_shared<SessionLogSink>(nullptr, world.game_dir(), kNoon,
                                                 SessionLogLimits{.head = 1000, .tail = 1000, .line = 50});
    // The line is 49 + 6 = 55 bytes. A cut at 50 would split the first two-byte letter, so it
    // falls back to 49 and the note counts all 6 remaining bytes.
    emit_log(AppHandle(sink), line);
    EXPECT_EQ(
        lines_of(*sink->file()),
        std::vector<std::string>{std::string(49, 'x') + " [... the rest of this line, 6 bytes, is left out ...]"});
}

TEST(SessionLog, AChattyGamesLogStaysWithinTheStatedBound) {
    test::HostWorld world;
    // 29 MB of output, six times the bound.
    const fs::path file = chatty_launch(world, SessionLogLimits{}, 300'000, 96);
    const auto size = fs::file_size(file);
    EXPECT_LE(size, session_log_max_bytes());
    EXPECT_GE(size, SessionLogLimits{}.head + SessionLogLimits{}.tail);
    // All kept logs together, each at its largest, must stay under 26 MiB.
    EXPECT_LT(kKeptSessionLogs * session_log_max_bytes(), std::size_t{26} << 20);
    const std::string text = test::read_file(file);
    EXPECT_TRUE(text.starts_with("line 0 ")) << text.substr(0, 40);
    EXPECT_NE(text.find(" bytes) of output are left out here ...]\n"), std::string::npos);
    EXPECT_TRUE(text.ends_with("line 299999 " + std::string(96 - 12, 'x') + "\n"));
}
