#pragma once
// The launch's console lines kept on disk: G/logs/launcher-YYYY-MM-DD_HH-MM-SS.log, the newest few kept.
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

// "launcher-2024-05-01_18-03-09.log" for a launch started at that local time.
std::string session_log_name(std::time_t started);
// The launcher's session logs in dir, oldest first; other files (the game's own logs) are not listed.
std::vector<std::filesystem::path> session_logs(const std::filesystem::path& dir);
// Every occurrence of every non-empty secret replaced by "***".
std::string mask_secrets(std::string line, const std::vector<std::string>& secrets);

// Writes each game:log line (secrets masked) to the launch's log file, then passes every event on.
// The file is made only once the game directory exists, so a launch refused before that leaves no
// trace; lines sent before then are kept and written first. Writing never fails a launch: a file that
// cannot be made or written is given up silently.
class SessionLogSink : public EventSink {
public:
    SessionLogSink(std::shared_ptr<EventSink> inner, std::filesystem::path game_dir, std::time_t started);
    ~SessionLogSink() override;

    void emit(std::string_view event, const std::string& payload_json) override;
    void keep_secret(std::string_view secret) override;
    void record(std::string_view line) override;

    std::optional<std::filesystem::path> file() const;

private:
    bool open_locked();
    void write_locked(const std::string& line);

    std::shared_ptr<EventSink> inner_;
    std::filesystem::path game_dir_;
    std::time_t started_;
    mutable std::mutex m_;
    std::vector<std::string> secrets_;
    std::vector<std::string> pending_;
    std::optional<std::filesystem::path> file_;
    int fd_ = -1;
    bool given_up_ = false;
};

}  // namespace tarnhold
