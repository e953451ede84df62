#pragma once
// Child processes started from an argument vector; no shell is ever involved.
#include <atomic>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace tarnhold {

struct ProcessOptions {
    std::optional<std::filesystem::path> cwd;
    // Search path for a program given by bare name; the process's PATH when unset.
    std::optional<std::string> search_path;
    // Complete environment of the child ("KEY=VALUE"); the launcher's own when unset.
    std::optional<std::vector<std::string>> env;
    // Linux: the child is killed when the launcher dies (set in the child before exec), so a tool
    // never outlives a crashed or killed launcher. Never for the game, which must outlive it.
    bool die_with_parent = false;
    // The child leads a process group of its own: a signal to the launcher's group does not reach it.
    bool own_process_group = false;
    // Collect mode: once standard output or standard error grows past this many bytes, the child is
    // killed and the result is marked capped. 0: no limit.
    size_t max_output = 0;
    // A descriptor of the launcher's that the child keeps, as its descriptor 3 (every other one is
    // closed). -1: none. Not with die_with_parent.
    int pass_fd = -1;
    // Linux: the child runs at the lowest CPU priority (nice 19) and in the idle I/O class, set in the
    // child before exec (with die_with_parent), so work nobody waits for yields to everything else.
    bool low_priority = false;
    // Collect mode: once this turns true the child is killed (checked every 50 ms), and a child that
    // would start after it is not started ("stopped").
    const std::atomic<bool>* cancel = nullptr;
};

struct ExitStatus {
    int raw = 0;  // the wait status as returned by waitpid
    bool success() const;
    bool exited() const;
    int code() const;    // exit code when exited()
    int signal() const;  // terminating signal when !exited()
    // "exit status: 1", "signal: 9 (SIGKILL)"
    std::string describe() const;
};

struct CollectedOutput {
    ExitStatus status;
    std::string out;      // raw bytes
    std::string err;      // raw bytes
    bool capped = false;  // max_output was reached; the child was killed
};

// Both streams are read concurrently until end, then the child is reaped.
std::expected<CollectedOutput, std::string> run_collect(const std::vector<std::string>& argv,
                                                        const ProcessOptions& opts = {});
// The child writes to the launcher's own stdout/stderr.
std::expected<ExitStatus, std::string> run_inherit(const std::vector<std::string>& argv,
                                                   const ProcessOptions& opts = {});

// A long-running child whose stdout and stderr are pipes; stdin is inherited.
class PipedChild {
public:
    PipedChild() = default;
    PipedChild(pid_t pid, int out_fd, int err_fd) : pid_(pid), out_(out_fd), err_(err_fd) {}
    PipedChild(PipedChild&& o) noexcept;
    PipedChild& operator=(PipedChild&& o) noexcept;
    PipedChild(const PipedChild&) = delete;
    PipedChild& operator=(const PipedChild&) = delete;
    ~PipedChild();

    pid_t pid() const { return pid_; }
    // Hand over the read ends; the caller then owns and closes them.
    int take_stdout();
    int take_stderr();
    // Waits for the child to end; the error is the OS's description.
    std::expected<ExitStatus, std::string> wait();

private:
    pid_t pid_ = -1;
    int out_ = -1;
    int err_ = -1;
};

std::expected<PipedChild, std::string> spawn_piped(const std::vector<std::string>& argv,
                                                   const ProcessOptions& opts = {});

// Reads the child's standard output (stream 0) and standard error (stream 1) as they come until both end,
// handing each line to `on_line` without its line end: a last line without one too, and a line longer than
// 64 KiB in pieces of that size. Takes and closes both read ends; the caller still waits for the child.
void read_lines(PipedChild& child, const std::function<void(int stream, std::string_view line)>& on_line);

}  // namespace tarnhold

namespace tarnhold {
// Starts a child with inherited streams and does not wait for it; a background thread reaps it.
std::expected<void, std::string> spawn_detached(const std::vector<std::string>& argv, const ProcessOptions& opts = {});
}  // namespace tarnhold
