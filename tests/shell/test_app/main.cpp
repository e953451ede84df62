// The shell with the host's command table plus a few test commands, serving a small test page.
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>
#include <string_view>

#include "commands/commands.hpp"
#include "core/config.hpp"
#include "shell/shell.hpp"

namespace tarnhold::shell {
extern const AssetBundle test_page_assets;
}

namespace {

using json = nlohmann::ordered_json;

struct Latch {
    std::mutex m;
    std::condition_variable cv;
    bool open = false;
};

}  // namespace

int main(int argc, char** argv) {
    using namespace tarnhold;
    const HostContext host{build_config(), Platform::native(), Environment::from_process()};
    CommandTable table = make_command_table();
    auto latch = std::make_shared<Latch>();

    // Emits `count` events alternating between test:seq and game:log, tagged, from the command's thread.
    table.add("emit_events", [](const json& args, CallContext& call) -> CommandResult {
        const int count = args.value("count", 0);
        const std::string tag = args.value("tag", std::string("a"));
        for (int i = 0; i < count; ++i) {
            if (i % 2 == 0)
                call.app.emit("test:seq", json{{"tag", tag}, {"n", i}});
            else
                emit_log(call.app, tag + ":" + std::to_string(i));
        }
        return json(count);
    });
    // Game output as it comes: quotes, markup, line separators, Cyrillic; and one payload whose text was never
    // checked (a stray byte), straight into the sink.
    table.add("emit_texts", [](const json&, CallContext& call) -> CommandResult {
        emit_log(call.app, "Загрузка \"модов\" </script> \\ \u2028 \u2029 ${x} `y` \n конец");
        call.app.sink()->emit("game:log", "\"bad \xff byte\"");
        return json(2);
    });
    // Emits one event, then waits until `release` runs: only works if events reach the page meanwhile.
    table.add("hold", [latch](const json&, CallContext& call) -> CommandResult {
        call.app.emit("test:held", json("waiting"));
        std::unique_lock lk(latch->m);
        if (!latch->cv.wait_for(lk, std::chrono::seconds(20), [&] { return latch->open; })) return json("timeout");
        latch->open = false;
        return json("released");
    });
    table.add("release", [latch](const json&, CallContext&) -> CommandResult {
        {
            std::lock_guard lk(latch->m);
            latch->open = true;
        }
        latch->cv.notify_all();
        return json(nullptr);
    });
    table.add("fail", [](const json& args, CallContext&) -> CommandResult {
        auto text = string_arg(args, "fail", "text");
        if (!text) return std::unexpected(text.error());
        return std::unexpected(*text);
    });
    table.add("echo", [](const json& args, CallContext&) -> CommandResult { return args; });
    table.add("throw", [](const json&, CallContext&) -> CommandResult { throw std::runtime_error("handler blew up"); });
    table.add("pid", [](const json&, CallContext&) -> CommandResult { return json(static_cast<int>(getpid())); });
    // Game lines that come while nobody can drive the page: once the file `go` exists, `count` lines "tag:i"
    // (and the line `last`, if given) from another thread, then the file `done`.
    table.add("lines_when", [](const json& args, CallContext& call) -> CommandResult {
        const std::filesystem::path go = args.value("go", std::string()), done = args.value("done", std::string());
        const int count = args.value("count", 0);
        const std::string tag = args.value("tag", std::string("a")), last = args.value("last", std::string());
        std::thread([app = call.app, go, done, count, tag, last] {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
            while (!std::filesystem::exists(go) && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            for (int i = 0; i < count; ++i) emit_log(app, tag + ":" + std::to_string(i));
            if (!last.empty()) emit_log(app, last);
            std::ofstream(done) << "done";
        }).detach();
        return json(nullptr);
    });
    // The page's own report, for a test that cannot ask it (the page was made again): kept in $HOME/note.json.
    table.add("note", [](const json& args, CallContext&) -> CommandResult {
        const char* home = std::getenv("HOME");
        if (!home) return std::unexpected(std::string("no HOME"));
        const std::filesystem::path note = std::filesystem::path(home) / "note.json";
        std::ofstream(note.string() + ".part") << args.dump();
        std::filesystem::rename(note.string() + ".part", note);
        return json(nullptr);
    });
    // A game's status as the launch and the game's watchers send it.
    table.add("game_status", [](const json& args, CallContext& call) -> CommandResult {
        call.app.emit("game:status", json(args.value("status", std::string())));
        return json(nullptr);
    });

    // The test app's own "--rest-after-ms N" (how long the player is away before the window rests) and
    // "--rest-keeps-page" (the page only sleeps while resting) go first; the rest is the shell's.
    std::chrono::milliseconds rest_after = shell::kRestAfter;
    bool rest_keeps_page = false;
    int first = 1;
    if (argc > 2 && std::string_view(argv[1]) == "--rest-after-ms") {
        rest_after = std::chrono::milliseconds(std::atoi(argv[2]));
        first = 3;
    }
    if (argc > first && std::string_view(argv[first]) == "--rest-keeps-page") {
        rest_keeps_page = true;
        ++first;
    }
    auto options = shell::parse_args(std::span<char* const>(argv + first, argc - first));
    if (!options) return 2;
    options->rest_after = rest_after;
    options->rest_ends_page = !rest_keeps_page;
    options->assets = &shell::test_page_assets;
    return shell::run(table, host, *options);
}
