// tarnhold-invoke COMMAND [ARGS_JSON]: runs one host command without a window.
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>
#include <mutex>

#include "app/commands.hpp"
#include "app/config.hpp"

namespace {

// JSON lines go to a private copy of stdout; fd 1 itself is pointed at stderr so that tools run with
// inherited streams (tar, the Forge installer) cannot mix their output into the JSON lines.
FILE* json_out = stdout;

void write_line(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), json_out);
    std::fflush(json_out);
}

class StdoutSink : public tarnhold::EventSink {
public:
    void emit(std::string_view event, const std::string& payload_json) override {
        std::lock_guard lk(m_);
        write_line("{\"event\":" + nlohmann::ordered_json(std::string(event)).dump() + ",\"payload\":" + payload_json + "}\n");
    }
    std::mutex m_;
};

int usage() {
    std::fprintf(stderr, "usage: tarnhold-invoke COMMAND [ARGS_JSON]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) return usage();
    std::signal(SIGPIPE, SIG_IGN);
    nlohmann::ordered_json args = nlohmann::ordered_json::object();
    if (argc == 3) {
        args = nlohmann::ordered_json::parse(argv[2], nullptr, false);
        if (args.is_discarded() || !args.is_object()) {
            std::fprintf(stderr, "ARGS_JSON must be a JSON object\n");
            return 2;
        }
    }
    if (int copy = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3); copy >= 0) {
        if (FILE* f = ::fdopen(copy, "w")) {
            json_out = f;
            std::fflush(stdout);
            ::dup2(STDERR_FILENO, STDOUT_FILENO);
        }
    }
    const tarnhold::HostContext host{tarnhold::build_config(), tarnhold::Platform::native(),
                                     tarnhold::Environment::from_process()};
    auto sink = std::make_shared<StdoutSink>();
    tarnhold::CallContext call{host, tarnhold::AppHandle(sink), nullptr};
    const auto table = tarnhold::make_command_table();
    const std::string name = argv[1];
    auto result = table.dispatch(name, args, call);
    if (!result) result = std::unexpected(tarnhold::unknown_command_text(name));
    // A started game keeps talking after the command returns: wait until its threads have drained.
    if (*result && name == "launch_minecraft") call.app.wait_background_idle();
    std::lock_guard lk(sink->m_);
    const auto dump = [](const nlohmann::ordered_json& j) {
        return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
    };
    if (*result) {
        write_line(dump(nlohmann::ordered_json{{"result", **result}}));
        return 0;
    }
    write_line(dump(nlohmann::ordered_json{{"error", result->error()}}));
    return 1;
}
