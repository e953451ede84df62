/*
 * Runs the built server binary as a real child process and checks what shows only from outside:
 * log lines, exit status, reaction to signals, and what its data directory holds after a restart
 * or a kill. Tests that need a live server pass port 0, learn the real port from the ready line
 * through ready_port, and only then send HTTP requests. Waiting for a line consumes the output
 * before it, so log lines must be awaited in the order they are printed.
 */
#include "support/devserver_harness.hpp"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <regex>
#include <set>

extern char** environ;

namespace devserver_test {
namespace {

// tarnhold-devserver as a child process with its standard output read line by line.
class Program {
public:
    explicit Program(std::vector<std::string> args) {
        args.insert(args.begin(), DEVSERVER_BINARY);
        int out[2];
        if (::pipe(out) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Standard error joins standard output in the one pipe, so wait_for sees error messages as
        // well as the log.
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, out[1], 2);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        // The pointers refer into args, so args must not change until posix_spawn has returned.
        // The array has to end with a null pointer.
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        // With the parent's copy of the write end closed, the child's exit shows up as end of
        // file, and wait_for can return without using up its time.
        fd_ = out[0];
    }
    // Ends a child that is still running, for instance when a failed ASSERT left the test early.
    // stop and wait_exit set pid_ to -1 once the child is reaped, because the system may give its
    // number to another process.
    ~Program() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (fd_ >= 0) ::close(fd_);
    }

    // Reads output until a line matches or the time is up; returns the line ("" on timeout or exit).
    std::string wait_for(const std::regex& pattern, int timeout_ms = 15000) {
        // One deadline covers the whole call, however many lines arrive that do not match.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (true) {
            std::size_t nl;
            // Buffered lines are tried before the clock is checked or more is read. With "a\nb\nc"
            // pending and a pattern for b, the call returns "b" and leaves "c", which stays until
            // its line break arrives.
            while ((nl = pending_.find('\n')) != std::string::npos) {
                std::string line = pending_.substr(0, nl);
                pending_.erase(0, nl + 1);
                lines_.push_back(line);
                if (std::regex_search(line, pattern)) return line;
            }
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                    .count();
            if (left <= 0) return {};
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left)) <= 0) return {};
            char buf[4096];
            ssize_t n = ::read(fd_, buf, sizeof buf);
            // Zero means that the writing end is closed, so no further line can come.
            if (n <= 0) return {};
            pending_.append(buf, static_cast<std::size_t>(n));
        }
    }

    // Sends a signal and returns the exit status (-1 when it did not exit in time).
    int stop(int sig) {
        ::kill(pid_, sig);
        // Polls up to 100 times, 50 ms apart, so the child has about 5 seconds to end.
        for (int i = 0; i < 100; ++i) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                // A normal exit gives its own code and death by a signal gives 128 plus the
                // signal's number. An unhandled SIGTERM (15) would give 143, where a handled one
                // can give 0.
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return -1;
    }

    // Blocks with no time limit, so it suits a child that ends by itself. Death by a signal gives
    // -1 here, unlike in stop.
    int wait_exit() {
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    const std::vector<std::string>& lines() const { return lines_; }

private:
    pid_t pid_ = -1;
    int fd_ = -1;
    std::string pending_;
    std::vector<std::string> lines_;
};

const std::regex kReady(R"(^tarnhold-devserver listening on http://127\.0\.0\.1:(\d+)$)");

// Returns 0 when the ready line does not come, which the callers catch with ASSERT_GT.
int ready_port(Program& p) {
    std::string line = p.wait_for(kReady);
    std::smatch m;
    if (!std::regex_search(line, m, kReady)) return 0;
    return std::stoi(m[1]);
}

TEST(Program, AnnouncesPortLogsRequestsAndStopsOnSignals) {
    TempDir dir;
    write_file(dir.path() / "key.txt", std::string(kKey) + "\n");
    for (int sig : {SIGTERM, SIGINT}) {
        Program p({"--port", "0", "--signing-key-file", (dir.path() / "key.txt").string()});
        int port = ready_port(p);
        ASSERT_GT(port, 0);
        httplib::Client c("127.0.0.1", port);
        auto verify = c.Post("/api/launcher/verify-launch", verify_body(kKey, kPlayerId, now_ms()), "application/json");
        ASSERT_TRUE(verify);
        EXPECT_EQ(verify->status, 200);  // the key came from the file, trailing line break dropped
        // The reply may reach the client before the log line is written, so the line is waited
        // for.
        EXPECT_NE(p.wait_for(std::regex("^POST /api/launcher/verify-launch 200$")), "");
        c.Get("/cdn/anything");
        EXPECT_NE(p.wait_for(std::regex("^GET /cdn/anything 404$")), "");
        EXPECT_EQ(p.stop(sig), 0) << "signal " << sig;
    }
}

TEST(Program, RegistrationsSurviveARestart) {
    TempDir dir;
    fs::path data = dir.path() / "state";
    write_file(dir.path() / "key.txt", kKey);
    std::vector<std::string> args = {
        "--port", "0", "--data", data.string(), "--signing-key-file", (dir.path() / "key.txt").string()};
    {
        // This process must be gone before the database file is read and a second process opens
        // the same directory.
        Program p(args);
        int port = ready_port(p);
        ASSERT_GT(port, 0);
        httplib::Client c("127.0.0.1", port);
        auto r =
            c.Post("/api/auth/register", R"({"username":"Survivor","password":"survive-123"})", "application/json");
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 201);
        EXPECT_EQ(p.stop(SIGTERM), 0);
    }
    // The program hashes with its full iteration count.
    EXPECT_NE(db_bytes(data).find("pbkdf2-sha256$210000$"), std::string::npos);
    Program p(args);
    int port = ready_port(p);
    ASSERT_GT(port, 0);
    httplib::Client c("127.0.0.1", port);
    auto r = c.Post("/api/auth/login", R"({"login":"Survivor","password":"survive-123"})", "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(body_of(r)["user"]["status"], "PENDING_TELEGRAM");
}

// A server killed outright in the middle of a burst of writes keeps every write it answered.
TEST(Program, AKillDuringABurstOfWritesLosesNoAnsweredWrite) {
    TempDir dir;
    fs::path data = dir.path() / "state";
    write_file(dir.path() / "key.txt", kKey);
    std::vector<std::string> args = {
        "--port", "0", "--data", data.string(), "--signing-key-file", (dir.path() / "key.txt").string()};
    // Declared outside the block because it is compared with the restarted server's news. While
    // the writers run, it is touched only under m.
    std::vector<std::string> answered;
    {
        Program p(args);
        int port = ready_port(p);
        ASSERT_GT(port, 0);
        const std::string admin =
            body_of(httplib::Client("127.0.0.1", port).Post("/api/auth/dev-login", "{}", "application/json"))["token"];
        ASSERT_FALSE(admin.empty());
        std::atomic<bool> stop{false};
        std::mutex m;
        std::vector<std::thread> writers;
        for (int w = 0; w < 4; ++w) {
            // w is captured by value because the loop changes it while the threads run. It also
            // keeps titles distinct, such as "burst-2-17" for writer 2, round 17.
            writers.emplace_back([&, w] {
                httplib::Client c("127.0.0.1", port);
                for (int i = 0; i < 2000 && !stop; ++i) {
                    const std::string title = "burst-" + std::to_string(w) + "-" + std::to_string(i);
                    auto r = c.Post("/api/news", bearer(admin), json{{"title", title}, {"summary", "s"}}.dump(),
                                    "application/json");
                    // Without a reply the write may or may not have been stored, so the title is
                    // not recorded and nothing is claimed about it.
                    if (!r) break;
                    if (r->status != 201) continue;
                    std::lock_guard lock(m);
                    answered.push_back(title);
                }
            });
        }
        // Waits up to about 2 seconds (200 times 10 ms) for 40 answered writes, so that the kill
        // lands while the writers are still posting.
        for (int i = 0; i < 200; ++i) {
            {
                std::lock_guard lock(m);
                if (answered.size() >= 40) break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // 137 shows that the process died from SIGKILL and had not ended earlier by itself.
        EXPECT_EQ(p.stop(SIGKILL), 128 + SIGKILL);
        stop = true;
        // After the joins no thread touches answered, so it can be read below without the lock.
        for (auto& t : writers) t.join();
    }
    // Keeps the test from passing on an empty or tiny list.
    ASSERT_GE(answered.size(), 40u);
    Program p(args);
    int port = ready_port(p);
    ASSERT_GT(port, 0);
    auto r = httplib::Client("127.0.0.1", port).Get("/api/news");
    ASSERT_TRUE(r);
    std::set<std::string> kept;
    const json news = body_of(r)["news"];
    for (const auto& n : news) kept.insert(n.value("title", ""));
    // Checked in one direction only: a write that was stored but never answered may also be
    // listed.
    for (const auto& title : answered) EXPECT_TRUE(kept.contains(title)) << title;
}

TEST(Program, RefusesBadStartsWithAMessage) {
    TempDir dir;
    write_file(dir.path() / "state" / "state.json", "garbage");
    write_file(dir.path() / "key.txt", kKey);
    struct Case {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"--signing-key-file", (dir.path() / "no-such-key").string()}, "signing key"},
        {{"--port", "0", "--signing-key-file", (dir.path() / "key.txt").string(), "--data",
          (dir.path() / "state").string()},
         "damaged"},
        {{"--port", "0", "--signing-key-file", (dir.path() / "key.txt").string(), "--cdn",
          (dir.path() / "nope").string()},
         "--cdn"},
        {{"--port", "70000"}, "invalid port"},
        {{"--bogus"}, "unknown argument"},
    };
    for (const auto& cs : cases) {
        Program p(cs.args);
        // The message is awaited first, which also drains the pipe, and the exit status is
        // collected afterwards.
        EXPECT_NE(p.wait_for(std::regex(cs.message)), "") << cs.message;
        EXPECT_NE(p.wait_exit(), 0) << cs.message;
    }
    // The refused start must leave the damaged file as it was.
    EXPECT_EQ(read_file(dir.path() / "state" / "state.json"), "garbage");
}

TEST(Program, BusyPortIsReported) {
    TempDir dir;
    write_file(dir.path() / "key.txt", kKey);
    // This process stays alive to the end of the test and so keeps the port occupied for the
    // second one.
    Program first({"--port", "0", "--signing-key-file", (dir.path() / "key.txt").string()});
    int port = ready_port(first);
    ASSERT_GT(port, 0);
    Program second({"--port", std::to_string(port), "--signing-key-file", (dir.path() / "key.txt").string()});
    EXPECT_NE(second.wait_for(std::regex("cannot bind")), "");
    EXPECT_NE(second.wait_exit(), 0);
}

}  // namespace
}  // namespace devserver_test
