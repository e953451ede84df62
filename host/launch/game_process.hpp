#pragma once
// The running game: started with pipes on its output, watched by three detached threads.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <mutex>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.hpp"
#include "core/events.hpp"
#include "platform/process.hpp"

namespace tarnhold {

inline constexpr size_t kPumpBufferSize = 8192;

// Emits progress 100, the start line (argument count only: the list holds the access token) and
// "RUNNING", starts the game in the game directory and its three watchers. Error:
// "Failed to spawn Java: " + the OS's text, also logged with "❌ " before it, followed by "IDLE".
// hold_fd (when not -1) is handed to the game, which keeps it open for its whole life.
std::expected<void, std::string> start_game_process(const HostContext& host, const AppHandle& app,
                                                    std::string_view java, const std::vector<std::string>& args,
                                                    const std::filesystem::path& game_dir, int hold_fd = -1);

// The game's last output lines, kept for reading a crash: the JVM says some causes only there.
class GameOutput {
public:
    static constexpr std::size_t kKeepLines = 200;
    static constexpr std::size_t kLineCap = 2000;

    explicit GameOutput(int streams = 2) : open_(streams) {}
    void add(std::string_view line);
    void stream_ended();
    // Waits until every stream has ended (a child the game left behind may hold one open) or the
    // timeout has passed; then the lines kept, one per line.
    std::string text_after_end(std::chrono::milliseconds timeout);

private:
    std::mutex m_;
    std::condition_variable cv_;
    std::deque<std::string> lines_;
    int open_;
};

// Forward every line of the pipe as game:log until end of stream, then close it. Lines split at line
// feeds (a carriage return before one is dropped); lines that are not UTF-8 are skipped.
void stdout_pump(const AppHandle& app, int fd, GameOutput* output = nullptr);
void stderr_pump(const AppHandle& app, int fd, GameOutput* output = nullptr);  // lines prefixed "[ERR] "

// How long a crashed game's watcher waits for its last output lines before reading the crash.
inline constexpr std::chrono::milliseconds kCrashOutputWait{3000};

// What the watcher needs to read a crash: when the game started, where, with how much memory, and its
// output. Without it a bad ending is reported like any other.
struct CrashWatch {
    std::filesystem::path game_dir;
    std::filesystem::file_time_type started;
    std::optional<std::uint32_t> heap_mb;
    std::shared_ptr<GameOutput> output;
};

// Waits for the game, then logs "> Процесс игры завершился: " + the outcome. A game that ended badly,
// and not because the player stopped it, is then read for its cause: "> Причина сбоя: …" and
// game:crashed. Then "IDLE". A game registered with the handle's running games (registry_id != 0)
// leaves it before it is reaped.
void exit_watcher(const AppHandle& app, PipedChild child, std::uint64_t registry_id = 0,
                  const CrashWatch* crash = nullptr);

inline constexpr std::chrono::milliseconds kStopGrace{10000};

// Asks every running game started through this application to end (SIGTERM) and kills those still
// there after the grace period (SIGKILL). Returns how many were signalled at once; the watchers
// report each end as usual.
std::size_t stop_game_processes(const AppHandle& app, std::chrono::milliseconds grace = kStopGrace);

// "exit status: 0 (wait status 0)"
std::string describe_wait_outcome(const std::expected<ExitStatus, std::string>& outcome);

}  // namespace tarnhold
