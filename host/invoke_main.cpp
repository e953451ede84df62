// tarnhold-invoke COMMAND [ARGS_JSON]: runs one host command without a window.
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "commands/commands.hpp"
#include "core/config.hpp"
#include "core/json_input.hpp"

namespace {

// The caller supplies the line break. Flushing after each line matters when the output is a pipe
// or file: stdio would otherwise hold lines back in its buffer, and a program reading along would
// see events late.
void write_line(FILE* out, const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), out);
    std::fflush(out);
}

// Turns each event into one JSON line. The mutex covers building and writing the line, so events
// emitted from several threads cannot interleave. It is a public member because main locks it too,
// for the closing result line. The stream is borrowed and not closed here.
class JsonLineSink : public tarnhold::EventSink {
public:
    explicit JsonLineSink(FILE* out) : out_(out) {}
    void emit(std::string_view event, const std::string& payload_json) override {
        std::lock_guard lk(m_);
        // The event name is dumped as a JSON string so that it gets quotes and escapes, while the
        // payload is pasted in as it stands and must already be valid JSON. Event "x" with payload
        // {"a":1} gives {"event":"x","payload":{"a":1}}.
        write_line(out_, "{\"event\":" + nlohmann::ordered_json(std::string(event)).dump() +
                             ",\"payload\":" + payload_json + "}\n");
    }
    FILE* const out_;
    std::mutex m_;
};

constexpr const char* kHelp = R"(usage: tarnhold-invoke [--config FILE] COMMAND [ARGS_JSON]

Runs one host command without a window and prints every event as a JSON line, then
{"result": ...} (exit 0) or {"error": "..."} (exit 1). --config FILE uses another build-time
configuration (e.g. build/fixtures/launcher.json for the offline dev backend).

Commands and their argument keys:
  get_settings                     {}
  save_settings                    {"settings": {"ram_mb", "java_path", "backend_url",
                                                 "auto_connect_server", "fullscreen", "profile"}}
  open_external_url                {"url": "https://..."}
  open_game_dir                    {}
  detect_java                      {}
  dev_login                        {"backendUrl": "http://127.0.0.1:3001"}
  launch_minecraft                 {"params": {"username", "uuid", "access_token", "ram_mb",
                                               "java_path", "backend_url", "profile"}}
  verify_game_files                {"profile": "vanguard", "backendUrl": "http://127.0.0.1:3001"}
                                   (checks and repairs the installed files; verify:progress events,
                                   then {"checked", "repaired", "failed": [{"path", "reason"}]})
  prepare_game                     {"profile": "vanguard", "backendUrl": "http://127.0.0.1:3001",
                                    "javaPath": ""}
                                   (brings the installation up to date ahead of Play, starting nothing;
                                   {"started": true} or {"started": false, "reason"}, prepare:progress
                                   events, then prepare:done, prepare:failed or prepare:stopped)
  stop_game                        {}   (games started by this process only: 0 here)
  open_launch_log                  {}   (the newest logs/launcher-*.log of the game directory)
  open_crash_report                {"path": "/.../crash-reports/crash-....txt"}
                                   (the report of a game:crashed event: a crash-reports/crash-*.txt or
                                   hs_err_pid*.log of the game directory only)
  get_system_memory                {}   (the machine's memory: {"total_mb": N})
  export_support_report            {}   (writes support/tarnhold-report-*.tar.gz and opens its folder;
                                         the page may add "paintingMode", "webEngine", "gpuRenderer")
  minimize_window, maximize_window, close_window   (window only: refused here)

A game that ends badly, unless stop_game ended it, is followed by the line "> Причина сбоя: ..." and a
game:crashed event {"exitCode", "cause", "details", "mods", "report"} before "IDLE"; cause is one of
out_of_memory, memory_unavailable, java_version, mod_dependencies, duplicate_mods, mod_failed,
graphics, damaged_files, unknown.

Examples:
  tarnhold-invoke get_settings
  tarnhold-invoke save_settings '{"settings":{"ram_mb":6144,"java_path":"","backend_url":"http://127.0.0.1:3001","auto_connect_server":"127.0.0.1:25565","fullscreen":false,"profile":"apex"}}'
  tarnhold-invoke open_external_url '{"url":"https://example.org"}'
  tarnhold-invoke dev_login '{"backendUrl":"http://127.0.0.1:3001"}'
  tarnhold-invoke --config build/fixtures/launcher.json launch_minecraft \
    '{"params":{"username":"Steve","uuid":"5d2a9e47-8c31-4f0b-b6e2-71a4c9d03f12","access_token":"TOKEN","ram_mb":2048,"java_path":"","backend_url":"http://127.0.0.1:3001","profile":"scout"}}'
)";

// Exit code 2 marks a call that never reached a command, apart from 1 for a command that ran and
// failed. The text goes to stderr, so stdout stays free of anything that is not JSON.
int usage() {
    std::fputs(kHelp, stderr);
    return 2;
}

// Another configuration file in place of the compiled one; the signing key stays the compiled one.
std::optional<tarnhold::Config> load_config(const char* file) {
    auto config = tarnhold::load_config_file(file, tarnhold::build_config().signing_key);
    if (!config) {
        std::fprintf(stderr, "tarnhold-invoke: %s\n", config.error().c_str());
        return std::nullopt;
    }
    return *config;
}

}  // namespace

// Runs in a fixed order: options, arguments, output redirection, dispatch, waiting, closing line.
// Faults in the command line or configuration end with 2 before any command runs.
int main(int argc, char** argv) {
    std::vector<const char*> rest(argv + 1, argv + argc);
    if (!rest.empty() && (std::string_view(rest[0]) == "--help" || std::string_view(rest[0]) == "-h" ||
                          std::string_view(rest[0]) == "help")) {
        std::fputs(kHelp, stdout);
        return 0;
    }
    std::optional<tarnhold::Config> config;
    // The option is recognised only in first place; after a command name it would count as an
    // argument.
    if (!rest.empty() && std::string_view(rest[0]) == "--config") {
        if (rest.size() < 2) return usage();
        config = load_config(rest[1]);
        if (!config) return 2;
        // Drops the option and its value, so that rest[0] is the command name in both branches.
        rest.erase(rest.begin(), rest.begin() + 2);
    } else {
        config = tarnhold::build_config();
    }
    if (rest.empty() || rest.size() > 2) return usage();
    // With SIGPIPE ignored, writing to a pipe whose reader has gone returns an error instead of
    // killing the process in the middle of a command.
    std::signal(SIGPIPE, SIG_IGN);
    // A command called without ARGS_JSON gets an empty object, not null, so handlers see an object
    // in either case.
    nlohmann::ordered_json args = nlohmann::ordered_json::object();
    if (rest.size() == 2) {
        // Two failures share one message: text that does not parse gets the parser's reason
        // appended, while valid JSON of another kind, such as [1], gets the bare sentence.
        auto parsed = tarnhold::parse_json_limited(rest[1], tarnhold::kMaxBridgeMessageBytes);
        if (!parsed || !parsed->is_object()) {
            std::fprintf(stderr, "ARGS_JSON must be a JSON object%s%s\n", parsed ? "" : ": ",
                         parsed ? "" : parsed.error().c_str());
            return 2;
        }
        args = std::move(*parsed);
    }
    // JSON lines go to a private copy of stdout; fd 1 itself is pointed at stderr so that tools run with
    // inherited streams (tar, the Forge installer) cannot mix their output into the JSON lines.
    FILE* json_out = stdout;
    // The 3 asks for a descriptor above the standard streams, and close-on-exec keeps child
    // programs from inheriting it. If the copy or fdopen fails, json_out stays stdout and fd 1 is
    // left alone.
    if (int copy = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3); copy >= 0) {
        if (FILE* f = ::fdopen(copy, "w")) {
            json_out = f;
            // Anything still buffered in stdout has to leave before fd 1 changes its target, or it
            // would come out on stderr.
            std::fflush(stdout);
            ::dup2(STDERR_FILENO, STDOUT_FILENO);
        }
    }
    // The configuration is moved out here, so the local optional must not be read after this
    // point.
    const tarnhold::HostContext host{std::move(*config), tarnhold::Platform::native(),
                                     tarnhold::Environment::from_process()};
    // Shared with the AppHandle; main keeps its own pointer because it needs the mutex for the
    // last line.
    auto sink = std::make_shared<JsonLineSink>(json_out);
    tarnhold::CallContext call{host, tarnhold::AppHandle(sink), nullptr};
    const auto table = tarnhold::make_command_table();
    const std::string name = rest[0];
    auto result = table.dispatch(name, args, call);
    // dispatch answers in two layers: an empty optional means that the table has no such command,
    // and the expected inside carries the command's own outcome. Filling the empty case with an
    // error lets the code below dereference result without checking again.
    if (!result) result = std::unexpected(tarnhold::unknown_command_text(name));
    // A started game keeps talking after the command returns: wait until its threads have drained.
    // A preparation works on after its answer too.
    if (*result && (name == "launch_minecraft" || name == "prepare_game")) call.app.wait_background_idle();
    // Taken only after the wait above: background threads need this mutex to emit, so holding it
    // earlier would block them and the wait with them. It is kept until main returns, so no event
    // line can come after the result line.
    std::lock_guard lk(sink->m_);
    // An indent of -1 keeps the JSON on one line. The replace handler turns invalid UTF-8, for
    // instance from a tool's error text, into replacement characters where dump would otherwise
    // throw.
    const auto dump = [](const nlohmann::ordered_json& j) {
        return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
    };
    if (*result) {
        write_line(json_out, dump(nlohmann::ordered_json{{"result", **result}}));
        return 0;
    }
    write_line(json_out, dump(nlohmann::ordered_json{{"error", result->error()}}));
    return 1;
}
