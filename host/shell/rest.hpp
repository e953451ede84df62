#pragma once
// When the window rests: while a game runs and the player has been away from the window (minimised, hidden
// or not focused) for a while, the page drops what it can and the engine gives memory back; it wakes as
// soon as the player returns or the game ends. The page hears it as the event kRestEvent, {"resting": bool},
// sent when resting starts and when it ends.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tarnhold::shell {

inline constexpr std::string_view kRestEvent = "window:rest";
inline constexpr std::chrono::milliseconds kRestAfter = std::chrono::minutes(1);

// The decision alone, fed the changes as they happen; the shell owns the timer and the actions.
class RestWatch {
public:
    struct Step {
        std::optional<std::uint64_t> arm;  // start a timer of the rest delay; when it fires, call elapsed(*arm)
        std::optional<bool> resting;       // resting starts (true) or ends (false) now
    };

    Step game(bool running);
    Step away(bool away);
    Step elapsed(std::uint64_t ticket);
    bool resting() const { return resting_; }

private:
    Step changed(bool was_due);
    bool due() const { return running_ && away_; }

    bool running_ = false;
    bool away_ = false;
    bool resting_ = false;
    std::uint64_t ticket_ = 0;  // a timer of an older wait finds another ticket
};

// The game:status payload (a JSON text) says whether a game runs now; nullopt for anything else.
std::optional<bool> game_running_from_status(std::string_view payload_json);

}  // namespace tarnhold::shell
