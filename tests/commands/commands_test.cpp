/*
 * Exercises the command table from the caller's side: a command name and a JSON argument object go
 * in, and a JSON value or an error text comes out. The fixture gives each test its own host world,
 * table and fake window, joined in the call context that every dispatch receives. Tests that open
 * something put a shell script named xdg-open on the host's search path. The script runs as a
 * separate process, so those tests poll the file it writes before comparing its content.
 */
#include <gtest/gtest.h>

#include "commands/commands.hpp"
#include "core/settings.hpp"
#include "support/worlds.hpp"

using namespace tarnhold;
using nlohmann::ordered_json;

namespace {

// Records the calls it receives and keeps a live maximized flag. The flag must follow the calls,
// because the maximize command chooses its action from what is_maximized reports.
class FakeWindow : public WindowOps {
public:
    bool maximized = false;
    std::vector<std::string> calls;
    std::expected<void, std::string> minimize() override {
        calls.push_back("minimize");
        return {};
    }
    std::expected<void, std::string> maximize() override {
        calls.push_back("maximize");
        maximized = true;
        return {};
    }
    std::expected<void, std::string> unmaximize() override {
        calls.push_back("unmaximize");
        maximized = false;
        return {};
    }
    std::expected<bool, std::string> is_maximized() override { return maximized; }
    // Always fails, so a test can check that a window error reaches the caller word for word.
    std::expected<void, std::string> close() override { return std::unexpected("окно уже закрыто"); }
};

struct Fixture : ::testing::Test {
    test::HostWorld world;
    CommandTable table = make_command_table();
    FakeWindow window;
    // Built from world and window, so it must stay declared after both: members are constructed in
    // declaration order.
    CallContext call{world.host, AppHandle(), &window};

    // dispatch answers on two levels: the outer value is absent when no command has the name, and
    // the inner one holds the command's result or error. Both failures become one error here, with
    // "<unknown>" marking the first.
    CommandResult run(const std::string& name, const std::string& args) {
        auto r = table.dispatch(name, ordered_json::parse(args), call);
        if (!r) return std::unexpected("<unknown>");
        return *r;
    }
};

}  // namespace

TEST_F(Fixture, UnknownAndWrongCaseNamesAreDeclined) {
    // Near misses: a dropped final letter, wrong case, a hyphenated name and an empty one. Lookup
    // is exact.
    for (auto name : {"get_setting", "Get_Settings", "GET_SETTINGS", "launch-minecraft", ""}) {
        EXPECT_FALSE(table.dispatch(name, ordered_json::object(), call).has_value()) << name;
    }
    EXPECT_EQ(unknown_command_text("Get_Settings"), "command Get_Settings not found");
}

TEST_F(Fixture, ArgumentErrorsRejectBeforeTheHandlerRuns) {
    struct Case {
        const char* command;
        const char* args;
        const char* key;
    };
    // Covers a missing argument, a missing field, a number sent as a string, a negative number,
    // and a key that differs only in case.
    const Case cases[] = {
        {"save_settings", R"({})", "settings"},
        {"save_settings",
         R"({"settings":{"java_path":"","backend_url":"","auto_connect_server":"","fullscreen":false}})", "ram_mb"},
        {"save_settings",
         R"({"settings":{"ram_mb":"4096","java_path":"","backend_url":"","auto_connect_server":"","fullscreen":false}})",
         "ram_mb"},
        {"save_settings",
         R"({"settings":{"ram_mb":-1,"java_path":"","backend_url":"","auto_connect_server":"","fullscreen":false}})",
         "ram_mb"},
        {"open_external_url", R"({"URL":"https://a.b"})", "url"},
        {"open_external_url", R"({"url":42})", "url"},
    };
    for (const auto& c : cases) {
        auto r = run(c.command, c.args);
        ASSERT_FALSE(r.has_value()) << c.args;
        // Only the command name and the offending key are pinned, so the rest of the message may
        // be reworded.
        EXPECT_NE(r.error().find(c.command), std::string::npos) << r.error();
        EXPECT_NE(r.error().find(c.key), std::string::npos) << r.error();
    }
    // Nothing ran: no settings file, no game directory.
    EXPECT_FALSE(std::filesystem::exists(world.game_dir()));
}

TEST_F(Fixture, SaveWithoutProfileIsAcceptedAndReadBack) {
    auto r = run(
        "save_settings",
        R"({"settings":{"ram_mb":6144,"java_path":"/j","backend_url":"https://b.example/","auto_connect_server":"s:1","fullscreen":true}})");
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_TRUE(r->is_null());
    auto got = run("get_settings", "{}");
    ASSERT_TRUE(got.has_value());
    // The trailing slash of backend_url is gone and the absent profile reads back as "vanguard".
    // ordered_json keeps insertion order, so comparing the dump also fixes the order of the
    // fields.
    EXPECT_EQ(
        got->dump(),
        R"({"ram_mb":6144,"java_path":"/j","backend_url":"https://b.example","auto_connect_server":"s:1","fullscreen":true,"profile":"vanguard"})");
}

TEST_F(Fixture, WindowCommandsActOnTheCallingWindowAndPassErrorsUnchanged) {
    ASSERT_TRUE(run("maximize_window", "{}").has_value());
    ASSERT_TRUE(run("maximize_window", "{}").has_value());
    ASSERT_TRUE(run("minimize_window", "{}").has_value());
    // The second maximize_window finds the window maximized and therefore calls unmaximize.
    EXPECT_EQ(window.calls, (std::vector<std::string>{"maximize", "unmaximize", "minimize"}));
    auto closed = run("close_window", "{}");
    ASSERT_FALSE(closed.has_value());
    EXPECT_EQ(closed.error(), "окно уже закрыто");

    CallContext headless{world.host, AppHandle(), nullptr};
    auto r = table.dispatch("minimize_window", ordered_json::object(), headless);
    ASSERT_TRUE(r.has_value());
    // The command name is known, so the outer value is present; the null window shows up as an
    // error inside it.
    EXPECT_FALSE(r->has_value());
}

TEST_F(Fixture, OpenExternalUrlRefusesAnythingButWebAddresses) {
    // A fake opener on the search path records whether anything was started.
    const auto bin = world.root / "bin";
    const auto marker = world.root / "opened";
    // The script appends, so a second start would add a line and break the exact comparison at the
    // end.
    test::write_file(bin / "xdg-open", "#!/bin/sh\necho \"$1\" >> '" + marker.string() + "'\n");
    std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms::owner_all);
    world.host.env.path = bin.string();

    // The scheme check is strict: an upper-case scheme and a leading space are refused along with
    // paths, options and other schemes.
    for (auto url : {"file:///etc/passwd", "/etc/passwd", "-a", "--help", "javascript:alert(1)", "HTTP://x.org",
                     "ftp://x.org", "", " https://x.org"}) {
        auto r = open_external_url(url, world.host);
        EXPECT_FALSE(r.has_value()) << url;
    }
    EXPECT_FALSE(std::filesystem::exists(marker));

    ASSERT_TRUE(open_external_url("https://unreachable.invalid/page", world.host).has_value());
    // The opener creates the file before it writes the line: wait for the whole line.
    for (int i = 0; i < 1500 && !test::read_file(marker).ends_with('\n'); ++i)
        usleep(20000);  // up to 30 s on a busy machine
    EXPECT_EQ(test::read_file(marker), "https://unreachable.invalid/page\n");
}

TEST_F(Fixture, OpenGameDirCreatesTheFoldersThenOpens) {
    const auto marker = world.root / "opened";
    test::write_file(world.root / "bin/xdg-open", "#!/bin/sh\necho \"$1\" > '" + marker.string() + "'\n");
    std::filesystem::permissions(world.root / "bin/xdg-open", std::filesystem::perms::owner_all);
    world.host.env.path = (world.root / "bin").string();
    ASSERT_TRUE(run("open_game_dir", "{}").has_value());
    EXPECT_TRUE(std::filesystem::is_directory(world.game_dir() / "libraries"));
    for (int i = 0; i < 1500 && !test::read_file(marker).ends_with('\n'); ++i)
        usleep(20000);  // up to 30 s on a busy machine
    EXPECT_EQ(test::read_file(marker), world.game_dir().string() + "\n");

    // No opener at all: the OS's description comes back.
    world.host.env.path = (world.root / "nowhere").string();
    // The folders already exist from the first call, so this failure comes from starting the
    // opener.
    auto r = run("open_game_dir", "{}");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "No such file or directory (os error 2)");
}
