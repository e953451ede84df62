// Pull the plug at every stage of a cold launch, then press Play again: the relaunch reaches the
// stand-in game, no curl/tar/installer outlives the killed launcher, and a running game does.
#include <gtest/gtest.h>

#include <cstdio>
#include <dirent.h>
#include <signal.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif
#include <sys/wait.h>

#include "support/devserver.hpp"
#include "support/http_peer.hpp"
#include "support/java_fixtures.hpp"
#include "support/worlds.hpp"

namespace tarnhold::test {

using nlohmann::json;
namespace {

// The player id goes into the launch parameters. The signing key below it is handed to both
// backends, so the slow and the quick one sign with the same key.
const char* const kSteve = "5d2a9e47-8c31-4f0b-b6e2-71a4c9d03f12";
const char* const kKey = "kill-test-signing-key-0123456789ab";

struct Proc {
    pid_t pid;
    pid_t ppid;
    std::string comm;
};

// Reads one snapshot from /proc, and the list is already out of date when it is returned: a
// process may start or end meanwhile. If /proc cannot be opened the list is empty, which looks the
// same as finding no process.
std::vector<Proc> processes() {
    std::vector<Proc> out;
    DIR* d = ::opendir("/proc");
    if (!d) return out;
    while (dirent* e = ::readdir(d)) {
        if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
        std::string stat = read_file(fs::path("/proc") / e->d_name / "stat");
        // The name stands in brackets and may itself contain brackets or blanks, so the last ')'
        // marks its end. In "42 (a) b) S 7" the name is "a) b", and stopping at the first ')'
        // would shift the fields behind it.
        size_t open = stat.find('('), close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close + 4 >= stat.size()) continue;
        Proc p{std::atoi(e->d_name), 0, stat.substr(open + 1, close - open - 1)};
        // In "7 (tar) S 12" the bracket closes at 6, the state is at 8 and the parent id starts at
        // 10. Zombies are left out because they have already ended and only wait to be reaped, so
        // callers see running processes only.
        if (stat[close + 2] == 'Z') continue;
        p.ppid = std::atoi(stat.c_str() + close + 4);
        out.push_back(p);
    }
    ::closedir(d);
    return out;
}

// A launcher run: its own process group, events read from its standard output.
class Launcher {
public:
    Launcher(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
        int out[2];
        if (::pipe(out) != 0) throw std::runtime_error("pipe");
        // The pointer arrays borrow the strings of the caller and are filled before the fork, so
        // the child has nothing left to allocate. Both end with a null pointer, as execve
        // requires.
        std::vector<char*> cargv, cenv;
        for (auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
        cargv.push_back(nullptr);
        for (auto& e : env) cenv.push_back(const_cast<char*>(e.c_str()));
        cenv.push_back(nullptr);
        // Parent and child both call setpgid, because either may run first. Whichever gets there
        // first, the group exists before the parent goes on, so a later kill of the negative pid
        // reaches the right processes.
        pid_ = ::fork();
        if (pid_ == 0) {
            ::setpgid(0, 0);
            ::dup2(out[1], 1);
            ::close(out[0]);
            ::close(out[1]);
            ::execve(cargv[0], cargv.data(), cenv.data());
            ::_exit(127);
        }
        ::setpgid(pid_, pid_);
        ::close(out[1]);
        // The read ends only when each copy of the pipe's write end is closed, including those
        // inherited by the launcher's children. A surviving tool therefore keeps this thread
        // running after the launcher itself is dead.
        reader_ = std::thread([this, fd = out[0]] {
            std::string pending;
            char buf[4096];
            for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR);) {
                if (n < 0) continue;
                pending.append(buf, static_cast<size_t>(n));
                // A read may stop in the middle of a line, so the rest waits in `pending` for the
                // next one. Only text that ends in a newline is stored.
                for (size_t nl; (nl = pending.find('\n')) != std::string::npos; pending.erase(0, nl + 1)) {
                    std::lock_guard lk(m_);
                    lines_.push_back(pending.substr(0, nl));
                    cv_.notify_all();
                }
            }
            ::close(fd);
            // The flag is set under the same mutex that wait_line checks it with, so a waiter
            // cannot miss the end of the output between its check and its sleep.
            std::lock_guard lk(m_);
            closed_ = true;
            cv_.notify_all();
        });
    }
    ~Launcher() {
        // A launcher that was never waited for is killed with its whole group and reaped. The
        // reader is joined only after that, since it returns only when nobody holds the pipe open
        // any longer.
        if (!reaped_) {
            ::kill(-pid_, SIGKILL);
            wait();
        }
        if (reader_.joinable()) reader_.join();
    }
    pid_t pid() const { return pid_; }
    // Waits for an output line holding `text`; false when the launcher ended first or after the limit.
    bool wait_line(const std::string& text, std::chrono::seconds limit = std::chrono::seconds(300)) {
        // The search starts at the first stored line on each call, so text that was printed before
        // the call counts as well.
        std::unique_lock lk(m_);
        return cv_.wait_for(lk, limit, [&] {
            for (const auto& l : lines_)
                if (l.find(text) != std::string::npos) return true;
            // The wait also ends when the output closes. The second search, still under the lock,
            // tells a real match from such an end.
            return closed_;
        }) && std::any_of(lines_.begin(), lines_.end(), [&](const std::string& l) {
                   return l.find(text) != std::string::npos;
               });
    }
    int wait() {
        int st = 0;
        while (::waitpid(pid_, &st, 0) < 0 && errno == EINTR) {}
        // Once reaped, the pid may be given to an unrelated process, so the destructor must not
        // signal it again. This flag prevents that.
        reaped_ = true;
        return st;
    }
    std::string output() {
        // Joining first means that the text is complete, but also that the call blocks until the
        // launcher and anything that shares its output have let go of the pipe.
        if (reader_.joinable()) reader_.join();
        std::lock_guard lk(m_);
        std::string all;
        for (const auto& l : lines_) all += l + "\n";
        return all;
    }

private:
    pid_t pid_ = -1;
    bool reaped_ = false;
    std::thread reader_;
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<std::string> lines_;
    bool closed_ = false;
};

// The first child of `parent` named `comm` (and, if given, holding `arg` in its command line).
pid_t wait_child(pid_t parent, const std::string& comm, std::chrono::seconds limit = std::chrono::seconds(120)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        for (const auto& p : processes())
            if (p.ppid == parent && p.comm == comm) return p.pid;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Callers have to check for this value before they use the pid: kill with -1 signals every
    // process the user is allowed to reach.
    return -1;
}

struct Stage {
    std::string name;
    std::string trigger;  // an output line that announces the stage
    std::string tool;     // the child to catch mid-work ("" : the game row)
    // Replaces tar with one that sleeps while unpacking, since a small archive would be done
    // before the kill could land.
    bool slow_tar = false;
    // Holds the JVM at its start, so the installer is certain to be alive when the launcher is
    // killed.
    bool pause_jvm = false;
};

class KillRelaunch : public ::testing::Test {
protected:
    static inline fs::path fixtures;
    static inline std::unique_ptr<DevServer> slow, fast;

    static void SetUpTestSuite() {
#ifdef __linux__
        // Orphans of a killed launcher become children of this test process instead of init.
        // Without this, waitpid could not watch them and the search for leftovers by parent id
        // would find nothing.
        ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
#else
        GTEST_SKIP() << "the orphans of a killed launcher are watched through Linux's PR_SET_CHILD_SUBREAPER";
#endif
        auto f = launch_fixtures();
        if (!f) throw std::runtime_error("fixtures: " + f.error());
        fixtures = *f;
        // Every reply of the slow backend is held back, so each curl is caught in the middle of its transfer.
        slow = std::make_unique<DevServer>(fixtures, kKey, std::vector<std::string>{"--latency-ms", "1500"});
        // The relaunch is not meant to be interrupted, so its backend runs without the added
        // latency.
        fast = std::make_unique<DevServer>(fixtures, kKey);
    }
    static void TearDownTestSuite() {
        slow.reset();
        fast.reset();
    }

    fs::path root = make_temp_dir("kill");
    ~KillRelaunch() override {
        // With the error code a failed removal is ignored. The throwing form would end the whole
        // test program from inside a destructor.
        std::error_code ec;
        fs::remove_all(root, ec);
    }

    std::vector<std::string> launcher_argv(const DevServer& server, const std::string& tag) {
        // The tag keeps the configurations of the slow and the fast backend in separate files.
        // Both launches still share the same root, and so the same home folder.
        const fs::path config = root / ("config-" + tag + ".json");
        write_file(config, server.config_text(fixtures));
        // java_path is null, so the launcher has to look for a Java by itself and, on an empty
        // home, goes through the download and unpacking stages.
        const json params = {{"params",
                              {{"username", "Steve"},
                               {"uuid", kSteve},
                               {"access_token", "token"},
                               {"ram_mb", 1024},
                               {"java_path", nullptr},
                               {"backend_url", server.base()},
                               {"profile", "apex"}}}};
        return {KILL_TEST_LAUNCHER, config.string(), server.key_file().string(), params.dump()};
    }

    // curl, tar and gzip only: no Java on this machine's search path. The slow tar sleeps at its first checkpoint.
    fs::path tools(bool slow_tar) {
        const fs::path dir = root / (slow_tar ? "tools-slow" : "tools");
        // The folder is filled once and reused by later stages, because creating the links a
        // second time would fail on the existing names.
        if (fs::exists(dir)) return dir;
        fs::create_directories(dir);
        fs::create_symlink("/usr/bin/curl", dir / "curl");
        fs::create_symlink("/usr/bin/gzip", dir / "gzip");
        // The wrapper uses exec, so the process keeps its pid and becomes the real tar, and the
        // test finds it under the name "tar". Its 600 seconds of sleep are far longer than the
        // test waits for it to die.
        if (slow_tar)
            write_file(dir / "tar",
                       "#!/bin/sh\nexec /usr/bin/tar --checkpoint=1 --checkpoint-action=sleep=600 \"$@\"\n", true);
        else
            fs::create_symlink("/usr/bin/tar", dir / "tar");
        return dir;
    }

    std::vector<std::string> env(bool slow_tar, const std::string& extra = "") {
        // This is the complete environment: execve receives only these entries, so nothing from
        // the machine's own HOME or PATH gets through.
        std::vector<std::string> e = {"HOME=" + (root / "home").string(), "PATH=" + tools(slow_tar).string(),
                                      "TARNHOLD_FAKE_GAME_STOP_FILE=" + (root / "stop-game").string()};
        if (!extra.empty()) e.push_back(extra);
        return e;
    }
};

TEST_F(KillRelaunch, EveryStageHealsAndNoToolOutlivesTheLauncher) {
    // Each trigger is a piece of an output line that appears as the stage begins, and the named
    // child is looked for only after it. The two optional flags at the end stand for the slow tar
    // and the paused JVM, in that order.
    const std::vector<Stage> stages = {
        {"runtime download", R"("progress":8)", "curl"},
        {"runtime unpacking", R"("progress":12)", "tar", true},
        {"mod sync", "> Загрузка с CDN: ", "curl"},
        {"agent", "> Загрузка authlib-injector", "curl"},
        {"Forge installer", R"("progress":60)", "java", false, true},
        {"JNA", "> Загрузка JNA 5.14.0", "curl"},
        {"game running", "staying up until", ""},
    };
    std::string table = "stage              | killed child       | child after the kill      | relaunch\n";
    for (const auto& stage : stages) {
        SCOPED_TRACE(stage.name);
        // Each stage starts cold with an empty home. It is not emptied again between the kill and
        // the relaunch, so the second launcher meets exactly what the killed one left. The stop
        // file is removed so that the first game stays up.
        fs::remove_all(root / "home");
        fs::create_directories(root / "home");
        fs::remove(root / "stop-game");
        const fs::path pause = root / "jvm-paused";
        fs::remove(pause);
        // The JVM reads these options from its environment, creates the named file as it starts
        // and then waits for as long as that file exists. The file's appearance therefore also
        // tells the test that the JVM is up.
        const std::string jvm_pause = stage.pause_jvm
                                          ? "JAVA_TOOL_OPTIONS=-XX:+UnlockDiagnosticVMOptions -XX:+PauseAtStartup "
                                            "-XX:PauseAtStartupFile=" +
                                                pause.string()
                                          : "";
        std::string killed, fate;
        {
            Launcher first(launcher_argv(*slow, "slow"), env(stage.slow_tar, jvm_pause));
            ASSERT_TRUE(first.wait_line(stage.trigger)) << first.output();
            if (stage.tool.empty()) {
                // The game: the whole process group of the launcher is killed; the game is not in it.
                const pid_t game = wait_child(first.pid(), "java");
                ASSERT_GT(game, 0);
                ::kill(-first.pid(), SIGKILL);
                // The launcher has completely ended when this returns, so the game has already
                // been handed over to the test process and can be waited for below.
                first.wait();
                int st = 0;
                // With WNOHANG a result of 0 means that the child exists and is still running. Its
                // pid would mean it had ended, and -1 that it is not our child.
                EXPECT_EQ(::waitpid(game, &st, WNOHANG), 0) << "the game ended with the launcher";
                write_file(root / "stop-game", "");
                ASSERT_EQ(::waitpid(game, &st, 0), game);
                EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
                killed = "game java " + std::to_string(game);
                fate = WIFEXITED(st) ? "kept running, exited " + std::to_string(WEXITSTATUS(st)) + " on request"
                                     : "killed (signal " + std::to_string(WTERMSIG(st)) + ")";
            } else {
                if (stage.pause_jvm) {
                    // Waits up to 60000 times 5 ms, which is 300 seconds, for the sign that the
                    // JVM has reached its pause.
                    for (int i = 0; i < 60000 && !fs::exists(pause); ++i)
                        std::this_thread::sleep_for(std::chrono::milliseconds(5));
                    ASSERT_TRUE(fs::exists(pause)) << first.output();
                }
                const pid_t tool = wait_child(first.pid(), stage.tool);
                ASSERT_GT(tool, 0) << "no " << stage.tool << " under the launcher\n" << first.output();
                // Only the launcher is killed: its tools must go by themselves.
                ::kill(first.pid(), SIGKILL);
                first.wait();
                int st = 0;
                pid_t got = 0;
                // Polls for at most 6000 times 5 ms, or 30 seconds, where a blocking wait would
                // hang on a tool that survives. `got` is 0 while the tool runs and becomes its pid
                // once it has been reaped.
                for (int i = 0; i < 6000 && got == 0; ++i) {
                    got = ::waitpid(tool, &st, WNOHANG);
                    if (got == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
                }
                if (got != tool) {
                    // End the survivor first: it holds the launcher's output open and would hang the test.
                    ::kill(tool, SIGKILL);
                    ::waitpid(tool, &st, 0);
                    FAIL() << stage.tool << " outlived the launcher";
                }
                // Being gone is not enough: a tool that had simply finished its work would also be
                // gone. Only death by SIGKILL shows that it was taken down in the middle of its
                // work.
                EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGKILL)
                    << "it ended on its own, not with the launcher: " << st;
                killed = stage.tool + " " + std::to_string(tool);
                fate = WIFSIGNALED(st) ? "killed (signal " + std::to_string(WTERMSIG(st)) + ")" : "exited by itself";
            }
        }
        // A tool's own helpers (tar's gzip) are not the launcher's children and come to us: once the tool
        // is gone they lose their pipe and end by themselves. Reap those; then nothing may be left.
        for (const auto& p : processes()) {
            // The backends are children of this process too and must be spared. Their name is
            // matched by a prefix because Linux cuts process names to 15 characters, the length of
            // "tarnhold-devser".
            if (p.comm.starts_with("tarnhold-devser") || p.ppid != ::getpid()) continue;
            pid_t got = 0;
            int helper_status = 0;
            for (int i = 0; i < 6000 && got == 0; ++i) {
                got = ::waitpid(p.pid, &helper_status, WNOHANG);
                if (got == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
        // A fresh snapshot is needed, since the helpers in the first one have been reaped by now.
        // Anything but a backend that still has this process as its parent has outlived the
        // launcher.
        for (const auto& p : processes()) {
            if (!p.comm.starts_with("tarnhold-devser")) {
                EXPECT_NE(p.ppid, ::getpid()) << "left behind: " << p.comm << " " << p.pid;
            }
        }

        // Play again, with ordinary tools and a quick backend; the game ends as soon as it has started.
        write_file(root / "stop-game", "");
        // The stop file was written before this start, so the game ends by itself and the wait
        // below returns.
        Launcher again(launcher_argv(*fast, "fast"), env(false));
        const int st = again.wait();
        const std::string out = again.output();
        EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << out;
        // Exit status 0 alone would not prove that the game was reached, so its own greeting with
        // the player name and the launcher's null result are required as well.
        EXPECT_NE(out.find("[Tarnhold stand-in game] player: Steve"), std::string::npos) << out;
        EXPECT_NE(out.find(R"({"result":null})"), std::string::npos) << out;
        char row[256];
        // snprintf never writes beyond the buffer, so an overlong row is cut short. The column
        // widths match the heading above the loop.
        std::snprintf(
            row, sizeof row, "%-18s | %-18s | %-25s | %s\n", stage.name.c_str(), killed.c_str(), fate.c_str(),
            out.find("[Tarnhold stand-in game] player: Steve") != std::string::npos ? "reached the game" : "FAILED");
        table += row;
    }
    // The table is printed after the last stage. A failed ASSERT or FAIL leaves the function
    // earlier, and then no table appears.
    std::printf("%s", table.c_str());
}

}  // namespace
}  // namespace tarnhold::test
