#pragma once
// Host events on their way to the page: any thread pushes, the UI thread drains them in batches.
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace tarnhold::shell {

struct QueuedEvent {
    std::string name;
    std::string payload_json;
};

// Under software painting about one batch is shown per frame: larger batches carry a flood several times
// faster at a few frames less (8000/4 MiB against 2000/1 MiB: 80-byte lines 2.3x, 1 KB lines 2.2x).
struct BatchLimits {
    std::size_t max_events = 8000;
    std::size_t max_bytes = 4 << 20;  // a single larger event still goes, alone
};

class EventQueue {
public:
    // True when the caller must schedule a drain on the UI thread: nobody is scheduled yet.
    bool push(std::string_view name, std::string payload_json);

    // The oldest events within the limits, in emission order. An empty result also means the
    // queue has released its schedule, so the next push asks for a new drain.
    std::vector<QueuedEvent> take_batch(const BatchLimits& limits = {});

    std::size_t size() const;

private:
    mutable std::mutex m_;
    std::deque<QueuedEvent> events_;
    bool scheduled_ = false;
};

// The batch as one JSON array text: [["name",payload],...].
std::string batch_json(const std::vector<QueuedEvent>& batch);

}  // namespace tarnhold::shell
