#pragma once
// The part of a stand-in toolkit that plays the UI thread on the test thread: posted tasks wait in order
// until the test runs them.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

#include "shell/toolkit.hpp"

namespace tarnhold::shell {

class PostedTaskToolkit : public Toolkit {
public:
    void post(std::function<void()> fn) override {
        std::lock_guard lk(m_);
        tasks_.push_back(std::move(fn));
        cv_.notify_all();
    }

    // Runs posted tasks until none is left (a task may post more).
    void run_posted() {
        for (;;) {
            std::function<void()> fn;
            {
                std::lock_guard lk(m_);
                if (tasks_.empty()) return;
                fn = std::move(tasks_.front());
                tasks_.pop_front();
            }
            fn();
        }
    }
    // Runs posted tasks as they come until done() holds (it may also change without a task, e.g. a
    // command thread finishing: looked at again every few milliseconds).
    bool run_until(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(60)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            run_posted();
            if (done()) return true;
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::unique_lock lk(m_);
            cv_.wait_for(lk, std::chrono::milliseconds(5), [&] { return !tasks_.empty(); });
        }
    }
    std::size_t posted() {
        std::lock_guard lk(m_);
        return tasks_.size();
    }
    void drop_posted() {
        std::lock_guard lk(m_);
        tasks_.clear();
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> tasks_;
};

}  // namespace tarnhold::shell
