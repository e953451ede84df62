/*
 * Takes a launch request to a started game process in one pass on the calling thread. The launch
 * enters the gate, locks the game folder, asks the backend for a ticket, runs the install stages,
 * then builds the command line from the version files and starts Java with it. The install stages
 * form a function of their own that needs no ticket and reports through optional hooks. Asset
 * downloads overlap the Forge stage, so their progress passes through a small locked object that
 * stays silent until the run really waits for them.
 */
#include "launch/launch.hpp"

#include <chrono>

#include "core/game_dir.hpp"
#include "core/game_lock.hpp"
#include "core/settings.hpp"
#include "launch/args.hpp"
#include "launch/auth.hpp"
#include "launch/authlib.hpp"
#include "launch/forge.hpp"
#include "launch/game_process.hpp"
#include "launch/java.hpp"
#include "launch/jna.hpp"
#include "launch/modpack.hpp"
#include "launch/progress.hpp"

namespace tarnhold {

namespace fs = std::filesystem;

namespace {

class PreparationGuard {
public:
    explicit PreparationGuard(PreparationGate& gate) : gate_(gate), held_(gate.try_enter()) {}
    ~PreparationGuard() {
        // leave() clears the holder whoever it is, so a guard that was refused must not call it:
        // that would open the gate under the preparation still inside.
        if (held_) gate_.leave();
    }
    PreparationGuard(const PreparationGuard&) = delete;
    PreparationGuard& operator=(const PreparationGuard&) = delete;
    bool held() const { return held_; }

private:
    PreparationGate& gate_;
    bool held_;
};

// The assets' part of the bar: silent while the Forge installer is what the run waits for, then the
// assets' own step, its value strictly between the installer's and JNA's by the bytes landed.
class AssetBar {
public:
    // Both arguments are kept by reference and must outlive the bar.
    AssetBar(const AppHandle& app, const AssetObserver& hook) : app_(app), hook_(hook) {}

    // Every report is stored even while silent, so the first event after waited_for() already
    // shows the current state.
    void operator()(const AssetProgress& p, std::string_view name) {
        std::lock_guard lk(m_);
        last_ = p;
        name_ = std::string(name);
        if (waited_for_) show(false);
    }
    // From now on the run waits for the assets.
    void waited_for(bool still_running) {
        std::lock_guard lk(m_);
        waited_for_ = true;
        if (still_running) show(true);
    }

private:
    void show(bool always) {
        // The hook gets each update shown here, before the throttle below, and runs with m_ held:
        // it must not call back into this bar.
        if (hook_) hook_(last_, name_);
        // The 2 keeps both ends free: with 61..84 the span is 23, so a share of 0.5 gives 11.5,
        // cut to 11, and the bar shows 72; a full share gives 84.
        const std::uint64_t span = progress::kArguments - progress::kForgeInstaller - 2;  // 61..84
        // Bytes are preferred, the file count stands in when no byte total is known, and with
        // neither the share stays 0 instead of dividing by zero.
        const double share = last_.bytes_total ? static_cast<double>(last_.bytes_done) / last_.bytes_total
                             : last_.total     ? static_cast<double>(last_.done) / last_.total
                                               : 0.0;
        const auto value = progress::kForgeInstaller + 1 + static_cast<std::uint32_t>(share * span);
        const auto now = std::chrono::steady_clock::now();
        // Thousands of small objects: one event per point or per tenth of a second is enough for the bar.
        if (!always && value == shown_ && now - shown_at_ < std::chrono::milliseconds(100)) return;
        // Updated only when an event goes out, so the tenth of a second counts from the last one
        // sent.
        shown_ = value;
        shown_at_ = now;
        if (name_.empty())
            emit_progress(app_, kAssetsStep, value);
        else
            emit_progress(app_, kAssetsStep, value, name_);
    }

    const AppHandle& app_;
    const AssetObserver& hook_;
    // Guards the fields below, which the assets' thread and the launching thread both use.
    std::mutex m_;
    bool waited_for_ = false;
    AssetProgress last_;
    std::string name_;
    std::uint32_t shown_ = 0;
    std::chrono::steady_clock::time_point shown_at_{};
};

}  // namespace

// A stop is not an error: it returns the outcome so far with `stopped` set. Only the Java and
// Forge stages can fail the run. A stage that fails or is stopped midway gets no stage_ends.
std::expected<InstallOutcome, std::string> install_game_files(const HostContext& host, const AppHandle& app,
                                                              const std::optional<std::string>& java_path,
                                                              std::string_view base, const fs::path& game_dir,
                                                              std::string_view profile, const InstallHooks& hooks) {
    InstallOutcome out;
    auto begins = [&](InstallStage s) {
        if (host.stop_requested()) {
            out.stopped = true;
            return false;
        }
        if (hooks.stage_begins) hooks.stage_begins(s);
        return true;
    };
    auto ends = [&](InstallStage s) {
        if (hooks.stage_ends) hooks.stage_ends(s);
    };

    if (!begins(InstallStage::Java)) return out;
    auto java = ensure_effective_java(host, app, java_path, base, game_dir);
    if (!java) return std::unexpected(java.error());
    emit_log(app, "> Выбрана среда Java: " + *java);
    out.java = std::move(*java);
    ends(InstallStage::Java);

    if (!begins(InstallStage::Mods)) return out;
    out.mods = sync_modpack(host, app, game_dir, base, profile, hooks.on_mods);
    if (out.mods.stopped) {
        out.stopped = true;
        return out;
    }
    ends(InstallStage::Mods);

    if (!begins(InstallStage::Agent)) return out;
    ensure_authlib_injector(host, app, game_dir, base);
    ends(InstallStage::Agent);

    if (!begins(InstallStage::Forge)) return out;
    // Declared before `assets`, whose callback refers to it, so that it is destroyed after it, on
    // the early return below too.
    AssetBar bar(app, hooks.on_assets);
    AssetSyncRun assets(host, app, game_dir, std::string(base),
                        [&bar](const AssetProgress& p, std::string_view name) { bar(p, name); });
    if (auto r = install_forge(host, app, game_dir, base, out.java, [&] { assets.start(); }); !r)
        return std::unexpected(r.error());
    ends(InstallStage::Forge);

    if (!begins(InstallStage::Assets)) return out;
    // Must come before finish(), which is the wait itself; otherwise the bar would stay silent
    // throughout it.
    bar.waited_for(assets.running());
    out.assets = assets.finish();
    // Runs before the stop check, so a stopped asset sync gets it as well.
    write_first_options(game_dir);
    if (out.assets.stopped) {
        out.stopped = true;
        return out;
    }
    ends(InstallStage::Assets);

    if (!begins(InstallStage::Jna)) return out;
    provision_jna(host, app, game_dir);
    ends(InstallStage::Jna);
    return out;
}

std::expected<void, std::string> launch_minecraft(const HostContext& host, const AppHandle& app,
                                                  const LaunchGameParams& params, PreparationGate& gate) {
    PreparationGuard guard(gate);
    if (!guard.held()) return std::unexpected(std::string(kPreparingText));

    const std::string base = sanitize_backend_url(params.backend_url, host.config);

    // The folder is held from here until the game ends, against launches from any other process (a
    // second window, tarnhold-invoke, a launcher started while an earlier one's game still runs). An
    // existing folder is checked before the backend is asked; a new one as soon as it exists.
    GameDirLock lock;
    // An error while looking counts as "no folder"; the lock is then taken after
    // ensure_game_dirs().
    if (std::error_code ec; fs::is_directory(get_game_dir(host), ec)) {
        auto held = GameDirLock::acquire(get_game_dir(host));
        if (!held) return std::unexpected(held.error());
        lock = std::move(*held);
    }

    auto ticket = request_launch_ticket(host, app, params.uuid, base);
    if (!ticket) return std::unexpected(ticket.error());
    app.keep_secret(*ticket);

    auto game_dir = ensure_game_dirs(host);
    if (!game_dir) return std::unexpected(game_dir.error());
    // True only when the folder was not found above; taking the lock a second time is avoided.
    if (!lock.held()) {
        auto held = GameDirLock::acquire(*game_dir);
        if (!held) return std::unexpected(held.error());
        lock = std::move(*held);
    }

    emit_status(app, "DOWNLOADING");

    auto installed = install_game_files(host, app, params.java_path, base, *game_dir,
                                        params.profile ? *params.profile : std::string(kDefaultProfile));
    if (!installed) return std::unexpected(installed.error());
    // Refers into `installed`, which therefore has to live until the game is started.
    const std::string& java = installed->java;

    auto versions = read_version_files(*game_dir);
    if (!versions) return std::unexpected(versions.error());
    auto agent = authlib_agent_argument(host, app, base, authlib_injector_path(*game_dir));
    const auto args = build_launch_command(host, *game_dir, *versions, params, *ticket, std::move(agent));

    // The descriptor goes along because the folder stays held until the game ends, while `lock`
    // itself goes out of scope on return.
    return start_game_process(host, app, java, args, *game_dir, lock.fd());
}

}  // namespace tarnhold
