#pragma once
#include <expected>
#include <string>
#include <string_view>

#include "core/context.hpp"

namespace tarnhold {

// The window that hosts the calling web view; the shell implements it.
class WindowOps {
public:
    virtual ~WindowOps() = default;
    virtual std::expected<void, std::string> minimize() = 0;
    virtual std::expected<void, std::string> maximize() = 0;
    virtual std::expected<void, std::string> unmaximize() = 0;
    virtual std::expected<bool, std::string> is_maximized() = 0;
    virtual std::expected<void, std::string> close() = 0;
};

std::expected<void, std::string> open_game_dir(const HostContext& host);
std::expected<void, std::string> open_external_url(std::string_view url, const HostContext& host);
// Opens the newest session log of G/logs with the same desktop action as the game folder.
std::expected<void, std::string> open_launch_log(const HostContext& host);
// Opens a crash report the game left: a G/crash-reports/crash-*.txt or a G/hs_err_pid*.log, nothing else.
std::expected<void, std::string> open_crash_report(std::string_view path, const HostContext& host);

std::expected<void, std::string> minimize_window(WindowOps& window);
// Toggles between maximized and normal size.
std::expected<void, std::string> maximize_window(WindowOps& window);
std::expected<void, std::string> close_window(WindowOps& window);

}  // namespace tarnhold
