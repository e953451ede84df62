/*
 * Starts child programs and offers several ways to follow them: collect both streams whole, share
 * the launcher's own streams, read line by line, or leave the child detached. All go through
 * spawn, which resolves the program, prepares pipes, descriptors, signals and directory, then uses
 * posix_spawn, or fork and exec on Linux when the child must die with the launcher. A started pid
 * has to be waited for once: run_collect, run_inherit and the detached thread do so themselves,
 * while run_inherit_start and PipedChild leave it to the caller.
 */
#include "platform/process.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#ifdef __linux__
#include <sys/prctl.h>
#include <sys/syscall.h>
#endif
#include <unistd.h>

#include "platform/platform.hpp"
#include "platform/text.hpp"

extern char** environ;

namespace tarnhold {

bool ExitStatus::exited() const { return WIFEXITED(raw); }
// -1 stands for a child that did not exit by itself, so it cannot be mistaken for an exit code,
// which lies between 0 and 255.
int ExitStatus::code() const { return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1; }
int ExitStatus::signal() const { return WIFSIGNALED(raw) ? WTERMSIG(raw) : 0; }
bool ExitStatus::success() const { return WIFEXITED(raw) && WEXITSTATUS(raw) == 0; }

// An exit with code 2 gives "exit status: 2"; a child killed by signal 9 gives "signal: 9
// (SIGKILL)". The abbreviation is left out when the C library has none for that number, as with
// real-time signals.
std::string ExitStatus::describe() const {
    if (WIFEXITED(raw)) return "exit status: " + std::to_string(WEXITSTATUS(raw));
    if (WIFSIGNALED(raw)) {
        int sig = WTERMSIG(raw);
        const char* abbrev = sigabbrev_np(sig);
        std::string s = "signal: " + std::to_string(sig);
        if (abbrev) s += std::string(" (SIG") + abbrev + ")";
        if (WCOREDUMP(raw)) s += " (core dumped)";
        return s;
    }
    return "wait status: " + std::to_string(raw);
}

namespace {

// Sole owner of one descriptor, closed on destruction; -1 means it holds none. Moving empties the
// source, so a descriptor is closed once, and the early returns in spawn need no clean-up of their
// own.
struct Fd {
    int fd = -1;
    Fd() = default;
    explicit Fd(int f) : fd(f) {}
    Fd(Fd&& o) noexcept : fd(o.fd) { o.fd = -1; }
    Fd& operator=(Fd&& o) noexcept {
        if (this != &o) {
            reset();
            fd = o.fd;
            o.fd = -1;
        }
        return *this;
    }
    ~Fd() { reset(); }
    void reset() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    // Hands the descriptor to the caller, who must close it from then on.
    int release() {
        int f = fd;
        fd = -1;
        return f;
    }
};

// Finds a bare program name on the search path the way execvp would, reporting the errno it would.
std::expected<std::string, int> resolve_program(const std::string& name, const ProcessOptions& opts) {
    if (name.empty()) return std::unexpected(ENOENT);
    // A name with a slash is a path and skips the search; whether it can be run shows only at
    // exec.
    if (name.find('/') != std::string::npos) return name;
    std::string path;
    if (opts.search_path) {
        path = *opts.search_path;
    } else if (const char* p = std::getenv("PATH")) {
        path = p;
    } else {
        path = kDefaultSearchPath;
    }
    // Stays ENOENT unless a regular file of that name was found without execute permission. That
    // turns it into EACCES, but the search goes on, since a later directory may hold a usable one.
    int err = ENOENT;
    size_t start = 0;
    // The comparison includes path.size() so that an empty last entry counts too: "/usr/bin:" has
    // 9 characters, the second round starts at 9, yields an empty entry and looks in ".".
    while (start <= path.size()) {
        size_t end = path.find(':', start);
        if (end == std::string::npos) end = path.size();
        std::string dir = path.substr(start, end - start);
        if (dir.empty()) dir = ".";
        std::string cand = dir + "/" + name;
        struct stat st {};
        if (::stat(cand.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            if (::access(cand.c_str(), X_OK) == 0) return cand;
            err = EACCES;
        }
        start = end + 1;
    }
    return std::unexpected(err);
}

struct StreamSetup {
    bool pipe_out = false;
    bool pipe_err = false;
};

// A running child and the reading ends of its pipes; an end that was not asked for holds -1.
struct Spawned {
    pid_t pid;
    Fd out;
    Fd err;
};

// Both ends close on exec. macOS has no pipe2: the flag is set right after (children spawned meanwhile by
// another thread get POSIX_SPAWN_CLOEXEC_DEFAULT there, so they never keep the pair either).
int cloexec_pipe(int fds[2]) {
#ifdef __APPLE__
    if (::pipe(fds) != 0) return -1;
    ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    ::fcntl(fds[1], F_SETFD, FD_CLOEXEC);
    return 0;
#else
    return ::pipe2(fds, O_CLOEXEC);
#endif
}

#ifdef __linux__
// fork/exec for children that must die with the launcher: posix_spawn cannot set PR_SET_PDEATHSIG.
// Only async-signal-safe calls happen between fork and exec.
std::expected<pid_t, std::string> fork_exec(const std::string& prog, char* const* argv, char* const* envp, int out_w,
                                            int err_w, const char* cwd, bool own_group, bool low_priority) {
    // Carries the child's errno back. Its writing end closes on exec, so the parent reads
    // end-of-file when exec succeeded and one whole int when a step before it, or exec itself,
    // failed.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return std::unexpected(os_error_text(errno));
    // Worked out before the fork for the fallback loop below, which walks every possible
    // descriptor. An unlimited or very large limit is cut to 65536 to keep that loop short; a
    // limit of 1024 makes it cover 3 to 1023.
    struct rlimit lim {};
    const int max_fd = ::getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY && lim.rlim_cur < 65536
                           ? static_cast<int>(lim.rlim_cur)
                           : 65536;
    // Taken before the fork, so the child can tell whether it has been handed to another parent
    // since.
    const pid_t parent = ::getpid();
    sigset_t all, old;
    sigfillset(&all);
    // No handler of the launcher may run in the child before exec.
    ::pthread_sigmask(SIG_SETMASK, &all, &old);
    const pid_t pid = ::fork();
    if (pid == 0) {
        auto fail = [&](int e) {
            (void)!::write(report[1], &e, sizeof e);
            ::_exit(127);
        };
        if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) fail(errno);
        // The launcher may have died before the line above took effect.
        if (::getppid() != parent) ::_exit(127);
        // Makes the child the leader of a new process group, so a signal sent to the launcher's
        // group does not reach it.
        if (own_group) ::setpgid(0, 0);
        if (low_priority) {
            // Best effort: a child that keeps its priority still does its work.
            (void)::setpriority(PRIO_PROCESS, 0, 19);
            // Spelled out here because glibc offers neither a wrapper nor constants for
            // ioprio_set.
            constexpr int kIoprioWhoProcess = 1, kIoprioClassIdle = 3, kIoprioClassShift = 13;
            (void)::syscall(SYS_ioprio_set, kIoprioWhoProcess, 0, kIoprioClassIdle << kIoprioClassShift);
        }
        // A negative descriptor means the stream is inherited. The copies made by dup2 do not
        // carry the close-on-exec flag, so they survive exec while the pipe's own descriptors go.
        if (out_w >= 0 && ::dup2(out_w, STDOUT_FILENO) < 0) fail(errno);
        if (err_w >= 0 && ::dup2(err_w, STDERR_FILENO) < 0) fail(errno);
        if (cwd && ::chdir(cwd) != 0) fail(errno);
        // Nothing of the launcher's beyond the three standard streams reaches the tool.
        if (::syscall(SYS_close_range, 3u, ~0u, 4u /* CLOSE_RANGE_CLOEXEC */) != 0)
            for (int fd = 3; fd < max_fd; ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        // An ignored signal stays ignored across exec, so SIGPIPE is set back explicitly. The mask
        // is cleared only after that, as a blocked mask would be inherited as well.
        struct sigaction dfl {};
        dfl.sa_handler = SIG_DFL;
        ::sigaction(SIGPIPE, &dfl, nullptr);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::execve(prog.c_str(), argv, envp);
        // execve returns only on failure.
        fail(errno);
    }
    // Saved before the calls below can change errno. The parent then closes its own copy of the
    // writing end; while that stayed open, the read below would never see end-of-file.
    const int fork_errno = errno;
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    ::close(report[1]);
    if (pid < 0) {
        ::close(report[0]);
        return std::unexpected(os_error_text(fork_errno));
    }
    int child_errno = 0;
    ssize_t got;
    do {
        got = ::read(report[0], &child_errno, sizeof child_errno);
    } while (got < 0 && errno == EINTR);
    ::close(report[0]);
    if (got == static_cast<ssize_t>(sizeof child_errno)) {
        // The child has already given up with _exit, so it is reaped here; the caller gets no pid
        // to wait for.
        int status;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
        return std::unexpected(os_error_text(child_errno));
    }
    return pid;
}
#endif

// Starts argv[0] and returns without waiting for it to end. The writing ends are local owners and
// close in the launcher on return; otherwise a reader would never see end-of-file after the child
// is gone.
std::expected<Spawned, std::string> spawn(const std::vector<std::string>& argv, const ProcessOptions& opts,
                                          StreamSetup streams) {
    // A tool that dies with the launcher never holds anything of the launcher's.
    if (argv.empty() || (opts.die_with_parent && opts.pass_fd >= 0)) return std::unexpected(os_error_text(EINVAL));
    auto prog = resolve_program(argv[0], opts);
    if (!prog) return std::unexpected(os_error_text(prog.error()));

    // -1 stays in place for a stream without a pipe, and Fd treats it as empty.
    int out_pipe[2] = {-1, -1}, err_pipe[2] = {-1, -1};
    if (streams.pipe_out && cloexec_pipe(out_pipe) != 0) return std::unexpected(os_error_text(errno));
    Fd out_r(out_pipe[0]), out_w(out_pipe[1]);
    if (streams.pipe_err && cloexec_pipe(err_pipe) != 0) return std::unexpected(os_error_text(errno));
    Fd err_r(err_pipe[0]), err_w(err_pipe[1]);

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // File actions run in the order they are added. The copies must come before the action that
    // closes everything above the standard streams, or their sources would already be gone.
    if (streams.pipe_out) posix_spawn_file_actions_adddup2(&fa, out_w.fd, STDOUT_FILENO);
    if (streams.pipe_err) posix_spawn_file_actions_adddup2(&fa, err_w.fd, STDERR_FILENO);
    // The child finds the passed descriptor as number 3, whatever its number is in the launcher.
    // This is why the closing below starts at 4 when one is passed.
    if (opts.pass_fd >= 0) posix_spawn_file_actions_adddup2(&fa, opts.pass_fd, 3);
#ifdef __APPLE__
    // Nothing of the launcher's beyond the three standard streams (and a passed one) reaches the child:
    // POSIX_SPAWN_CLOEXEC_DEFAULT (below) closes every descriptor the actions do not name, the standard
    // streams too, so those not replaced by a pipe are named here.
    posix_spawn_file_actions_addinherit_np(&fa, STDIN_FILENO);
    if (!streams.pipe_out) posix_spawn_file_actions_addinherit_np(&fa, STDOUT_FILENO);
    if (!streams.pipe_err) posix_spawn_file_actions_addinherit_np(&fa, STDERR_FILENO);
    constexpr short kCloseTheRest = POSIX_SPAWN_CLOEXEC_DEFAULT;
#else
    // Nothing of the launcher's beyond the three standard streams (and a passed one) reaches the child.
    posix_spawn_file_actions_addclosefrom_np(&fa, opts.pass_fd >= 0 ? 4 : 3);
    // The closing is done by the file action above, so no attribute flag is needed.
    constexpr short kCloseTheRest = 0;
#endif
    std::string cwd;
    if (opts.cwd) {
        // Copied into a local that outlives both ways of starting, since they take a plain C
        // string.
        cwd = opts.cwd->native();
        posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
    }

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    // The child starts with no signal blocked, whatever the calling thread has blocked.
    posix_spawnattr_setsigmask(&attr, &none);
    // Signals the launcher ignores (SIGPIPE) must be back to default in the child.
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | kCloseTheRest);

    // The pointers borrow the strings of argv and opts.env, so neither may change until the child
    // is started. Both arrays must end in a null pointer.
    std::vector<char*> cargv;
    for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
    cargv.push_back(nullptr);
    std::vector<char*> cenv;
    char** envp = environ;
    // A given environment replaces the launcher's entirely; nothing is merged.
    if (opts.env) {
        for (const auto& e : *opts.env) cenv.push_back(const_cast<char*>(e.c_str()));
        cenv.push_back(nullptr);
        envp = cenv.data();
    }

#ifdef __linux__
    // The prepared actions and attributes serve posix_spawn alone; fork_exec repeats the needed
    // steps by hand. It takes -1 for a stream to inherit and null for an unchanged directory.
    if (opts.die_with_parent) {
        posix_spawn_file_actions_destroy(&fa);
        posix_spawnattr_destroy(&attr);
        auto pid =
            fork_exec(*prog, cargv.data(), envp, streams.pipe_out ? out_w.fd : -1, streams.pipe_err ? err_w.fd : -1,
                      opts.cwd ? cwd.c_str() : nullptr, opts.own_process_group, opts.low_priority);
        if (!pid) return std::unexpected(pid.error());
        return Spawned{*pid, std::move(out_r), std::move(err_r)};
    }
#endif
    if (opts.own_process_group) {
        posix_spawnattr_setpgroup(&attr, 0);
        // Setting flags replaces the earlier set, so all of them are named again together with the
        // group flag.
        posix_spawnattr_setflags(
            &attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP | kCloseTheRest);
    }

    pid_t pid = -1;
    int rc = posix_spawn(&pid, prog->c_str(), &fa, &attr, cargv.data(), envp);
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    // posix_spawn returns the error number itself and does not report through errno.
    if (rc != 0) return std::unexpected(os_error_text(rc));
    return Spawned{pid, std::move(out_r), std::move(err_r)};
}

// Blocks until the child ends. After success the pid is free for reuse by the system, so it must
// not be waited for or signalled again.
std::expected<ExitStatus, std::string> reap(pid_t pid) {
    int status = 0;
    for (;;) {
        pid_t r = ::waitpid(pid, &status, 0);
        if (r == pid) return ExitStatus{status};
        if (r < 0 && errno == EINTR) continue;
        return std::unexpected(os_error_text(errno));
    }
}

}  // namespace

std::expected<pid_t, std::string> run_inherit_start(const std::vector<std::string>& argv, const ProcessOptions& opts);

// Gathers both streams in memory and returns once the child is reaped. A cancel seen before the
// start gives the error "stopped"; a later one kills the child and still returns the output so
// far, with the signal in the status.
std::expected<CollectedOutput, std::string> run_collect(const std::vector<std::string>& argv,
                                                        const ProcessOptions& opts) {
    if (opts.cancel && opts.cancel->load()) return std::unexpected(std::string("stopped"));
    auto sp = spawn(argv, opts, {true, true});
    if (!sp) return std::unexpected(sp.error());
    CollectedOutput result;
    // Both pipes are watched together: reading one to its end first could leave the child stuck on
    // a full second pipe.
    pollfd fds[2] = {{sp->out.fd, POLLIN, 0}, {sp->err.fd, POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    char buf[65536];
    int open_count = 2;
    bool killed = false;
    while (open_count > 0) {
        // With a cancel flag the wait wakes every 50 ms, so a silent child can be stopped too;
        // without one it sleeps until something arrives.
        int n = ::poll(fds, 2, opts.cancel ? 50 : -1);
        if (opts.cancel && !killed && opts.cancel->load()) {
            ::kill(sp->pid, SIGKILL);
            // Reading goes on after the kill until both pipes end, so output already written is
            // kept.
            killed = true;
        }
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
            if (got > 0) {
                sinks[i]->append(buf, static_cast<size_t>(got));
                // The limit holds for each stream separately, and 0 means none. The last read is
                // kept whole, so with a limit of 1000 a first read of 4096 bytes leaves 4096 in
                // the result.
                if (opts.max_output && sinks[i]->size() > opts.max_output) {
                    // Enough: the rest is not read, and the child is not left writing into nothing.
                    result.capped = true;
                    ::kill(sp->pid, SIGKILL);
                    open_count = 0;
                    break;
                }
            } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
                // poll skips negative descriptors. Only the entry here is cleared; the descriptor
                // itself still belongs to sp and is closed after the loop.
                fds[i].fd = -1;
                --open_count;
            }
        }
    }
    // Closed before the wait, because the loop can end with a pipe still open and a child writing
    // to a full one would never exit.
    sp->out.reset();
    sp->err.reset();
    auto st = reap(sp->pid);
    if (!st) return std::unexpected(st.error());
    result.status = *st;
    return result;
}

// Returns as soon as the child runs on the launcher's own streams. The caller takes over the pid
// and must reap it.
std::expected<pid_t, std::string> run_inherit_start(const std::vector<std::string>& argv, const ProcessOptions& opts) {
    auto sp = spawn(argv, opts, {false, false});
    if (!sp) return std::unexpected(sp.error());
    return sp->pid;
}

std::expected<ExitStatus, std::string> run_inherit(const std::vector<std::string>& argv, const ProcessOptions& opts) {
    auto pid = run_inherit_start(argv, opts);
    if (!pid) return std::unexpected(pid.error());
    return reap(*pid);
}

std::expected<PipedChild, std::string> spawn_piped(const std::vector<std::string>& argv, const ProcessOptions& opts) {
    auto sp = spawn(argv, opts, {true, true});
    if (!sp) return std::unexpected(sp.error());
    // Released from their owners here, or they would be closed when sp goes out of scope.
    return PipedChild(sp->pid, sp->out.release(), sp->err.release());
}

PipedChild::PipedChild(PipedChild&& o) noexcept : pid_(o.pid_), out_(o.out_), err_(o.err_) {
    o.pid_ = -1;
    o.out_ = o.err_ = -1;
}

PipedChild& PipedChild::operator=(PipedChild&& o) noexcept {
    if (this != &o) {
        this->~PipedChild();
        pid_ = o.pid_;
        out_ = o.out_;
        err_ = o.err_;
        o.pid_ = -1;
        o.out_ = o.err_ = -1;
    }
    return *this;
}

PipedChild::~PipedChild() {
    if (out_ >= 0) ::close(out_);
    if (err_ >= 0) ::close(err_);
    out_ = err_ = -1;
    // An unwaited child is reaped by whoever waits later; nothing here blocks.
}

// Passes ownership to the caller: wait and the destructor no longer close it, and a second call
// returns -1.
int PipedChild::take_stdout() {
    int f = out_;
    out_ = -1;
    return f;
}
int PipedChild::take_stderr() {
    int f = err_;
    err_ = -1;
    return f;
}

// Calls on_line on the calling thread, with stream 0 for stdout and 1 for stderr, until both have
// ended. A line is valid only during the call, as its buffer is trimmed afterwards. The child is
// not reaped; that is left to wait.
void read_lines(PipedChild& child, const std::function<void(int stream, std::string_view line)>& on_line) {
    constexpr size_t kLongestLine = 64 * 1024;
    pollfd fds[2] = {{child.take_stdout(), POLLIN, 0}, {child.take_stderr(), POLLIN, 0}};
    std::string pending[2];
    // A line longer than the limit goes on in pieces of the limit, wherever the reads happened to split it,
    // so one endless line cannot grow without bound.
    auto hand_on = [&](int s, bool at_end) {
        std::string& p = pending[s];
        size_t start = 0;
        for (;;) {
            const size_t nl = p.find('\n', start);
            const size_t end = nl == std::string::npos ? p.size() : nl;
            // 150000 bytes without a newline arrive as pieces of 65536, 65536 and, at the end of
            // the stream, 18928. A line of exactly 65536 bytes is passed on whole.
            if (end - start > kLongestLine) {
                on_line(s, std::string_view(p.data() + start, kLongestLine));
                start += kLongestLine;
                continue;
            }
            // The unfinished rest stays pending until a later read completes it or the stream
            // ends.
            if (nl == std::string::npos) break;
            std::string_view line(p.data() + start, nl - start);
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            on_line(s, line);
            start = nl + 1;
        }
        // Output that ends without a newline still counts as a last line.
        if (at_end && start < p.size()) {
            on_line(s, std::string_view(p.data() + start, p.size() - start));
            start = p.size();
        }
        // Removed in one go after the loop, so the rest is moved once and not after each line.
        p.erase(0, start);
    };
    char buf[8192];
    while (fds[0].fd >= 0 || fds[1].fd >= 0) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int s = 0; s < 2; ++s) {
            // A hang-up can come while data is still in the pipe, so it leads to a read as well;
            // only a read of 0 bytes or an error ends the stream.
            if (fds[s].fd < 0 || !(fds[s].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            const ssize_t got = ::read(fds[s].fd, buf, sizeof buf);
            if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (got <= 0) {
                hand_on(s, true);
                ::close(fds[s].fd);
                fds[s].fd = -1;
                continue;
            }
            pending[s].append(buf, static_cast<size_t>(got));
            hand_on(s, false);
        }
    }
    // Only a failed poll leaves something open here. The descriptors were taken from the child
    // object, so nobody else would close them.
    for (auto& f : fds)
        if (f.fd >= 0) ::close(f.fd);
}

// Works once; a second call reports ECHILD. Pipes still held are closed only after the child has
// ended, so output that may fill a pipe has to be read first, for example with read_lines.
std::expected<ExitStatus, std::string> PipedChild::wait() {
    if (pid_ < 0) return std::unexpected(os_error_text(ECHILD));
    auto st = reap(pid_);
    pid_ = -1;
    if (out_ >= 0) {
        ::close(out_);
        out_ = -1;
    }
    if (err_ >= 0) {
        ::close(err_);
        err_ = -1;
    }
    return st;
}

}  // namespace tarnhold

#include <thread>

namespace tarnhold {
// Success means only that the program was started; its exit status is dropped. The background
// thread exists to reap it, so that no zombie remains, and holds its own copy of the pid because
// it outlives this call.
std::expected<void, std::string> spawn_detached(const std::vector<std::string>& argv, const ProcessOptions& opts) {
    auto st = run_inherit_start(argv, opts);
    if (!st) return std::unexpected(st.error());
    pid_t pid = *st;
    std::thread([pid] {
        int status;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    }).detach();
    return {};
}
}  // namespace tarnhold
