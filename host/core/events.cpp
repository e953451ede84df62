/*
 * Turns progress, log lines and statuses into JSON events and passes them to an optional
 * EventSink. The emit_ helpers build a payload, and AppHandle::emit serialises it and calls the
 * sink; without a sink nothing is sent, and what a sink throws is swallowed. Copies of a handle
 * share one background counter and one RunningGames, so work started through one copy can be
 * waited for through another.
 */
#include "core/events.hpp"

#include "core/running_games.hpp"

namespace tarnhold {

nlohmann::ordered_json ProgressPayload::to_json() const {
    nlohmann::ordered_json j;
    j["step"] = step;
    j["progress"] = progress;
    if (current_file) j["currentFile"] = *current_file;
    return j;
}

AppHandle::AppHandle() : bg_(std::make_shared<BackgroundState>()), games_(std::make_shared<RunningGames>()) {}
AppHandle::AppHandle(std::shared_ptr<EventSink> sink)
    : sink_(std::move(sink)), bg_(std::make_shared<BackgroundState>()), games_(std::make_shared<RunningGames>()) {}

AppHandle AppHandle::with_sink(std::shared_ptr<EventSink> sink) const {
    // The copy takes over the shared pointers bg_ and games_; only the sink differs, and this
    // handle keeps its own.
    AppHandle copy = *this;
    copy.sink_ = std::move(sink);
    return copy;
}

void AppHandle::keep_secret(std::string_view secret) const noexcept {
    if (!sink_) return;
    try {
        sink_->keep_secret(secret);
    } catch (...) {}
}

void AppHandle::record(std::string_view line) const noexcept {
    if (!sink_) return;
    try {
        sink_->record(line);
    } catch (...) {}
}

void AppHandle::emit(std::string_view event, const nlohmann::ordered_json& payload) const noexcept {
    if (!sink_) return;
    try {
        // Replace rather than throw on invalid UTF-8: a lost event must never break a stage.
        sink_->emit(event, payload.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
    } catch (...) {}
}

AppHandle::BackgroundWork::BackgroundWork(std::shared_ptr<BackgroundState> st) : st_(std::move(st)) {
    std::lock_guard lk(st_->m);
    ++st_->active;
}

AppHandle::BackgroundWork::~BackgroundWork() {
    // A default-constructed or moved-from object holds no state and was not counted, so it must
    // not decrement.
    if (!st_) return;
    {
        std::lock_guard lk(st_->m);
        --st_->active;
    }
    st_->cv.notify_all();
}

AppHandle::BackgroundWork AppHandle::track_background() const { return BackgroundWork(bg_); }

void AppHandle::wait_background_idle() const {
    std::unique_lock lk(bg_->m);
    // The predicate is checked under the mutex before sleeping, so an idle application returns at
    // once.
    bg_->cv.wait(lk, [&] { return bg_->active == 0; });
}

void emit_progress(const AppHandle& app, std::string_view step, std::uint32_t progress,
                   std::optional<std::string_view> current_file) noexcept {
    // Building the payload allocates and can throw before AppHandle::emit's own try is reached;
    // escaping this noexcept function would end the process.
    try {
        ProgressPayload p{std::string(step), progress,
                          current_file ? std::optional<std::string>(std::string(*current_file)) : std::nullopt};
        app.emit(kEventProgress, p.to_json());
    } catch (...) {}
}

void emit_log(const AppHandle& app, std::string_view line) noexcept {
    try {
        app.emit(kEventLog, nlohmann::ordered_json(std::string(line)));
    } catch (...) {}
}

void emit_status(const AppHandle& app, std::string_view status) noexcept {
    try {
        app.emit(kEventStatus, nlohmann::ordered_json(std::string(status)));
    } catch (...) {}
}

}  // namespace tarnhold
