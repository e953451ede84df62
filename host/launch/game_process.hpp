#pragma once
// The running game: started with pipes on its output, watched by three detached threads.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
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

// Forward every line of the pipe as game:log until end of stream, then close it. Lines split at line
// feeds (a carriage return before one is dropped); lines that are not UTF-8 are skipped.
void stdout_pump(const AppHandle& app, int fd);
void stderr_pump(const AppHandle& app, int fd);  // lines prefixed "[ERR] "

// Waits for the game, then logs "> Процесс игры завершился: " + the outcome and sends "IDLE". A game
// registered with the handle's running games (registry_id != 0) leaves it before it is reaped.
void exit_watcher(const AppHandle& app, PipedChild child, std::uint64_t registry_id = 0);

inline constexpr std::chrono::milliseconds kStopGrace{10000};

// Asks every running game started through this application to end (SIGTERM) and kills those still
// there after the grace period (SIGKILL). Returns how many were signalled at once; the watchers
// report each end as usual.
std::size_t stop_game_processes(const AppHandle& app, std::chrono::milliseconds grace = kStopGrace);

// "exit status: 0 (wait status 0)"
std::string describe_wait_outcome(const std::expected<ExitStatus, std::string>& outcome);

}  // namespace tarnhold
