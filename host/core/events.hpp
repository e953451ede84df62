#pragma once
// The application handle through which host code reports to the front end.
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tarnhold {

inline constexpr std::string_view kEventProgress = "game:progress";
inline constexpr std::string_view kEventLog = "game:log";
inline constexpr std::string_view kEventStatus = "game:status";
// A game that ended badly, with its cause: {exitCode, cause, details, mods, report}.
inline constexpr std::string_view kEventCrashed = "game:crashed";

// Receives every event of the application. May be called from any thread; may throw (the caller drops it).
class EventSink {
public:
    virtual ~EventSink() = default;
    virtual void emit(std::string_view event, const std::string& payload_json) = 0;
    // A text that must never reach a record kept on disk (the access token, the launch ticket). The page
    // still gets every line unchanged; only sinks that keep a record act on it.
    virtual void keep_secret(std::string_view) {}
    // A line for the launch's record on disk only (a tool's own output, the launch's final error); the
    // page never gets it. Sinks that keep no record drop it.
    virtual void record(std::string_view) {}
};

class RunningGames;

struct ProgressPayload {
    std::string step;
    std::uint32_t progress = 0;
    std::optional<std::string> current_file;

    // Keys step, progress, then currentFile only when present.
    nlohmann::ordered_json to_json() const;
};

// Cheap to copy; every copy reports to the same sink. Threads that outlive a command (the game
// watchers) register themselves so a headless caller can wait until they have drained.
class AppHandle {
public:
    AppHandle();  // drops every event
    explicit AppHandle(std::shared_ptr<EventSink> sink);

    // Never fails its caller.
    void emit(std::string_view event, const nlohmann::ordered_json& payload) const noexcept;
    void keep_secret(std::string_view secret) const noexcept;
    void record(std::string_view line) const noexcept;

    // The same application reporting through another sink (one that wraps this one): background work
    // and the running games stay shared.
    AppHandle with_sink(std::shared_ptr<EventSink> sink) const;
    const std::shared_ptr<EventSink>& sink() const { return sink_; }
    // The game processes started through any copy of this handle.
    RunningGames& games() const { return *games_; }

    class BackgroundWork {
    public:
        BackgroundWork() = default;
        explicit BackgroundWork(std::shared_ptr<struct BackgroundState> st);
        BackgroundWork(BackgroundWork&&) noexcept = default;
        BackgroundWork& operator=(BackgroundWork&&) noexcept = default;
        ~BackgroundWork();

    private:
        std::shared_ptr<struct BackgroundState> st_;
    };
    BackgroundWork track_background() const;
    void wait_background_idle() const;

private:
    std::shared_ptr<EventSink> sink_;
    std::shared_ptr<struct BackgroundState> bg_;
    std::shared_ptr<RunningGames> games_;
};

struct BackgroundState {
    std::mutex m;
    std::condition_variable cv;
    int active = 0;
};

void emit_progress(const AppHandle& app, std::string_view step, std::uint32_t progress,
                   std::optional<std::string_view> current_file = std::nullopt) noexcept;
void emit_log(const AppHandle& app, std::string_view line) noexcept;
void emit_status(const AppHandle& app, std::string_view status) noexcept;

}  // namespace tarnhold
