#include "launch/game_process.hpp"

#include <cerrno>
#include <csignal>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "core/running_games.hpp"
#include "platform/text.hpp"
#include "launch/progress.hpp"

namespace tarnhold {

namespace {

void emit_line(const AppHandle& app, std::string_view prefix, std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!is_valid_utf8(line)) return;
    if (prefix.empty()) {
        emit_log(app, line);
    } else {
        std::string text(prefix);
        text += line;
        emit_log(app, text);
    }
}

void pump(const AppHandle& app, int fd, std::string_view prefix) {
    std::string pending;  // the line read so far, however long it grows
    char buf[kPumpBufferSize];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        pending.append(buf, static_cast<size_t>(n));
        size_t start = 0;
        for (size_t nl = pending.find('\n'); nl != std::string::npos; nl = pending.find('\n', start)) {
            emit_line(app, prefix, std::string_view(pending).substr(start, nl - start));
            start = nl + 1;
        }
        pending.erase(0, start);
    }
    // An unterminated last line is still a line; only a carriage return before a line feed is dropped.
    if (!pending.empty() && is_valid_utf8(pending)) {
        if (prefix.empty())
            emit_log(app, pending);
        else
            emit_log(app, std::string(prefix) + pending);
    }
    ::close(fd);
}

}  // namespace

void stdout_pump(const AppHandle& app, int fd) { pump(app, fd, ""); }
void stderr_pump(const AppHandle& app, int fd) { pump(app, fd, "[ERR] "); }

std::string describe_wait_outcome(const std::expected<ExitStatus, std::string>& outcome) {
    if (!outcome) return outcome.error();
    return outcome->describe() + " (wait status " + std::to_string(outcome->raw) + ")";
}

void exit_watcher(const AppHandle& app, PipedChild child, std::uint64_t registry_id) {
    if (registry_id != 0) {
        // Wait without reaping first: until the game leaves the registry its pid cannot be reused, so a
        // stop request never signals a stranger.
        siginfo_t info{};
        while (::waitid(P_PID, static_cast<id_t>(child.pid()), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {}
        app.games().ended(registry_id);
    }
    auto outcome = child.wait();
    emit_log(app, "> Процесс игры завершился: " + describe_wait_outcome(outcome));
    emit_status(app, "IDLE");
}

std::expected<void, std::string> start_game_process(const HostContext& host, const AppHandle& app,
                                                    std::string_view java, const std::vector<std::string>& args,
                                                    const std::filesystem::path& game_dir, int hold_fd) {
    emit_progress(app, "Запуск игры...", progress::kGameStart);
    emit_log(app, "> Запуск Minecraft Forge 1.20.1 с " + std::to_string(args.size()) + " аргументами...");
    emit_status(app, "RUNNING");

    std::vector<std::string> argv;
    argv.reserve(args.size() + 1);
    argv.emplace_back(java);
    argv.insert(argv.end(), args.begin(), args.end());
    ProcessOptions opts;
    opts.cwd = game_dir;
    opts.search_path = host.env.path;
    // The game outlives the launcher: a signal to the launcher's process group must not end it.
    opts.own_process_group = true;
    opts.pass_fd = hold_fd;
    auto child = spawn_piped(argv, opts);
    if (!child) {
        // "RUNNING" was already sent: take it back, or the page waits for a game that never started.
        const std::string error = "Failed to spawn Java: " + child.error();
        emit_log(app, "❌ " + error);
        emit_status(app, "IDLE");
        return std::unexpected(error);
    }

    const int out = child->take_stdout();
    const int err = child->take_stderr();
    // Each thread holds the background token while it lives, so a headless caller can wait for the game.
    auto start = [&](auto&& body) {
        try {
            std::thread([app, body = std::move(body), work = app.track_background()]() mutable { body(app); }).detach();
            return true;
        } catch (const std::system_error&) {
            return false;
        }
    };
    if (!start([out](const AppHandle& a) { stdout_pump(a, out); })) ::close(out);
    if (!start([err](const AppHandle& a) { stderr_pump(a, err); })) ::close(err);
    // If even the watcher cannot start, the game still runs; nothing reports its end. It stays listed,
    // unreaped, so stopping it stays safe.
    const auto id = app.games().add(child->pid());
    auto shared = std::make_shared<PipedChild>(std::move(*child));
    start([shared, id](const AppHandle& a) { exit_watcher(a, std::move(*shared), id); });
    return {};
}

std::size_t stop_game_processes(const AppHandle& app, std::chrono::milliseconds grace) {
    const auto ids = app.games().signal_all(SIGTERM);
    if (ids.empty()) return 0;
    try {
        std::thread([app, ids, grace, work = app.track_background()] {
            const auto left = app.games().wait_ended(ids, grace);
            if (!left.empty()) app.games().signal(left, SIGKILL);
        }).detach();
    } catch (const std::system_error&) {
        // No thread for the deadline: a game that ignores the request keeps running; ask again.
    }
    return ids.size();
}

}  // namespace tarnhold
