/*
 * Keeps a small state machine: game() and away() each update a flag, and changed() compares the
 * due condition before and after to start a wait or end a rest.
 */
#include "shell/rest.hpp"

namespace tarnhold::shell {

RestWatch::Step RestWatch::changed(bool was_due) {
    Step s;
    if (due() == was_due) return s;
    // Moves on at both edges: a timer armed with ticket 1 finds 2 once the player is back, and
    // elapsed() ignores it.
    ++ticket_;
    if (due()) {
        s.arm = ticket_;
    } else if (resting_) {
        resting_ = false;
        s.resting = false;
    }
    return s;
}

RestWatch::Step RestWatch::game(bool running) {
    const bool was = due();
    running_ = running;
    return changed(was);
}

RestWatch::Step RestWatch::away(bool away) {
    const bool was = due();
    away_ = away;
    return changed(was);
}

RestWatch::Step RestWatch::elapsed(std::uint64_t ticket) {
    Step s;
    if (ticket != ticket_ || !due() || resting_) return s;
    resting_ = true;
    s.resting = true;
    return s;
}

// Compares the raw text, quotes included, so even added whitespace gives nullopt.
std::optional<bool> game_running_from_status(std::string_view payload_json) {
    if (payload_json == "\"RUNNING\"") return true;
    if (payload_json == "\"IDLE\"") return false;
    return std::nullopt;
}

}  // namespace tarnhold::shell
