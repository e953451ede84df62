#pragma once
// The game processes this launcher started and that have not ended yet, so that they can be stopped.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <sys/types.h>
#include <vector>

namespace tarnhold {

class RunningGames {
public:
    using Id = std::uint64_t;

    Id add(pid_t pid);
    // Called once the game has ended and before it is reaped, so a signal never reaches a reused pid.
    // True when the game had been asked to end: its bad ending is the player's own stop.
    bool ended(Id id);
    std::size_t count() const;

    // Sends sig to the process group of every running game; returns the games signalled.
    std::vector<Id> signal_all(int sig);
    // Sends sig to those of ids still running.
    void signal(const std::vector<Id>& ids, int sig);
    // Waits until every one of ids has ended or the timeout has passed; returns those still running.
    std::vector<Id> wait_ended(const std::vector<Id>& ids, std::chrono::milliseconds timeout);

private:
    void signal_locked(pid_t pid, int sig);

    mutable std::mutex m_;
    std::condition_variable cv_;
    std::map<Id, pid_t> running_;
    std::set<Id> signalled_;
    Id next_ = 1;
};

}  // namespace tarnhold
