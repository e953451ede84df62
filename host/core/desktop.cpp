/*
 * Hands folders, log files and web addresses to the desktop's open command, and passes window
 * actions on to the shell's WindowOps. Each open call checks or finds its target first, then
 * starts host.platform.open_command through spawn_detached with that target as its one argument.
 * Nothing is kept between calls, and failures come back as text in std::expected.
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
    // Uses get_game_dir rather than ensure_game_dirs, so asking for a log does not create the
    // folders.
    const auto logs = session_logs(get_game_dir(host) / "logs");
    if (logs.empty()) return std::unexpected("Журнал запуска ещё не создан: он появится после запуска игры");
    // session_logs sorts oldest first, so back() is the newest; the empty check above must come
    // before it.
    return spawn_detached({host.platform.open_command, path_to_text(logs.back())}, opener_options(host));
}

std::expected<void, std::string> open_external_url(std::string_view url, const HostContext& host) {
    // Only web addresses: a path, another scheme or an option-like text must never reach the opener.
    if (!url.starts_with("http://") && !url.starts_with("https://"))
        return std::unexpected("Можно открыть только адрес http:// или https://");
    return spawn_detached({host.platform.open_command, std::string(url)}, opener_options(host));
}

std::expected<void, std::string> minimize_window(WindowOps& window) { return window.minimize(); }

std::expected<void, std::string> maximize_window(WindowOps& window) {
    auto maximized = window.is_maximized();
    // If the state cannot be read, the window is left as it is.
    if (!maximized) return std::unexpected(maximized.error());
    return *maximized ? window.unmaximize() : window.maximize();
}

std::expected<void, std::string> close_window(WindowOps& window) { return window.close(); }

}  // namespace tarnhold
