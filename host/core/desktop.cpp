/*
 * Carries out desktop actions: opening the game folder, a log, a crash report or a web address,
 * and changing the window. The open functions first find or check their target, return an error
 * text if it won't do, and otherwise run the platform's open command on it through spawn_detached.
 * The window functions pass the request to WindowOps and hand its result back.
 */
#include "core/desktop.hpp"

#include "core/session_log.hpp"
#include "core/game_dir.hpp"
#include "platform/process.hpp"
#include "platform/text.hpp"

namespace tarnhold {

namespace {
ProcessOptions opener_options(const HostContext& host) {
    ProcessOptions o;
    o.search_path = host.env.path;
    return o;
}
}  // namespace

std::expected<void, std::string> open_game_dir(const HostContext& host) {
    auto dir = ensure_game_dirs(host);
    if (!dir) return std::unexpected(dir.error());
    return spawn_detached({host.platform.open_command, path_to_text(*dir)}, opener_options(host));
}

std::expected<void, std::string> open_launch_log(const HostContext& host) {
    // Sorted oldest first by stamp, then sequence, so back() is the newest: a name ending in
    // -2.log comes after the same stamp without it. A missing logs folder gives an empty list.
    const auto logs = session_logs(get_game_dir(host) / "logs");
    if (logs.empty()) return std::unexpected("Журнал запуска ещё не создан: он появится после запуска игры");
    return spawn_detached({host.platform.open_command, path_to_text(logs.back())}, opener_options(host));
}

std::expected<void, std::string> open_crash_report(std::string_view path, const HostContext& host) {
    namespace fs = std::filesystem;
    const fs::path given(path);
    std::error_code ec;
    // canonical resolves links and "..", so the folder check below sees where the file really
    // lies; the game folder is resolved too, or a linked one would never match. A relative path
    // stays empty and is refused.
    const fs::path file = given.is_absolute() ? fs::canonical(given, ec) : fs::path();
    if (file.empty() || ec || !fs::is_regular_file(file, ec))
        return std::unexpected("Отчёт о сбое не найден: " + std::string(path));
    // The page names the file; only the game's own reports may be opened, whatever the text says.
    const fs::path game_dir = fs::canonical(get_game_dir(host), ec);
    if (ec) return std::unexpected("Отчёт о сбое не найден: " + std::string(path));
    const std::string name = path_to_text(file.filename());
    // The parent must be the folder itself: crash-reports/crash-1.txt passes,
    // crash-reports/old/crash-1.txt does not.
    const bool crash =
        file.parent_path() == game_dir / "crash-reports" && name.starts_with("crash-") && name.ends_with(".txt");
    const bool jvm = file.parent_path() == game_dir && name.starts_with("hs_err_pid") && name.ends_with(".log");
    if (!crash && !jvm) return std::unexpected("Можно открыть только отчёт о сбое из папки игры");
    return spawn_detached({host.platform.open_command, path_to_text(file)}, opener_options(host));
}

std::expected<void, std::string> open_external_url(std::string_view url, const HostContext& host) {
    // Only web addresses: a path, another scheme or an option-like text must never reach the opener.
    if (!url.starts_with("http://") && !url.starts_with("https://"))
        return std::unexpected("Можно открыть только адрес http:// или https://");
    return spawn_detached({host.platform.open_command, std::string(url)}, opener_options(host));
}

std::expected<void, std::string> minimize_window(WindowOps& window) { return window.minimize(); }

std::expected<void, std::string> maximize_window(WindowOps& window) {
    // The state is asked anew on each call, not remembered; if the query fails, the window is left
    // as it is.
    auto maximized = window.is_maximized();
    if (!maximized) return std::unexpected(maximized.error());
    return *maximized ? window.unmaximize() : window.maximize();
}

std::expected<void, std::string> close_window(WindowOps& window) { return window.close(); }

}  // namespace tarnhold
