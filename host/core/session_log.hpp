#pragma once
// The launch's console lines kept on disk: G/logs/launcher-YYYY-MM-DD_HH-MM-SS.log, the newest few kept.
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/events.hpp"

namespace tarnhold {

inline constexpr std::size_t kKeptSessionLogs = 5;
inline constexpr std::string_view kSessionLogMask = "***";

// How much of a launch's output its log keeps: the launch's start (`head` bytes: the host's own steps and
// the game's first lines, where a failed start shows), and its newest output (at least `tail` bytes; it
// grows to twice that before it is cut back), with one line between them saying what was left out. A line
// longer than `line` bytes is cut, saying so.
struct SessionLogLimits {
    std::size_t head = std::size_t{1} << 20;
    std::size_t tail = std::size_t{2} << 20;
    std::size_t line = std::size_t{64} << 10;
};
// The most a log's note of what was left out, and a cut line's own note, take.
inline constexpr std::size_t kSessionLogNoteBytes = 128;
// The largest a launch log can grow: the start, the note, the newest output before it is cut back, and the
// line that made it go over. With the default limits 5.07 MiB, so the five kept logs stay under 26 MiB.
constexpr std::size_t session_log_max_bytes(const SessionLogLimits& l = {}) {
    return l.head + kSessionLogNoteBytes + 2 * l.tail + l.line + kSessionLogNoteBytes;
}

// "launcher-2024-05-01_18-03-09.log" for a launch started at that local time.
std::string session_log_name(std::time_t started);
// The launcher's session logs in dir, oldest first; other files (the game's own logs) are not listed.
std::vector<std::filesystem::path> session_logs(const std::filesystem::path& dir);
// Every occurrence of every non-empty secret replaced by "***".
std::string mask_secrets(std::string line, const std::vector<std::string>& secrets);

// Writes each game:log line (secrets masked) to the launch's log file, then passes every event on.
// The file is made only once the game directory exists, so a launch refused before that leaves no
// trace; lines sent before then are kept and written first. Writing never fails a launch: a file that
// cannot be made or written is given up silently. The file stays within `limits` (see above).
class SessionLogSink : public EventSink {
public:
    SessionLogSink(std::shared_ptr<EventSink> inner, std::filesystem::path game_dir, std::time_t started,
                   SessionLogLimits limits = {});
    ~SessionLogSink() override;

    void emit(std::string_view event, const std::string& payload_json) override;
    void keep_secret(std::string_view secret) override;
    void record(std::string_view line) override;

    std::optional<std::filesystem::path> file() const;

private:
    bool open_locked();
    void write_locked(const std::string& line);
    bool write_all_locked(const std::string& text);
    void cut_back_locked();
    void give_up_locked();

    std::shared_ptr<EventSink> inner_;
    std::filesystem::path game_dir_;
    std::time_t started_;
    mutable std::mutex m_;
    std::vector<std::string> secrets_;
    std::vector<std::string> pending_;
    std::optional<std::filesystem::path> file_;
    int fd_ = -1;
    bool given_up_ = false;
    SessionLogLimits limits_;
    std::size_t head_bytes_ = 0;  // the launch's start, written as it came
    bool head_full_ = false;
    std::size_t note_bytes_ = 0;    // the note after the start, once something was left out
    std::size_t newest_bytes_ = 0;  // what follows the note
    std::uintmax_t left_out_lines_ = 0;
    std::uintmax_t left_out_bytes_ = 0;
};

}  // namespace tarnhold
