/*
 * Buffers named events under one mutex and turns batches of them into JSON text. Each push first
 * updates a running snapshot of the latest status, progress and console lines, then puts the event
 * in the live queue or, during a hold, in a second one. Ending a hold moves the second queue
 * behind the live one; for a new page, the snapshot from the hold's start goes in between. A true
 * result asks the caller to start a drain, which has to call take_batch until a batch comes back
 * empty.
 */
#include "shell/event_queue.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

namespace tarnhold::shell {

bool EventQueue::schedule_locked() {
    // The flag stays set until take_batch comes back empty, so pushes during a drain ask for no
    // second one.
    if (scheduled_ || events_.empty()) return false;
    scheduled_ = true;
    return true;
}

void EventQueue::keep_locked(std::string_view name, const std::string& payload_json) {
    if (name == kHeldLineEvent) {
        // In a flood this runs per line: the oldest kept text's buffer is reused.
        if (state_.lines.size() < kHeldLines) {
            state_.lines.push_back(payload_json);
        } else {
            std::string reuse = std::move(state_.lines.front());
            state_.lines.pop_front();
            reuse.assign(payload_json);
            state_.lines.push_back(std::move(reuse));
        }
    } else if (name == kStatusEvent) {
        state_.status = payload_json;
    } else if (name == kProgressEvent) {
        state_.progress = payload_json;
    }
}

bool EventQueue::push(std::string_view name, std::string payload_json) {
    std::lock_guard lk(m_);
    // Must run before the payload is moved away below; it runs during a hold too, so state_ also
    // covers held events.
    keep_locked(name, payload_json);
    if (!holding_) {
        events_.push_back({std::string(name), std::move(payload_json)});
        return schedule_locked();
    }
    held_.push_back({std::string(name), std::move(payload_json)});
    // Only lines are counted: the 102nd held line pushes out the first.
    if (name == kHeldLineEvent && ++held_lines_ > kHeldLines) {
        // The oldest held line goes; other events are rare, so it is near the front.
        auto oldest =
            std::find_if(held_.begin(), held_.end(), [](const QueuedEvent& e) { return e.name == kHeldLineEvent; });
        held_.erase(oldest);
        --held_lines_;
    }
    return false;
}

void EventQueue::hold() {
    std::lock_guard lk(m_);
    // A repeated hold() keeps the first snapshot: a later one would include events already in
    // held_, and hand_over would send them twice.
    if (!holding_) at_hold_ = state_;
    holding_ = true;
}

void EventQueue::end_hold_locked() {
    holding_ = false;
    at_hold_ = {};
    for (auto& e : held_) events_.push_back(std::move(e));
    held_.clear();
    held_lines_ = 0;
}

bool EventQueue::hand_over(std::optional<QueuedEvent> then) {
    std::lock_guard lk(m_);
    PageState& s = at_hold_;
    if (s.status) events_.push_back({std::string(kStatusEvent), std::move(*s.status)});
    if (s.progress) events_.push_back({std::string(kProgressEvent), std::move(*s.progress)});
    // With 30 held lines there is room for 71, so of 101 snapshot lines the oldest 30 are skipped.
    const std::size_t room = held_lines_ >= kHeldLines ? 0 : kHeldLines - held_lines_;
    const std::size_t skip = s.lines.size() > room ? s.lines.size() - room : 0;
    for (std::size_t i = skip; i < s.lines.size(); ++i)
        events_.push_back({std::string(kHeldLineEvent), std::move(s.lines[i])});
    end_hold_locked();
    if (then) events_.push_back(std::move(*then));
    return schedule_locked();
}

void EventQueue::clear_lines() {
    std::lock_guard lk(m_);
    state_.lines.clear();
}

bool EventQueue::release(std::string_view then_name, std::string then_payload_json) {
    std::lock_guard lk(m_);
    end_hold_locked();
    events_.push_back({std::string(then_name), std::move(then_payload_json)});
    return schedule_locked();
}

bool EventQueue::holding() const {
    std::lock_guard lk(m_);
    return holding_;
}

std::vector<QueuedEvent> EventQueue::take_batch(const BatchLimits& limits) {
    std::lock_guard lk(m_);
    std::vector<QueuedEvent> batch;
    std::size_t bytes = 0;
    while (!events_.empty() && batch.size() < limits.max_events) {
        std::size_t next = events_.front().name.size() + events_.front().payload_json.size() + 8;
        if (!batch.empty() && bytes + next > limits.max_bytes) break;
        bytes += next;
        batch.push_back(std::move(events_.front()));
        events_.pop_front();
    }
    // Taking the last event leaves the flag set; the next, empty call clears it.
    if (batch.empty()) scheduled_ = false;
    return batch;
}

std::size_t EventQueue::size() const {
    std::lock_guard lk(m_);
    return events_.size();
}

std::string batch_json(const std::vector<QueuedEvent>& batch) {
    std::string out = "[";
    for (const auto& e : batch) {
        if (out.size() > 1) out += ',';
        out += '[';
        // The replace handler turns invalid UTF-8 in a name into U+FFFD, where the default one
        // would throw.
        out += nlohmann::json(e.name).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        out += ',';
        // Payloads arrive as JSON text from the application handle; an empty one would break the array.
        out += e.payload_json.empty() ? "null" : e.payload_json;
        out += ']';
    }
    return out + "]";
}

}  // namespace tarnhold::shell
