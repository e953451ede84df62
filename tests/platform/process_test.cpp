/*
 * Runs short shell scripts and small tools as real children and checks what comes back: output,
 * exit status, start errors and lifetime. Most tests use run_collect, which returns both streams
 * and the status together, or an error text when the program could not start. The spawn_piped
 * tests read the two pipes first, by hand or through read_lines, and then call wait for the
 * status. ProcessOptions selects the search path, working directory, output cap and whether the
 * child dies with its parent. PATH and the extra descriptor, which belong to the whole test
 * process, are put back before the child's results are checked.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "platform/platform.hpp"
#include "platform/process.hpp"
#include "support/files.hpp"

using namespace tarnhold;
namespace fs = std::filesystem;

TEST(Process, CollectsLargeOutputOnBothStreamsWithoutDeadlock) {
    // Far more than a pipe buffer on each stream, interleaved.
    auto r = run_collect({"sh", "-c",
                          "i=0; while [ $i -lt 4000 ]; do echo out$i; echo err$i >&2; i=$((i+1)); done; "
                          "head -c 300000 /dev/zero | tr '\\0' x; exit 3"});
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(r->status.code(), 3);
    EXPECT_FALSE(r->status.success());
    EXPECT_EQ(r->status.describe(), "exit status: 3");
    EXPECT_NE(r->out.find("out3999\n"), std::string::npos);
    EXPECT_NE(r->err.find("err3999\n"), std::string::npos);
    // Each line is "out", the digits of i and a newline, so 4 bytes plus 1 to 4 digits: 16000 +
    // 14890 = 30890 bytes for 4000 lines. With the 300000 x's the total is 330890, so one lost or
    // doubled byte fails here.
    EXPECT_EQ(
        r->out.size(), 300000u + [] {
            size_t n = 0;
            for (int i = 0; i < 4000; ++i) n += 4 + std::to_string(i).size();
            return n;
        }());
}

TEST(Process, MissingOrUnusableProgramGivesTheSystemsText) {
    test::TempDir w;
    test::write_file(w.path() / "bin/noexec", "#!/bin/sh\n");
    // Readable but not executable: the lookup finds the file, and the start must fail with error
    // 13 instead of the 2 of a missing file.
    std::filesystem::permissions(w.path() / "bin/noexec", std::filesystem::perms::owner_read);
    ProcessOptions o;
    o.search_path = (w.path() / "bin").string();
    struct Case {
        std::vector<std::string> argv;
        std::string error;
    };
    std::vector<Case> cases = {
        {{"definitely-not-a-program-xyz"}, "No such file or directory (os error 2)"},
        {{"sh"}, "No such file or directory (os error 2)"},  // not on this search path
        {{(w.path() / "nope").string()}, "No such file or directory (os error 2)"},
    };
    if (::geteuid() != 0) cases.push_back({{"noexec"}, "Permission denied (os error 13)"});
    for (const auto& c : cases) {
        auto r = run_collect(c.argv, o);
        ASSERT_FALSE(r.has_value()) << c.argv[0];
        EXPECT_EQ(r.error(), c.error) << c.argv[0];
    }
    ProcessOptions bad_cwd;
    bad_cwd.cwd = w.path() / "missing-dir";
    // A working directory that does not exist must fail the start, even though the program itself
    // can be found.
    EXPECT_FALSE(run_collect({"true"}, bad_cwd).has_value());
}

TEST(Process, ExitBySignalWorkingDirectoryAndArgumentsAsGiven) {
    // The shell kills itself, so the status carries a signal and no exit code.
    auto killed = run_collect({"sh", "-c", "kill -9 $$"});
    ASSERT_TRUE(killed.has_value());
    EXPECT_FALSE(killed->status.success());
    EXPECT_EQ(killed->status.signal(), SIGKILL);
    EXPECT_EQ(killed->status.describe(), "signal: 9 (SIGKILL)");

    test::TempDir w;
    ProcessOptions o;
    o.cwd = w.path();
    // No shell: quotes, globs and $ reach the program untouched.
    auto r = run_collect({"sh", "-c", "pwd; printf '%s|' \"$@\"", "sh", "a b", "*", "$HOME", "'q'"}, o);
    ASSERT_TRUE(r.has_value());
    // The "sh" after the script becomes $0, so "$@" begins at "a b". printf repeats its format for
    // each argument, which puts a bar after every one and shows where each begins and ends.
    EXPECT_EQ(r->out, w.path().string() + "\na b|*|$HOME|'q'|");
    auto inherit = run_inherit({"sh", "-c", "exit 7"});
    ASSERT_TRUE(inherit.has_value());
    EXPECT_EQ(inherit->code(), 7);
}

TEST(Process, NoDescriptorLeaksIntoChildren) {
    int opened = ::open("/dev/null", O_RDONLY);
    // A number this high cannot be mistaken for one ls opens itself, since open takes the lowest
    // free descriptor.
    int fd = ::dup2(opened, 57);  // dup2 leaves out O_CLOEXEC
    ::close(opened);
    ASSERT_EQ(fd, 57);
    auto r = run_collect({"sh", "-c", "ls /proc/self/fd"});
    ::close(fd);
    ASSERT_TRUE(r.has_value());
    // 0,1,2 and the fd that ls itself opens to read the directory.
    std::vector<std::string> fds;
    std::stringstream ss(r->out);
    for (std::string l; std::getline(ss, l);) fds.push_back(l);
    EXPECT_LE(fds.size(), 4u) << r->out;
    EXPECT_EQ(std::find(fds.begin(), fds.end(), std::to_string(fd)), fds.end()) << r->out;
}

TEST(Process, PipedChildStreamsAndWaitStatus) {
    auto child = spawn_piped({"sh", "-c", "echo hello; echo oops >&2; exit 5"});
    ASSERT_TRUE(child.has_value()) << child.error();
    // Once taken, the descriptors are the caller's to close, which drain does. Reading stdout to
    // its end before stderr works only because "oops" fits in the pipe buffer; a child with much
    // stderr output would block and never end stdout.
    int out = child->take_stdout(), err = child->take_stderr();
    auto drain = [](int fd) {
        std::string s;
        char buf[256];
        for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) s.append(buf, n);
        ::close(fd);
        return s;
    };
    EXPECT_EQ(drain(out), "hello\n");
    EXPECT_EQ(drain(err), "oops\n");
    auto st = child->wait();
    ASSERT_TRUE(st.has_value());
    // The raw wait status keeps the exit code in its second byte: 5 << 8 is 1280.
    EXPECT_EQ(st->raw, 5 << 8);
    EXPECT_FALSE(spawn_piped({"/no/such/java"}).has_value());
}

// With PATH unset, tools are looked up on the system's default path, never in the working directory.
TEST(Process, UnsetPathSearchesTheSystemDefaultNotTheWorkingDirectory) {
    test::TempDir w;
    test::write_file(w.path() / "cwd/tar", "#!/bin/sh\necho planted\n");
    std::filesystem::permissions(w.path() / "cwd/tar", std::filesystem::perms::owner_all);
    const char* old = std::getenv("PATH");
    // Copied before unsetenv, which may invalidate the string getenv returned; afterwards the old
    // pointer is only tested for null.
    const std::string saved = old ? old : "";
    ::unsetenv("PATH");
    const Environment env = Environment::from_process();
    // Restored before the first check, so a failure cannot leave later tests without a PATH.
    if (old) ::setenv("PATH", saved.c_str(), 1);
    EXPECT_EQ(env.path, kDefaultSearchPath);

    ProcessOptions o;
    o.cwd = w.path() / "cwd";
    o.search_path = env.path;
    auto r = run_collect({"tar", "--version"}, o);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(r->out.find("planted"), std::string::npos) << "the working directory's program ran";
    EXPECT_NE(r->out.find("tar"), std::string::npos);
}

TEST(Process, CollectedOutputStopsAtTheCap) {
    ProcessOptions o;
    o.max_output = 1024 * 1024;
    auto r = run_collect({"head", "-c", "200000000", "/dev/zero"}, o);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_TRUE(r->capped);
    // The cap may be overshot by up to 64 KiB, which leaves room for a last read that crosses it:
    // at most 1048576 + 65536 = 1114112 bytes.
    EXPECT_LE(r->out.size(), o.max_output + 65536);
    // head would exit with 0 had it written all 200000000 bytes, so this shows it was cut off.
    EXPECT_FALSE(r->status.success());
}

// A tool started for a launch dies with the launcher; a child started without the flag does not.
TEST(Process, ToolsDieWithTheLauncherOthersDoNot) {
#ifndef __linux__
    GTEST_SKIP() << "tools die with the launcher through Linux's PR_SET_PDEATHSIG only";
#else
    // Orphans come to this process, so their end can be observed.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    for (bool die_with_parent : {true, false}) {
        SCOPED_TRACE(die_with_parent ? "tool" : "plain child");
        test::TempDir w;
        const fs::path pid_file = w.path() / "tool.pid";
        const pid_t launcher = ::fork();
        ASSERT_GE(launcher, 0);
        // The forked copy plays the launcher and blocks in run_collect until it is killed. Should
        // the call return, _exit ends the copy without running the test program's own cleanup.
        if (launcher == 0) {
            ProcessOptions o;
            o.die_with_parent = die_with_parent;
            // The rename makes the pid file appear complete, so the polling loop never reads an
            // empty one. exec keeps the shell's pid, so the number written is that of the sleep.
            const std::string script = "echo $$ > '" + pid_file.string() + ".tmp' && mv '" + pid_file.string() +
                                       ".tmp' '" + pid_file.string() + "' && exec sleep 600";
            (void)run_collect({"sh", "-c", script}, o);
            ::_exit(0);
        }
        pid_t tool = -1;
        for (int i = 0; i < 6000 && tool < 0; ++i) {
            if (fs::exists(pid_file))
                tool = std::stoi(test::read_file(pid_file));
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_GT(tool, 0) << "the tool never started";
        ::kill(launcher, SIGKILL);
        int st = 0;
        // Reaping the launcher first means its orphan has already been handed over; waitpid on a
        // process that is not yet a child would return -1 and end the loop below.
        ASSERT_EQ(::waitpid(launcher, &st, 0), launcher);
        // The tool is this process's child now; a killed tool is reaped at once.
        pid_t got = 0;
        // Up to 3000 waits of 10 ms. The plain child must still be running at the end, so its
        // round takes the full 30 seconds.
        for (int i = 0; i < 3000 && got == 0; ++i) {
            got = ::waitpid(tool, &st, WNOHANG);
            if (got == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (die_with_parent) {
            ASSERT_EQ(got, tool) << "the tool outlived the launcher";
            EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGKILL);
        } else {
            EXPECT_EQ(got, 0) << "a plain child must keep running";
            ::kill(tool, SIGKILL);
            ::waitpid(tool, &st, 0);
        }
    }
#endif
}

// The same start errors, separate streams, exit code and working directory must hold when
// die_with_parent is set.
TEST(Process, DyingWithTheParentKeepsStartErrorsAndStreams) {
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

TEST(Process, ReadLinesHandsOnEveryLineOfBothStreams) {
    // CRLF and LF ends, an empty line, a last line without an end, and one line longer than the limit,
    // interleaved on both streams.
    const std::string script =
        "printf 'one\\r\\n\\ntwo' ; printf 'err one\\n' >&2; head -c 70000 /dev/zero | tr '\\0' x >&2; "
        "printf '\\nerr last' >&2";
    auto child = spawn_piped({"/bin/sh", "-c", script});
    ASSERT_TRUE(child) << child.error();
    std::vector<std::string> out, err;
    read_lines(*child, [&](int stream, std::string_view line) { (stream == 0 ? out : err).emplace_back(line); });
    auto st = child->wait();
    ASSERT_TRUE(st && st->success());
    EXPECT_EQ(out, (std::vector<std::string>{"one", "", "two"}));
    // "err one", the long line in two pieces, and "err last"; the newline before "err last" ends
    // the long line and adds no empty one.
    ASSERT_EQ(err.size(), 4u);
    EXPECT_EQ(err[0], "err one");
    // The long line in pieces of the limit, however the pipe split it, none of it dropped.
    EXPECT_EQ(err[1].size(), 64u * 1024);
    // 70000 - 65536 leaves 4464 bytes for the second piece.
    EXPECT_EQ(err[2].size(), 70000u - 64u * 1024);
    EXPECT_EQ((err[1] + err[2]).find_first_not_of('x'), std::string::npos);
    EXPECT_EQ(err[3], "err last");
}
