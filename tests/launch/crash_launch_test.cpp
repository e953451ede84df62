// Each sample crash through a whole launch: tarnhold-invoke launch_minecraft against the dev backend, the
// real Java running the stand-in game, which leaves the sample behind and exits as it says.
#include <gtest/gtest.h>

#include <cctype>

#include "platform/process.hpp"
#include "support/crash_samples.hpp"
#include "support/devserver.hpp"

namespace tarnhold::test {
namespace {

using nlohmann::json;

// Runs tarnhold-invoke once for each sample crash and checks the JSON lines it prints. The suite's
// set-up makes one dev server, one launcher.json and one tool folder, held in static fields; when
// the server binary or the signing key is missing it returns early with `server` null, and SetUp
// then skips the test. launch() names the sample's folder in the child's environment and parses
// the output, from which the test picks the log and crash events. The samples share one home
// folder, so crash files are removed before each launch.
class CrashThroughLaunch : public ::testing::Test {
protected:
    static inline fs::path fixtures;
    static inline std::unique_ptr<DevServer> server;
    static inline std::unique_ptr<TempDir> root;
    const fs::path invoke = fs::path(TARNHOLD_BUILD_DIR) / "tarnhold-invoke";

    static void SetUpTestSuite() {
        const fs::path key = fs::path(TARNHOLD_BUILD_DIR) / "signing-key.txt";
        if (!fs::exists(devserver_binary()) || !fs::exists(key)) return;
        auto f = launch_fixtures();
        if (!f) throw std::runtime_error("fixtures: " + f.error());
        fixtures = *f;
        // tarnhold-invoke signs with the key compiled into it.
        std::string text = read_file(key);
        while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
        server = std::make_unique<DevServer>(fixtures, text);
        root = std::make_unique<TempDir>("crash-launch");
        write_file(root->path() / "launcher.json", server->config_text(fixtures));
        const fs::path tools = root->path() / "tools";
        fs::create_directories(tools);
        // The child's PATH names this folder alone, so a program it looks up there has to be one
        // of these three.
        for (const char* t : {"curl", "tar", "gzip"}) fs::create_symlink(fs::path("/usr/bin") / t, tools / t);
    }
    static void TearDownTestSuite() {
        // Static objects would otherwise live on until the whole test program exits.
        server.reset();
        root.reset();
    }
    void SetUp() override {
        if (!server || !fs::exists(invoke)) GTEST_SKIP() << "tarnhold-invoke or the dev backend is not built";
    }

    fs::path home() const { return root->path() / "home"; }
    fs::path game_dir() const { return home() / ".local/share/tarnhold"; }

    // The whole JSON output of one launch whose game crashes as `sample` says.
    std::vector<json> launch(const std::string& sample) {
        const json params = {{"params",
                              {{"username", "Steve"},
                               {"uuid", "5d2a9e47-8c31-4f0b-b6e2-71a4c9d03f12"},
                               {"access_token", "token"},
                               {"ram_mb", 1024},
                               {"java_path", nullptr},
                               {"backend_url", server->base()},
                               {"profile", "apex"}}}};
        ProcessOptions opts;
        opts.env = {"HOME=" + home().string(), "PATH=" + (root->path() / "tools").string(),
                    "TARNHOLD_FAKE_GAME_CRASH=" + (kCrashSamples / sample).string()};
        auto run = run_collect(
            {invoke.string(), "--config", (root->path() / "launcher.json").string(), "launch_minecraft", params.dump()},
            opts);
        if (!run) throw std::runtime_error(run.error());
        std::vector<json> out;
        // Only lines ended by a newline are parsed: for "{}\n{}\n" the newlines are found at 2 and
        // 5, the search from 6 finds none, and two values come back. Empty output gives an empty
        // vector, and a blank line makes json::parse throw.
        for (std::size_t at = 0, nl; (nl = run->out.find('\n', at)) != std::string::npos; at = nl + 1)
            out.push_back(json::parse(run->out.substr(at, nl - at)));
        return out;
    }
};

TEST_F(CrashThroughLaunch, EachSampleGivesItsCauseAndNames) {
    fs::create_directories(home());
    for (const auto& c : samples()) {
        SCOPED_TRACE(c.name);
        // What the last game left: the real game replaces its latest.log too.
        std::error_code ec;
        fs::remove_all(game_dir() / "crash-reports", ec);
        fs::remove(game_dir() / "logs/latest.log", ec);
        // Before the first launch the game directory does not exist yet; with `ec` that ends the
        // loop at once, where the plain constructor would throw.
        for (fs::directory_iterator it(game_dir(), ec), end; !ec && it != end; it.increment(ec))
            if (it->path().filename().string().starts_with("hs_err_pid")) fs::remove(it->path(), ec);

        const auto lines = launch(c.name);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), json({{"result", nullptr}})) << lines.back();
        std::vector<json> crashed;
        bool cause_line = false;
        for (const auto& l : lines) {
            // The result line has no "event", hence the default. On a const json, operator[] needs
            // the key to exist, so "payload" is read only once the event name has matched.
            if (l.value("event", "") == "game:crashed") crashed.push_back(l["payload"]);
            if (l.value("event", "") == "game:log" && l["payload"] == c.line) cause_line = true;
        }
        EXPECT_TRUE(cause_line) << c.line;
        // An ASSERT, because the checks below index crashed[0]; a failure here also ends the loop
        // over the remaining samples.
        ASSERT_EQ(crashed.size(), 1u);
        EXPECT_EQ(crashed[0]["cause"], c.cause) << crashed[0];
        EXPECT_EQ(crashed[0]["mods"], json(c.mods));
        EXPECT_NE(crashed[0]["details"].get<std::string>().find(c.details_part), std::string::npos) << crashed[0];
        EXPECT_EQ(crashed[0]["exitCode"], std::stoi(read_file(kCrashSamples / c.name / "exit_code")));
        const fs::path report = crashed[0]["report"].get<std::string>();
        // An "hs_err" report has the process id in its file name, which differs from run to run,
        // so only its folder is compared.
        if (c.report.empty())
            EXPECT_EQ(report, fs::path());
        else if (c.report == "hs_err")
            EXPECT_EQ(report.parent_path(), game_dir());
        else
            EXPECT_EQ(report, game_dir() / "crash-reports" / c.report);
    }
}

}  // namespace
}  // namespace tarnhold::test
