// The launch's log on disk: masking, when the file is made, rotation.
#include <gtest/gtest.h>

#include <unistd.h>

#include "core/session_log.hpp"
#include "core/desktop.hpp"
#include "support/worlds.hpp"

using namespace tarnhold;
namespace fs = std::filesystem;

namespace {

// Needs no lock, unlike a recorder shared by threads: these tests emit from the test's own thread.
struct PageRecorder : EventSink {
    std::vector<std::pair<std::string, std::string>> events;
    void emit(std::string_view e, const std::string& p) override { events.emplace_back(std::string(e), p); }
};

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
    // The token case lists the shorter secret first: masking in list order would leave ab-***-cd.
    // In the last case each of the two stars becomes three, six in all, so the mask's own stars
    // are not masked again.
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

TEST(SessionLog, TheFileIsMadeOnlyOnceTheGameDirectoryExists) {
    test::HostWorld world;
    auto page = std::make_shared<PageRecorder>();
    auto sink = std::make_shared<SessionLogSink>(page, world.game_dir(), kNoon);
    AppHandle app = AppHandle(page).with_sink(sink);
    // The secret is masked in the file only; the page still receives the raw TOKEN.
    app.keep_secret("TOKEN");
    // Emitted while there is no directory to write to, this line must be held back and reach the
    // file later, ahead of the second one.
    emit_log(app, "> first TOKEN");
    emit_progress(app, "step", 5);
    EXPECT_FALSE(fs::exists(world.game_dir())) << "a launch refused early leaves nothing behind";
    EXPECT_FALSE(sink->file());

    fs::create_directories(world.game_dir());
    emit_status(app, "DOWNLOADING");
    // The line break becomes a space in the file, so one event stays one line there. The progress
    // and status events add no line.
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
    // Six old logs, one to six hours before kNoon, already one more than may stay.
    for (int i = 1; i <= 6; ++i) test::write_file(logs / session_log_name(kNoon - i * 3600), "old\n");
    // The game's own logs and look-alikes share the folder.
    for (const char* other : {"latest.log", "2024-05-01-1.log.gz", "launcher-notes.log", "launcher-2024-05-01.log"})
        test::write_file(logs / other, "keep\n");

    std::vector<std::string> want;
    // Oldest first, the order session_logs returns. The list starts with hours 4, 3, 2, 1, then
    // kNoon and its -2 twin; erasing the front leaves hours 3, 2, 1 and the two new files, five in
    // all.
    for (int i = 4; i >= 1; --i) want.push_back(session_log_name(kNoon - i * 3600));
    want.push_back(session_log_name(kNoon));
    // Two launches within the same second get files of their own, the later one listed last.
    want.push_back(session_log_name(kNoon).insert(session_log_name(kNoon).size() - 4, "-2"));
    want.erase(want.begin());

    for (int launch = 0; launch < 2; ++launch) {
        // Both launches use the same moment, so the second finds its name taken. The null page
        // shows that the file is written without a sink behind it.
        auto sink = std::make_shared<SessionLogSink>(nullptr, world.game_dir(), kNoon);
        AppHandle(sink).emit(kEventLog, nlohmann::ordered_json("launch " + std::to_string(launch)));
    }
    EXPECT_EQ(names(session_logs(logs)), want);
    // The last entry must hold the second launch's text, which proves that the -2 file sorts after
    // the plain name and that the first log was not appended to.
    EXPECT_EQ(lines_of(session_logs(logs).back()), (std::vector<std::string>{"launch 1"}));
    for (const char* other : {"latest.log", "2024-05-01-1.log.gz", "launcher-notes.log", "launcher-2024-05-01.log"})
        EXPECT_TRUE(fs::exists(logs / other)) << other;
}
