#pragma once
// Host events on their way to the page: any thread pushes, the UI thread drains them in batches.
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnhold::shell {

struct QueuedEvent {
    std::string name;
    std::string payload_json;
};

// Under software painting about one batch is shown per frame, so the size trades frames for lines/s. For 1 KB
// lines the bytes bind: 2 MiB drew 1.3-1.7x the frames of 4 MiB at 0.83-1.0x the lines/s. For 80-byte lines the
// count binds: 4000 drew 1.5x the frames of 8000 but at 0.7-0.86x the lines/s; 2000/1 MiB carried a flood less
// than half as fast.
struct BatchLimits {
    std::size_t max_events = 8000;
    std::size_t max_bytes = 2 << 20;  // a single larger event still goes, alone
};

// While the window rests the page shows nothing, and each event handed to it costs the web process memory it
// keeps: events wait in the host instead. The page keeps only its newest console lines, so only that many
// held lines are kept; every other event is kept.
inline constexpr std::string_view kHeldLineEvent = "game:log";
inline constexpr std::size_t kHeldLines = 101;
inline constexpr std::string_view kStatusEvent = "game:status";
inline constexpr std::string_view kProgressEvent = "game:progress";

// What a page made again needs to look as the old one did: the last game status and progress, and the
// newest console lines the old one would show (all lines since the page came, cut like the page cuts them,
// forgotten when the page's console is cleared).
struct PageState {
    std::optional<std::string> status;    // payload JSON
    std::optional<std::string> progress;  // payload JSON
    std::deque<std::string> lines;        // payload JSON, oldest first, at most kHeldLines
};

class EventQueue {
public:
    // True when the caller must schedule a drain on the UI thread: nobody is scheduled yet.
    bool push(std::string_view name, std::string payload_json);

    // From now on new events wait until release() (those already queued still go).
    void hold();
    // The held events go on, in order, ahead of `then` (pushed with them at once) and of any later event.
    // True when the caller must schedule a drain.
    bool release(std::string_view then_name, std::string then_payload_json);
    // For a new page: the state as it was when holding began (its lines cut so that, with the held lines,
    // no more than the page keeps go), then the held events, then `then` if any. True as release().
    bool hand_over(std::optional<QueuedEvent> then);
    bool holding() const;

    // The page cleared its console: its lines are not brought back.
    void clear_lines();

    // The oldest events within the limits, in emission order. An empty result also means the
    // queue has released its schedule, so the next push asks for a new drain.
    std::vector<QueuedEvent> take_batch(const BatchLimits& limits = {});

    std::size_t size() const;

private:
    bool schedule_locked();
    void keep_locked(std::string_view name, const std::string& payload_json);
    // The held events go on behind what is queued; holding ends.
    void end_hold_locked();

    mutable std::mutex m_;
    std::deque<QueuedEvent> events_;
    std::deque<QueuedEvent> held_;
    std::size_t held_lines_ = 0;
    PageState state_;    // after every event pushed so far
    PageState at_hold_;  // as it was when holding began
    bool holding_ = false;
    bool scheduled_ = false;
};

// The batch as one JSON array text: [["name",payload],...].
std::string batch_json(const std::vector<QueuedEvent>& batch);

}  // namespace tarnhold::shell
