/*
 * Tracks live game processes by id so that they can be signalled and waited for from other
 * threads. add registers a pid; signal_all and signal mark the games they address; ended removes
 * the entry, reports that mark and wakes wait_ended. One mutex guards the tables.
 */
#include "core/running_games.hpp"

#include <cerrno>
#include <csignal>

namespace tarnhold {

RunningGames::Id RunningGames::add(pid_t pid) {
    std::lock_guard lk(m_);
    // Ids count upwards and are not handed out again, unlike pids, so a stale id simply matches
    // nothing.
    const Id id = next_++;
    running_[id] = pid;
    return id;
}

bool RunningGames::ended(Id id) {
    bool asked = false;
    {
        std::lock_guard lk(m_);
        running_.erase(id);
        asked = signalled_.erase(id) > 0;
    }
    cv_.notify_all();
    return asked;
}

std::size_t RunningGames::count() const {
    std::lock_guard lk(m_);
    return running_.size();
}

// The caller holds m_, so ended() cannot remove the entry between lookup and kill.
void RunningGames::signal_locked(pid_t pid, int sig) {
    // The game leads its own group: its helpers end with it. Without a group, the process alone.
    if (::kill(-pid, sig) != 0 && errno == ESRCH) ::kill(pid, sig);
}

std::vector<RunningGames::Id> RunningGames::signal_all(int sig) {
    std::lock_guard lk(m_);
    std::vector<Id> ids;
    for (const auto& [id, pid] : running_) {
        signal_locked(pid, sig);
        signalled_.insert(id);
        ids.push_back(id);
    }
    return ids;
}

void RunningGames::signal(const std::vector<Id>& ids, int sig) {
    std::lock_guard lk(m_);
    for (Id id : ids)
        if (auto it = running_.find(id); it != running_.end()) {
            signal_locked(it->second, sig);
            signalled_.insert(id);
        }
}

std::vector<RunningGames::Id> RunningGames::wait_ended(const std::vector<Id>& ids, std::chrono::milliseconds timeout) {
    std::unique_lock lk(m_);
    auto still = [&] {
        std::vector<Id> left;
        for (Id id : ids)
            if (running_.count(id)) left.push_back(id);
        return left;
    };
    // The wait releases m_ while asleep, which lets ended() in; ids not in the table count as
    // ended.
    cv_.wait_for(lk, timeout, [&] { return still().empty(); });
    return still();
}

}  // namespace tarnhold
