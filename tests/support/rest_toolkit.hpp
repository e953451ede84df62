#pragma once
// A toolkit for the bridge host's tests, on the test thread: posted tasks and timers run when the test says,
// and the page is a list of the events it was handed.
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/posted_task_toolkit.hpp"

namespace tarnhold::shell {

class RestToolkit : public PostedTaskToolkit {
public:
    void deliver(const std::string& batch, std::function<void()> done) override {
        if (page_gone) {  // a dropped page takes nothing
            lost += nlohmann::ordered_json::parse(batch).size();
            done();
            return;
        }
        for (const auto& e : nlohmann::ordered_json::parse(batch))
            events.push_back(e[0].get<std::string>() + " " + e[1].dump());
        done();
    }
    std::string page_uri() const override { return "app://main/index.html"; }
    bool has_window() const override { return true; }
    void minimize() override {}
    void maximize() override {}
    void unmaximize() override {}
    void close() override {}
    void start_dragging() override {}
    void focus() override {}
    void set_title(const std::string&) override {}
    WindowState state() const override { return {}; }
    void after(std::chrono::milliseconds delay, std::function<void()> fn) override {
        delays.push_back(delay);
        timers.push_back(std::move(fn));
    }
    void set_resting(bool resting) override { resting_calls.push_back(resting); }
    bool drop_page() override {
        if (!can_drop) return false;
        page_gone = true;
        events.push_back("(page dropped)");
        return true;
    }
    void restore_page() override { events.push_back("(page loads)"); }
    void page_back() override { events.push_back("(page shown)"); }

    void fire_timers() {
        auto due = std::move(timers);
        timers.clear();
        for (auto& t : due) t();
        run_posted();
    }

    std::vector<std::string> events;
    std::vector<std::chrono::milliseconds> delays;
    std::vector<std::function<void()>> timers;
    std::vector<bool> resting_calls;
    bool can_drop = false;   // drop_page() ends the page
    bool page_gone = false;  // dropped: deliveries are lost
    std::size_t lost = 0;    // events handed to a page that was gone
};

}  // namespace tarnhold::shell
