#include "launch/game_process.hpp"

#include <cerrno>
#include <csignal>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "core/running_games.hpp"
#include "platform/text.hpp"
#include "launch/crash_report.hpp"
#include "launch/progress.hpp"

namespace tarnhold {

namespace {

void emit_line(const AppHandle& app, std::string_view prefix, std::string_view line, GameOutput* output) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!is_valid_utf8(line)) return;
    if (output) output->add(line);
    if (prefix.empty()) {
        emit_log(app, line);
    } else {
        std::string text(prefix);
        text += line;
        emit_log(app, text);
    }
}

void pump(const AppHandle& app, int fd, std::string_view prefix, GameOutput* output) {
    std::string pending;  // the line read so far, however long it grows
    char buf[kPumpBufferSize];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        pending.append(buf, static_cast<size_t>(n));
        size_t start = 0;
        for (size_t nl = pending.find('\n'); nl != std::string::npos; nl = pending.find('\n', start)) {
            emit_line(app, prefix, std::string_view(pending).substr(start, nl - start), output);
            start = nl + 1;
        }
        pending.erase(0, start);
    }
    // An unterminated last line is still a line; only a carriage return before a line feed is dropped.
    if (!pending.empty() && is_valid_utf8(pending)) {
        if (output) output->add(pending);
        if (prefix.empty())
            emit_log(app, pending);
        else
            emit_log(app, std::string(prefix) + pending);
    }
    ::close(fd);
    if (output) output->stream_ended();
}

}  // namespace

void GameOutput::add(std::string_view line) {
    std::lock_guard lk(m_);
    if (lines_.size() == kKeepLines) lines_.pop_front();
    lines_.emplace_back(line.substr(0, kLineCap));
}

void GameOutput::stream_ended() {
    {
        std::lock_guard lk(m_);
        --open_;
    }
    cv_.notify_all();
}

std::string GameOutput::text_after_end(std::chrono::milliseconds timeout) {
    std::unique_lock lk(m_);
    cv_.wait_for(lk, timeout, [&] { return open_ <= 0; });
    std::string text;
    for (const auto& l : lines_) text += l + "\n";
    return text;
}

void stdout_pump(const AppHandle& app, int fd, GameOutput* output) { pump(app, fd, "", output); }
void stderr_pump(const AppHandle& app, int fd, GameOutput* output) { pump(app, fd, "[ERR] ", output); }

std::string describe_wait_outcome(const std::expected<ExitStatus, std::string>& outcome) {
    if (!outcome) return outcome.error();
    return outcome->describe() + " (wait status " + std::to_string(outcome->raw) + ")";
}

void exit_watcher(const AppHandle& app, PipedChild child, std::uint64_t registry_id, const CrashWatch* crash) {
    bool stopped = false;
    if (registry_id != 0) {
        // Wait without reaping first: until the game leaves the registry its pid cannot be reused, so a
        // stop request never signals a stranger.
        siginfo_t info{};
        while (::waitid(P_PID, static_cast<id_t>(child.pid()), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {}
        stopped = app.games().ended(registry_id);
    }
    auto outcome = child.wait();
    emit_log(app, "> Процесс игры завершился: " + describe_wait_outcome(outcome));
    if (crash && outcome && !outcome->success() && !stopped) {
        const std::string output = crash->output ? crash->output->text_after_end(kCrashOutputWait) : std::string();
        const auto finding = read_crash(crash->game_dir, crash->started, output, crash->heap_mb);
        const int code = outcome->exited() ? outcome->code() : 128 + outcome->signal();
        emit_log(app, crash_cause_line(finding));
        // What was found, in full, for the launch's log on disk and so for the support report.
        app.record("crash: " +
                   crash_payload(code, finding).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
        app.emit(kEventCrashed, crash_payload(code, finding));
    }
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
    // File times come from a coarser clock than this one: a report written at once may look older.
    auto watch = std::make_shared<CrashWatch>(
        CrashWatch{game_dir, std::filesystem::file_time_type::clock::now() - std::chrono::seconds(2), heap_mb_of(args),
                   std::make_shared<GameOutput>()});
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
    if (!start([out, watch](const AppHandle& a) { stdout_pump(a, out, watch->output.get()); })) {
        ::close(out);
        watch->output->stream_ended();
    }
    if (!start([err, watch](const AppHandle& a) { stderr_pump(a, err, watch->output.get()); })) {
        ::close(err);
        watch->output->stream_ended();
    }
    // If even the watcher cannot start, the game still runs; nothing reports its end. It stays listed,
    // unreaped, so stopping it stays safe.
    const auto id = app.games().add(child->pid());
    auto shared = std::make_shared<PipedChild>(std::move(*child));
    start([shared, id, watch](const AppHandle& a) { exit_watcher(a, std::move(*shared), id, watch.get()); });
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
