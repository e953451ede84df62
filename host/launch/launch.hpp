#pragma once
// The Play button: from a launch request to a running game.
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <expected>
#include <string>

#include "core/context.hpp"
#include "core/events.hpp"
#include "launch/assets.hpp"
#include "launch/modpack.hpp"
#include "launch/params.hpp"

namespace tarnhold {

// One preparation at a time: two would download and install into the same files at once. One gate
// belongs to whoever owns the command table and is handed to every launch it starts.
// A launch or a check that finds the gate held by a preparation in the background (work nobody waits
// for) does not turn away: it asks the preparation to stop and takes the gate once it has left, which
// is at its next file boundary.
class PreparationGate {
public:
    // True when the caller may prepare; it then calls leave() when done.
    bool try_enter() {
        std::unique_lock lk(m_);
        if (holder_ == Holder::Background) {
            stop_.store(true);
            cv_.wait(lk, [&] { return holder_ != Holder::Background; });
        }
        if (holder_ != Holder::None) return false;
        holder_ = Holder::Foreground;
        return true;
    }
    // For background work: true when the gate was free. The work watches stop_flag() and calls leave().
    bool try_enter_background() {
        std::lock_guard lk(m_);
        if (holder_ != Holder::None) return false;
        holder_ = Holder::Background;
        stop_.store(false);
        return true;
    }
    const std::atomic<bool>& stop_flag() const { return stop_; }
    void leave() {
        {
            std::lock_guard lk(m_);
            holder_ = Holder::None;
        }
        cv_.notify_all();
    }

private:
    enum class Holder { None, Foreground, Background };
    std::mutex m_;
    std::condition_variable cv_;
    Holder holder_ = Holder::None;
    std::atomic<bool> stop_{false};
};

inline constexpr std::string_view kPreparingText = "Игра уже готовится к запуску. Дождитесь окончания подготовки.";

// The stages of a launch that need no ticket, in the launch's order: Java (its log line of the choice
// included), the mod sync, the agent, Forge, the game's assets, JNA. Between stages, host.stop ends the
// run early. The assets start once Forge's stage has the vanilla version file and run beside the Forge
// installer; their stage is the wait for them once Forge is done.
enum class InstallStage { Java, Mods, Agent, Forge, Assets, Jna };
struct InstallHooks {
    std::function<void(InstallStage)> stage_begins;
    std::function<void(InstallStage)> stage_ends;
    ModSyncObserver on_mods;
    // Told of the assets' progress while the run waits for them (on the assets' own thread).
    AssetObserver on_assets;
};
struct InstallOutcome {
    std::string java;  // empty when stopped before it was chosen
    ModSyncSummary mods;
    AssetSyncSummary assets;
    bool stopped = false;
};
std::expected<InstallOutcome, std::string> install_game_files(const HostContext& host, const AppHandle& app,
                                                              const std::optional<std::string>& java_path,
                                                              std::string_view backend_base,
                                                              const std::filesystem::path& game_dir,
                                                              std::string_view profile, const InstallHooks& hooks = {});

// Success means the game process and its watchers have been started. Refused while another
// preparation holds the gate.
std::expected<void, std::string> launch_minecraft(const HostContext& host, const AppHandle& app,
                                                  const LaunchGameParams& params, PreparationGate& gate);

}  // namespace tarnhold
