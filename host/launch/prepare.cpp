#include "launch/prepare.hpp"

#include <thread>

#include "core/game_dir.hpp"
#include "core/game_lock.hpp"
#include "core/running_games.hpp"
#include "core/settings.hpp"
#include "launch/authlib.hpp"

namespace tarnhold {

namespace fs = std::filesystem;
using ojson = nlohmann::ordered_json;

namespace {

// What the stages tell the launch's console stays out of sight: the page shows the preparation only
// through its own events, and the console belongs to the launches.
class PrepareStageSink : public EventSink {
public:
    // A null next sink is allowed: everything is then dropped.
    explicit PrepareStageSink(std::shared_ptr<EventSink> next) : next_(std::move(next)) {}
    void emit(std::string_view event, const std::string& payload_json) override {
        if (event.starts_with("game:") || !next_) return;
        next_->emit(event, payload_json);
    }

private:
    std::shared_ptr<EventSink> next_;
};

std::string_view stage_label(InstallStage s) {
    switch (s) {
        case InstallStage::Java:
            return "Java";
        case InstallStage::Mods:
            return "Моды";
        case InstallStage::Agent:
            return "Агент скинов";
        case InstallStage::Forge:
            return "Forge";
        case InstallStage::Assets:
            return "Ресурсы игры";
        case InstallStage::Jna:
            return "JNA";
    }
    return "";
}

void emit_step(const AppHandle& app, std::string_view step, std::size_t done, std::size_t total,
               std::string_view file) {
    app.emit(kEventPrepareProgress, ojson{{"step", step}, {"done", done}, {"total", total}, {"file", file}});
}

// The thread's whole run; the gate and the lock are held on entry and released here, the lock first,
// before the last event, so that whoever waits for either finds them free.
void run_preparation(HostContext host, AppHandle app, PrepareRequest request, std::shared_ptr<PreparationGate> gate,
                     GameDirLock lock) {
    const AppHandle stages = app.with_sink(std::make_shared<PrepareStageSink>(app.sink()));
    std::string event(kEventPrepareFailed);
    ojson payload;
    try {
        const std::string base = sanitize_backend_url(request.backend_url, host.config);
        auto game_dir = ensure_game_dirs(host);
        if (!game_dir) throw std::runtime_error("Папка игры недоступна: " + game_dir.error());
        if (!lock.held()) {
            auto held = GameDirLock::acquire(*game_dir);
            if (!held) throw std::runtime_error(held.error());
            lock = std::move(*held);
        }
        InstallStage current = InstallStage::Java;
        InstallHooks hooks;
        hooks.stage_begins = [&](InstallStage s) {
            current = s;
            if (s != InstallStage::Mods) emit_step(app, stage_label(s), 0, 1, "");
        };
        hooks.stage_ends = [&](InstallStage s) {
            if (s != InstallStage::Mods) emit_step(app, stage_label(s), 1, 1, "");
        };
        hooks.on_mods = [&](const ModSyncSummary& m, std::string_view file) {
            emit_step(app, stage_label(InstallStage::Mods), m.in_place + m.fetched, m.listed, file);
        };
        hooks.on_assets = [&](const AssetProgress& p, std::string_view file) {
            emit_step(app, stage_label(InstallStage::Assets), p.done, p.total, file);
        };
        auto outcome = install_game_files(host, stages, request.java_path, base, *game_dir, request.profile, hooks);
        if (!outcome) {
            const std::string_view what =
                current == InstallStage::Java ? "Java не подготовлена: " : "Forge не установлен: ";
            throw std::runtime_error(std::string(what) + outcome.error());
        }
        const ModSyncSummary& mods = outcome->mods;
        if (outcome->stopped) {
            event = kEventPrepareStopped;
            payload = ojson::object();
        } else if (!mods.manifest_error.empty()) {
            payload = {{"reason", std::string(kManifestUncheckedLine.substr(2)) + mods.manifest_error}};
        } else if (mods.failed > 0) {
            payload = {{"reason", "Не удалось загрузить " + std::to_string(mods.failed) + " из " +
                                      std::to_string(mods.failed + mods.fetched) + " файлов сборки"}};
        } else if (std::error_code ec; !fs::exists(authlib_injector_path(*game_dir), ec)) {
            payload = {{"reason", "Не удалось загрузить authlib-injector"}};
        } else {
            event = kEventPrepareDone;
            payload = {{"fetched", mods.fetched}, {"checked", mods.in_place}};
        }
    } catch (const std::exception& e) {
        event = kEventPrepareFailed;
        payload = {{"reason", e.what()}};
    }
    // Whatever a stage made of a transfer cut short, the preparation gave way to a launch or a check.
    if (host.stop_requested()) {
        event = kEventPrepareStopped;
        payload = ojson::object();
    }
    lock = GameDirLock();
    gate->leave();
    app.emit(event, payload);
}

}  // namespace

std::optional<std::string> start_prepare_game(const HostContext& host, const AppHandle& app,
                                              const PrepareRequest& request,
                                              const std::shared_ptr<PreparationGate>& gate) {
    // Returns directly, not through refuse: the gate was not entered, so it must not be left.
    if (!gate->try_enter_background()) return std::string(kPrepareBusy);
    // From here until the thread runs, every early return has to go through this, or the gate
    // would stay taken.
    auto refuse = [&](std::string_view reason) {
        gate->leave();
        return std::optional<std::string>(reason);
    };
    if (app.games().count() > 0) return refuse(kPrepareGameRunning);
    // A folder that exists is held from here, against a launch or a game of another launcher process.
    GameDirLock lock;
    if (std::error_code ec; fs::is_directory(get_game_dir(host), ec)) {
        auto held = GameDirLock::acquire(get_game_dir(host));
        // Only the busy-game text means a running game; any other failure to lock is reported as
        // busy.
        if (!held) return refuse(held.error() == kGameBusyText ? kPrepareGameRunning : kPrepareBusy);
        lock = std::move(*held);
    }
    HostContext background = host;
    background.background = true;
    // The flag lives inside the gate, so the thread's own shared_ptr to the gate keeps this
    // pointer valid.
    background.stop = &gate->stop_flag();
    try {
        // The lock moves into the closure, so if the thread cannot be created it is released as
        // the closure is destroyed, before the catch leaves the gate. The work token lives as long
        // as the closure, past the closing event.
        std::thread([background = std::move(background), app, request, gate, lock = std::move(lock),
                     work = app.track_background()]() mutable {
            run_preparation(std::move(background), app, std::move(request), gate, std::move(lock));
        }).detach();
    } catch (const std::system_error&) {
        return refuse(kPrepareBusy);
    }
    return std::nullopt;
}

}  // namespace tarnhold
