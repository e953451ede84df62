#pragma once
// An event sink that keeps every event, for checking what a stage told the player and in what order.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/events.hpp"

namespace tarnhold::test {

struct Event {
    std::string name;
    nlohmann::ordered_json payload;  // keeps the wire order of keys
};

class RecordingSink : public EventSink {
public:
    void emit(std::string_view event, const std::string& payload_json) override {
        {
            std::lock_guard lk(m_);
            events_.push_back({std::string(event), nlohmann::ordered_json::parse(payload_json)});
        }
        cv_.notify_all();
    }
    // Lines meant for the launch's record on disk only.
    void record(std::string_view line) override {
        std::lock_guard lk(m_);
        records_.emplace_back(line);
    }
    std::vector<std::string> records() const {
        std::lock_guard lk(m_);
        return records_;
    }
    std::vector<Event> events() const {
        std::lock_guard lk(m_);
        return events_;
    }
    std::vector<std::string> logs() const {
        std::vector<std::string> out;
        for (const auto& e : events())
            if (e.name == kEventLog) out.push_back(e.payload.get<std::string>());
        return out;
    }
    // Each event as one text: "log:<line>", "status:<word>", "progress:<n>:<step>[:<file>]".
    std::vector<std::string> trace() const {
        std::vector<std::string> out;
        for (const auto& e : events()) out.push_back(render(e));
        return out;
    }
    // As trace(), with progress as its JSON on the wire: "progress:{...}".
    std::vector<std::string> wire_trace() const {
        std::vector<std::string> out;
        for (const auto& e : events())
            out.push_back(e.name == kEventLog || e.name == kEventStatus ? render(e) : "progress:" + e.payload.dump());
        return out;
    }
    static std::string render(const Event& e) {
        if (e.name == kEventLog) return "log:" + e.payload.get<std::string>();
        if (e.name == kEventStatus) return "status:" + e.payload.get<std::string>();
        if (e.name != kEventProgress) return e.name + ":" + e.payload.dump();
        std::string s = "progress:" + std::to_string(e.payload.at("progress").get<int>()) + ":" +
                        e.payload.at("step").get<std::string>();
        if (e.payload.contains("currentFile")) s += ":" + e.payload.at("currentFile").get<std::string>();
        return s;
    }
    // Waits until an event satisfies pred; false after the timeout.
    bool wait_for(const std::function<bool(const Event&)>& pred,
                  std::chrono::seconds timeout = std::chrono::seconds(60)) {
        std::unique_lock lk(m_);
        return cv_.wait_for(lk, timeout, [&] {
            for (const auto& e : events_)
                if (pred(e)) return true;
            return false;
        });
    }

private:
    mutable std::mutex m_;
    std::condition_variable cv_;
    std::vector<Event> events_;
    std::vector<std::string> records_;
};

inline bool is_status(const Event& e, std::string_view word) {
    return e.name == kEventStatus && e.payload.get<std::string>() == word;
}

}  // namespace tarnhold::test
