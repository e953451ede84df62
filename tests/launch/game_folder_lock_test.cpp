// One launch per game folder: the lock itself, and real launcher processes (tarnhold-invoke) started on
// one folder at once, or while the game of an earlier, killed launcher still runs.
#include <gtest/gtest.h>

#include <condition_variable>
#include <csignal>
#include <mutex>
#include <thread>

#include <sys/wait.h>

#include "core/game_lock.hpp"
#include "core/session_log.hpp"
#include "launch/tools.hpp"
#include "platform/process.hpp"
#include "support/devserver.hpp"
#include "support/worlds.hpp"

namespace tarnhold::test {
namespace {

TEST(GameDirLock, OneHolderAtATimeAndOnlyAPassedCopyOutlivesIt) {
    TempDir g("lock");
    auto first = GameDirLock::acquire(g.path());
    ASSERT_TRUE(first) << first.error();
    auto second = GameDirLock::acquire(g.path());
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), "Игра уже запускается или запущена из этой папки");

    // A tool started while the lock is held keeps nothing of it.
    HostContext host;
    host.env.path = "/usr/bin:/bin";
    auto tool = spawn_piped({"sleep", "600"}, tool_options(host));
    ASSERT_TRUE(tool) << tool.error();
    *first = GameDirLock();
    auto again = GameDirLock::acquire(g.path());
    EXPECT_TRUE(again) << "a tool still holds the folder";
    ::kill(tool->pid(), SIGKILL);
    (void)tool->wait();

    // A child handed the lock holds the folder after the launcher's own copy is gone, until it ends.
    ASSERT_TRUE(again);
    ProcessOptions opts;
    opts.pass_fd = again->fd();
    auto game = spawn_piped({"sleep", "600"}, opts);
    ASSERT_TRUE(game) << game.error();
    *again = GameDirLock();
    auto while_game_runs = GameDirLock::acquire(g.path());
    ASSERT_FALSE(while_game_runs);
    EXPECT_EQ(while_game_runs.error(), std::string(kGameBusyText));
    ::kill(game->pid(), SIGKILL);
    (void)game->wait();
    EXPECT_TRUE(GameDirLock::acquire(g.path()));
}

// tarnhold-invoke running launch_minecraft; its JSON lines collected as they come.
class InvokeLaunch {
public:
    InvokeLaunch(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
        ProcessOptions opts;
        opts.env = env;
        auto child = spawn_piped(argv, opts);
        if (!child) throw std::runtime_error(child.error());
        child_ = std::move(*child);
        out_ = std::thread([this, fd = child_.take_stdout()] { read(fd, true); });
        err_ = std::thread([this, fd = child_.take_stderr()] { read(fd, false); });
    }
    ~InvokeLaunch() {
        if (!ended_) kill();
        if (out_.joinable()) out_.join();
        if (err_.joinable()) err_.join();
    }
    pid_t pid() const { return child_.pid(); }
    // Waits until a line holds `text` (true) or the output ended without one (false).
    bool wait_line(const std::string& text) {
        std::unique_lock lk(m_);
        cv_.wait(lk, [&] { return has_locked(text) || closed_; });
        return has_locked(text);
    }
    // Waits for the launcher to end; the whole of its JSON output.
    std::string finish() {
        (void)child_.wait();
        ended_ = true;
        if (out_.joinable()) out_.join();
        std::lock_guard lk(m_);
        std::string all;
        for (const auto& l : lines_) all += l + "\n";
        return all;
    }
    void kill() {
        ::kill(child_.pid(), SIGKILL);
        (void)child_.wait();
        ended_ = true;
    }

private:
    bool has_locked(const std::string& text) const {
        return std::any_of(lines_.begin(), lines_.end(),
                           [&](const std::string& l) { return l.find(text) != std::string::npos; });
    }
    void read(int fd, bool keep) {
        std::string pending;
        char buf[4096];
        for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) != 0;) {
            if (n < 0) {
                if (errno == EINTR) continue;
                break;
            }
            if (!keep) continue;
            pending.append(buf, static_cast<size_t>(n));
            for (size_t nl; (nl = pending.find('\n')) != std::string::npos; pending.erase(0, nl + 1)) {
                std::lock_guard lk(m_);
                lines_.push_back(pending.substr(0, nl));
                cv_.notify_all();
            }
        }
        ::close(fd);
        if (keep) {
            std::lock_guard lk(m_);
            closed_ = true;
            cv_.notify_all();
        }
    }

    PipedChild child_;
    bool ended_ = false;
    std::thread out_, err_;
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<std::string> lines_;
    bool closed_ = false;
};

const char* const kBusyLine = R"({"error":"Игра уже запускается или запущена из этой папки"})";
const char* const kGameUp = "[Tarnhold stand-in game] staying up until";

class SharedGameFolder : public ::testing::Test {
protected:
    static inline fs::path fixtures;
    static inline std::unique_ptr<DevServer> server;
    fs::path invoke = fs::path(TARNHOLD_BUILD_DIR) / "tarnhold-invoke";
    TempDir root{"two"};
    fs::path home = root.path() / "home";
    fs::path stop_file = root.path() / "stop-game";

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
    }
    static void TearDownTestSuite() { server.reset(); }

    void SetUp() override {
        if (!server || !fs::exists(invoke)) GTEST_SKIP() << "tarnhold-invoke or the dev backend is not built";
        write_file(root.path() / "launcher.json", server->config_text(fixtures));
        // curl and tar as the tools; Java is the machine's own, as a player's would be.
        const fs::path tools = root.path() / "tools";
        fs::create_directories(tools);
        for (const char* t : {"curl", "tar", "gzip"}) fs::create_symlink(fs::path("/usr/bin") / t, tools / t);
        fs::create_directories(home);
    }

    std::vector<std::string> argv() const {
        const nlohmann::json params = {{"params",
                                        {{"username", "Steve"},
                                         {"uuid", "5d2a9e47-8c31-4f0b-b6e2-71a4c9d03f12"},
                                         {"access_token", "token"},
                                         {"ram_mb", 1024},
                                         {"java_path", nullptr},
                                         {"backend_url", server->base()},
                                         {"profile", "apex"}}}};
        return {invoke.string(), "--config", (root.path() / "launcher.json").string(), "launch_minecraft",
                params.dump()};
    }
    std::vector<std::string> env() const {
        return {"HOME=" + home.string(), "PATH=" + (root.path() / "tools").string(),
                "TARNHOLD_FAKE_GAME_STOP_FILE=" + stop_file.string()};
    }
    fs::path game_dir() const { return home / ".local/share/tarnhold"; }
    size_t verify_requests() const {
        const auto all = server->settled_requests();
        return static_cast<size_t>(std::count_if(all.begin(), all.end(), [](const std::string& r) {
            return r.starts_with("POST /api/launcher/verify-launch");
        }));
    }
    // Waits until nothing holds the game folder any more (the game has ended).
    void wait_folder_free() const {
        for (;;) {
            if (GameDirLock::acquire(game_dir())) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    std::vector<std::string> leftovers() const {
        std::vector<std::string> out;
        for (const auto& e : fs::recursive_directory_iterator(game_dir())) {
            const std::string name = e.path().filename().string();
            if (name.ends_with(".part") || name == ".jre-17.unpacking") out.push_back(e.path().string());
        }
        return out;
    }
};

TEST_F(SharedGameFolder, StartedAtOnceOneReachesTheGameTheOthersAreRefused) {
    std::vector<std::vector<std::string>> starts = {argv(), argv()};
#ifdef JAVALESS_LAUNCHER
    // And the launch command on a machine without Java, which downloads and unpacks the runtime.
    const fs::path key = root.path() / "key.txt";
    write_file(key, read_file(fs::path(TARNHOLD_BUILD_DIR) / "signing-key.txt"));
    starts.push_back({JAVALESS_LAUNCHER, (root.path() / "launcher.json").string(), key.string(), argv().back()});
#endif
    std::vector<std::unique_ptr<InvokeLaunch>> runs;
    for (const auto& a : starts) runs.push_back(std::make_unique<InvokeLaunch>(a, env()));
    // Whichever took the folder first keeps it while its game stays up; the others were turned away.
    std::vector<size_t> up;
    for (size_t i = 0; i < runs.size(); ++i)
        if (runs[i]->wait_line(kGameUp)) up.push_back(i);
    if (up.size() != 1) {
        write_file(stop_file, "");
        std::string all;
        for (auto& r : runs) all += r->finish() + "\n";
        FAIL() << up.size() << " games in one folder\n" << all;
    }
    for (size_t i = 0; i < runs.size(); ++i) {
        if (i == up[0]) continue;
        const std::string refused = runs[i]->finish();
        EXPECT_NE(refused.find(kBusyLine), std::string::npos) << refused;
        EXPECT_EQ(refused.find("forge-installer.jar"), std::string::npos) << "a refused launch installed: " << refused;
    }

    write_file(stop_file, "");
    const std::string played = runs[up[0]]->finish();
    EXPECT_NE(played.find(R"({"result":null})"), std::string::npos) << played;
    EXPECT_NE(played.find("[Tarnhold stand-in game] player: Steve"), std::string::npos);
    // Nothing half-made: no temporary download, no unpacking folder; the installation is whole.
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
    EXPECT_TRUE(fs::exists(game_dir() / "versions/1.20.1-forge-47.3.0/1.20.1-forge-47.3.0.json"));
    EXPECT_TRUE(fs::exists(game_dir() / "versions/1.20.1/1.20.1.json"));
}

TEST_F(SharedGameFolder, ALaunchWhileAKilledLaunchersGameStillRunsIsRefusedAtOnce) {
    {
        InvokeLaunch first(argv(), env());
        ASSERT_TRUE(first.wait_line(kGameUp)) << first.finish();
        // Only the launcher: its game lives on, as it must.
        first.kill();
    }
    const size_t verifies = verify_requests();
    const size_t logs = session_logs(game_dir() / "logs").size();
    InvokeLaunch again(argv(), env());
    if (again.wait_line(kGameUp)) {
        write_file(stop_file, "");
        FAIL() << "a second game started in the folder: " << again.finish();
    }
    const std::string refused = again.finish();
    EXPECT_NE(refused.find(kBusyLine), std::string::npos) << refused;
    // Refused before the backend was even asked, and with no launch log of its own.
    EXPECT_EQ(verify_requests(), verifies);
    EXPECT_EQ(session_logs(game_dir() / "logs").size(), logs);

    write_file(stop_file, "");
    wait_folder_free();
    InvokeLaunch after(argv(), env());
    const std::string played = after.finish();
    EXPECT_NE(played.find(R"({"result":null})"), std::string::npos) << played;
}

}  // namespace
}  // namespace tarnhold::test
