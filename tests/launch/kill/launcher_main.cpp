// A launcher process for the kill-and-relaunch test: the real launch command on a machine without a
// system Java (so the runtime is downloaded), events printed as JSON lines like tarnhold-invoke.
// usage: kill_test_launcher CONFIG_FILE SIGNING_KEY_FILE PARAMS_JSON
#include <csignal>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>

#include "commands/commands.hpp"
#include "core/config.hpp"

namespace {

// A file that cannot be opened yields an empty string, not an error.
std::string slurp(const char* file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

class LineSink : public tarnhold::EventSink {
public:
    void emit(std::string_view event, const std::string& payload_json) override {
        std::lock_guard lk(m_);
        // The payload is inserted as it is, so it must already be JSON on one line; only the event
        // name is quoted here. The flush matters because stdout is a pipe under the test and would
        // otherwise be buffered in blocks.
        std::printf("{\"event\":%s,\"payload\":%s}\n", nlohmann::json(std::string(event)).dump().c_str(),
                    payload_json.c_str());
        std::fflush(stdout);
    }
    std::mutex m_;
};

}  // namespace

// Exits with 0 after a launch, 1 when the command fails and 2 for bad arguments or configuration.
int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: kill_test_launcher CONFIG_FILE SIGNING_KEY_FILE PARAMS_JSON\n");
        return 2;
    }
    std::signal(SIGPIPE, SIG_IGN);
    std::string key = slurp(argv[2]);
    while (!key.empty() && (key.back() == '\n' || key.back() == ' ')) key.pop_back();
    auto config = tarnhold::parse_config(slurp(argv[1]), key);
    if (!config) {
        std::fprintf(stderr, "config: %s\n", config.error().c_str());
        return 2;
    }
    tarnhold::Platform platform = tarnhold::Platform::linux_x64();
    platform.java_paths_launch.clear();
    platform.java_paths_detect.clear();
    const tarnhold::HostContext host{std::move(*config), platform, tarnhold::Environment::from_process()};
    auto sink = std::make_shared<LineSink>();
    tarnhold::CallContext call{host, tarnhold::AppHandle(sink), nullptr};
    const auto table = tarnhold::make_command_table();
    auto args = nlohmann::ordered_json::parse(argv[3]);
    auto result = table.dispatch("launch_minecraft", args, call);
    // The outer result tells whether the command exists, the inner one whether it succeeded.
    // Background work is waited for before the lock is taken, because events emitted meanwhile
    // need the same mutex, and the result line comes after them.
    if (result && *result) call.app.wait_background_idle();
    std::lock_guard lk(sink->m_);
    if (result && *result) {
        std::printf("{\"result\":null}\n");
        return 0;
    }
    std::printf("%s\n",
                nlohmann::ordered_json{{"error", result ? result->error() : std::string("no command")}}.dump().c_str());
    return 1;
}
