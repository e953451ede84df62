// Damaged settings files, outsized or deep JSON, and tool processes that must not outlive the launcher.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <future>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "commands/commands.hpp"
#include "core/json_input.hpp"
#include "platform/process.hpp"
#include "core/settings.hpp"
#include "support/worlds.hpp"

using namespace tarnhold;
namespace fs = std::filesystem;

namespace {

// Valid JSON with one wrong type: ram_mb is a string. That alone makes the whole file count as
// unreadable, so none of its other values are used.
const std::string kTyped =
    R"({"ram_mb":"8192","java_path":"/opt/my java/bin/java","backend_url":"https://b.example","auto_connect_server":"s:1","fullscreen":true,"profile":"apex"})";

// Well-formed settings that differ from kTyped in ram_mb and profile, so a read shows which of the
// two is in effect.
LauncherSettings typed(const HostContext& host) {
    auto s = default_settings(host.config);
    s.ram_mb = 6144;
    s.profile = "scout";
    return s;
}

// get_settings on its own thread: a read that blocks must fail the test, not hang it.
std::optional<LauncherSettings> get_settings_within(const HostContext& host, std::chrono::seconds limit,
                                                    const fs::path& fifo = {}) {
    std::packaged_task<LauncherSettings()> task([&] { return get_settings(host); });
    auto result = task.get_future();
    std::thread t(std::move(task));
    const bool done = result.wait_for(limit) == std::future_status::ready;
    if (!done && !fifo.empty()) {
        // Release the blocked reader so the thread can end.
        int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        // A non-blocking open for writing succeeds only while a reader has the pipe open. Opening
        // and closing it lets the reader's open return and then gives it end of file.
        if (fd >= 0) ::close(fd);
    }
    // The join has to come before either return: destroying a joinable thread ends the process,
    // and the task holds host by reference.
    t.join();
    if (!done) return std::nullopt;
    return result.get();
}

}  // namespace

TEST(SettingsHardening, AFileThatCannotBeReadIsKeptBeforeASaveReplacesIt) {
    test::HostWorld w;
    const fs::path file = w.game_dir() / "launcher-settings.json";
    const fs::path kept = w.game_dir() / "launcher-settings.json.unreadable";
    test::write_file(file, kTyped);
    // Reading alone falls back to the defaults; the damaged file is only set aside by the save
    // below.
    EXPECT_EQ(get_settings(w.host), default_settings(w.host.config));

    ASSERT_TRUE(save_settings(typed(w.host), w.host).has_value());
    EXPECT_EQ(test::read_file(kept), kTyped) << "what the player typed is kept byte for byte";
    EXPECT_EQ(get_settings(w.host), typed(w.host));

    // A readable file is simply replaced; the kept copy stays as it was.
    ASSERT_TRUE(save_settings(default_settings(w.host.config), w.host).has_value());
    EXPECT_EQ(test::read_file(kept), kTyped);

    // One copy: the next unreadable file takes its place.
    test::write_file(file, "{ cut sho");
    ASSERT_TRUE(save_settings(typed(w.host), w.host).has_value());
    EXPECT_EQ(test::read_file(kept), "{ cut sho");
    int extra = 0;
    for (auto& e : fs::directory_iterator(w.game_dir())) extra += e.is_regular_file();
    // The settings file and its one kept copy: no numbered copies or temporary files stay behind.
    EXPECT_EQ(extra, 2);
}

TEST(SettingsHardening, OnlyARegularFileOfSaneSizeIsRead) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
    };
    // Would be accepted at its normal length, so the padded case can only be refused for its size.
    const std::string valid =
        R"({"ram_mb":8192,"java_path":"","backend_url":"https://b.example","auto_connect_server":"s:1","fullscreen":true})";
    // A pipe without a writer blocks on open, and /dev/zero never reaches its end. The nested text
    // is only 200,000 bytes, far shorter than the padded case, so its depth is what gets it
    // refused.
    const std::vector<Case> cases = {
        {"FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
        {"link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }},
        {"directory", [](const fs::path& p) { fs::create_directories(p); }},
        {"valid JSON padded past 1 MB",
         [&](const fs::path& p) { test::write_file(p, valid + std::string(1100000, ' ')); }},
        {"nested deeper than the limit",
         [](const fs::path& p) { test::write_file(p, std::string(100000, '[') + std::string(100000, ']')); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::HostWorld w;
        fs::create_directories(w.game_dir());
        const fs::path file = w.game_dir() / "launcher-settings.json";
        c.make(file);
        // The path is passed for every case, but it is needed only if the read of the pipe blocks.
        auto got = get_settings_within(w.host, std::chrono::seconds(60), file);
        // Every case runs even after one fails: each is its own way of wedging the read.
        if (!got.has_value()) {
            ADD_FAILURE() << "get_settings blocked";
            continue;
        }
        EXPECT_EQ(*got, default_settings(w.host.config));
    }
}

TEST(JsonLimits, DepthAndSizeAreBoundedBeforeParsing) {
    struct Case {
        std::string text;
        size_t max_bytes;
        std::string error;  // empty: accepted
    };
    // Depth 64 passes and 65 fails. Brackets inside a string don't count, and the escaped quote
    // must not end that string early. Size is checked against the caller's limit: 17 * 1024 * 1024
    // is the 17825792 in the message, where the limit is given in MB instead of bytes.
    const std::vector<Case> cases = {
        {std::string(64, '[') + std::string(64, ']'), 1000, ""},
        {std::string(65, '[') + std::string(65, ']'), 1000, "JSON nested deeper than 64 levels"},
        {R"({"a":"[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[\"[{"})", 1000, ""},
        {std::string(20, ' '), 10, "JSON text of 20 bytes exceeds the 10 bytes limit"},
        {std::string(17 * 1024 * 1024, ' '), kMaxJsonReplyBytes, "JSON text of 17825792 bytes exceeds the 16 MB limit"},
    };
    for (const auto& c : cases) {
        auto r = check_json_limits(c.text, c.max_bytes);
        if (c.error.empty()) {
            // gtest evaluates the streamed text only on failure, so error() is not called on a
            // result that holds a value.
            EXPECT_TRUE(r.has_value()) << c.text.substr(0, 80) << ": " << r.error();
        } else {
            ASSERT_FALSE(r.has_value()) << c.text.substr(0, 80);
            EXPECT_EQ(r.error(), c.error);
        }
    }
}

// The headless runner takes its arguments from the command line: deep input is refused there.
TEST(JsonLimits, DeepCommandArgumentsAreRefusedNotCrashing) {
    const fs::path invoke = fs::path(TARNHOLD_BUILD_DIR) / "tarnhold-invoke";
    if (!fs::exists(invoke)) GTEST_SKIP() << "tarnhold-invoke not built";
    test::HostWorld w;
    // As deep as one command-line argument allows (128 KB).
    const std::string deep = R"({"settings":)" + std::string(65000, '[') + std::string(65000, ']') + "}";
    ProcessOptions o;
    o.env = std::vector<std::string>{"HOME=" + (w.root / "home").string(), "PATH=/usr/bin:/bin"};
    auto r = run_collect({invoke.string(), "save_settings", deep}, o);
    ASSERT_TRUE(r.has_value()) << r.error();
    // A stack overflow in the parser would end the process by a signal, so a normal exit is
    // checked before the code.
    EXPECT_TRUE(r->status.exited()) << r->status.describe();
    EXPECT_EQ(r->status.code(), 2);
    EXPECT_NE(r->err.find("JSON nested deeper than 64 levels"), std::string::npos) << r->err;
    EXPECT_FALSE(fs::exists(w.game_dir() / "launcher-settings.json"));
}

TEST(ProcessHardening, CollectedOutputStopsAtTheCap) {
    ProcessOptions o;
    o.max_output = 1024 * 1024;
    auto r = run_collect({"head", "-c", "200000000", "/dev/zero"}, o);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_TRUE(r->capped);
    // Output may pass the cap by up to 65536 bytes, giving 1048576 + 65536 = 1114112 here, still
    // far below the 200,000,000 that head was asked for.
    EXPECT_LE(r->out.size(), o.max_output + 65536);
    EXPECT_FALSE(r->status.success());
}

// A tool started for a launch dies with the launcher; a child started without the flag does not.
TEST(ProcessHardening, ToolsDieWithTheLauncherOthersDoNot) {
    // Orphans come to this process, so their end can be observed.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    for (bool die_with_parent : {true, false}) {
        SCOPED_TRACE(die_with_parent ? "tool" : "plain child");
        test::HostWorld w;
        const fs::path pid_file = w.root / "tool.pid";
        const pid_t launcher = ::fork();
        ASSERT_GE(launcher, 0);
        // The forked child plays the launcher and stays in run_collect until it is killed. _exit
        // keeps it from running the test program's exit handlers if run_collect returns.
        if (launcher == 0) {
            ProcessOptions o;
            o.die_with_parent = die_with_parent;
            // The pid is written under a temporary name and then renamed, so the polling loop
            // never reads a half-written file. exec keeps the shell's pid, so the recorded number
            // is that of sleep itself.
            const std::string script = "echo $$ > '" + pid_file.string() + ".tmp' && mv '" + pid_file.string() +
                                       ".tmp' '" + pid_file.string() + "' && exec sleep 600";
            (void)run_collect({"sh", "-c", script}, o);
            ::_exit(0);
        }
        pid_t tool = -1;
        // Waits up to 6000 * 10 ms, about a minute.
        for (int i = 0; i < 6000 && tool < 0; ++i) {
            if (fs::exists(pid_file))
                tool = std::stoi(test::read_file(pid_file));
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_GT(tool, 0) << "the tool never started";
        ::kill(launcher, SIGKILL);
        int st = 0;
        // Reaping the launcher first makes sure it is gone, and its orphan handed over, before the
        // tool is waited for.
        ASSERT_EQ(::waitpid(launcher, &st, 0), launcher);
        // The tool is this process's child now; a killed tool is reaped at once.
        pid_t got = 0;
        for (int i = 0; i < 3000 && got == 0; ++i) {
            // WNOHANG gives 0 while the tool still runs, its pid once it has ended, and -1 if it
            // is not a child of this process. The plain child stays at 0, so that case uses the
            // full 30 seconds.
            got = ::waitpid(tool, &st, WNOHANG);
            if (got == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (die_with_parent) {
            ASSERT_EQ(got, tool) << "the tool outlived the launcher";
            EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGKILL);
        } else {
            // The child outlives its launcher here, so the test has to kill and reap it itself.
            EXPECT_EQ(got, 0) << "a plain child must keep running";
            ::kill(tool, SIGKILL);
            ::waitpid(tool, &st, 0);
        }
    }
}

// With die_with_parent set, a tool that cannot start must still give the system's error text, not
// a result with an exit code. Separate output streams, the exit code and the working directory
// must also work as usual.
TEST(ProcessHardening, DyingWithTheParentKeepsStartErrorsAndStreams) {
    ProcessOptions o;
    o.die_with_parent = true;
    auto missing = run_collect({"/no/such/tool"}, o);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
    auto r = run_collect({"sh", "-c", "echo out; echo err >&2; exit 3"}, o);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(r->out, "out\n");
    EXPECT_EQ(r->err, "err\n");
    EXPECT_EQ(r->status.code(), 3);
    o.cwd = "/";
    auto pwd = run_collect({"pwd"}, o);
    ASSERT_TRUE(pwd.has_value());
    EXPECT_EQ(pwd->out, "/\n");
}
