#include "launch/authlib.hpp"

#include <system_error>
#include <vector>

#include "core/version.hpp"
#include "launch/tools.hpp"
#include "platform/crypto.hpp"
#include "platform/text.hpp"

namespace tarnhold {

namespace fs = std::filesystem;

fs::path authlib_injector_path(const fs::path& game_dir) { return game_dir / "bin" / "authlib-injector.jar"; }

std::string yggdrasil_endpoint(std::string_view backend_base) { return std::string(backend_base) + "/yggdrasil"; }

void ensure_authlib_injector(const HostContext& host, const AppHandle& app, const fs::path& game_dir,
                             std::string_view backend_base) {
    const fs::path agent = authlib_injector_path(game_dir);
    std::error_code ec;
    if (fs::exists(agent, ec)) {
        // A damaged agent ends every launch at the JVM's start: it is fetched again. Hashing it costs
        // about a millisecond.
        const std::string want = host.config.digest("authlib_injector");
        auto have = sha256_file_hex(agent);
        if (want.empty() || (have && constant_time_equal(*have, ascii_lower(want)))) return;
        emit_log(app, "> authlib-injector повреждён и будет загружен заново.");
        fs::remove(agent, ec);
    }
    emit_log(app, "> Загрузка authlib-injector для авторизации скинов...");
    const std::string primary = std::string(backend_base) + "/cdn/bin/authlib-injector.jar";
    if (download_file_checked(host, primary, agent, "authlib_injector")) return;
    // A second failure only leaves the agent out of this launch.
    (void)download_file_checked(host, host.config.sources.authlib_injector, agent, "authlib_injector");
}

bool probe_yggdrasil(const HostContext& host, std::string_view endpoint) {
    if (!is_http_url(endpoint)) return false;
    std::vector<std::string> argv = curl_command(CurlReply::Json, "3");
    // The body goes to /dev/null, which leaves the status code from -w as the only standard
    // output. With -L it is the code of the last response, so a 302 leading to a 200 prints 200.
    argv.insert(argv.end(), {"-H", "User-Agent: TarnholdLauncher/" + std::string(kLauncherVersion), "-H",
                             "X-Tarnhold-Launcher: official", "-L", "-o", "/dev/null", "-w", "%{http_code}",
                             std::string(endpoint)});
    auto run = run_json_request(host, argv);
    // Only an exact 200 counts; a 204 or a failed run is unreachable.
    return run && trim(utf8_lossy(run->out)) == "200";
}

std::optional<std::string> authlib_agent_argument(const HostContext& host, const AppHandle& app,
                                                  std::string_view backend_base, const fs::path& agent_file) {
    const std::string endpoint = yggdrasil_endpoint(backend_base);
    const bool reachable = probe_yggdrasil(host, endpoint);
    std::error_code ec;
    // Tested before reachability, so a missing jar is not logged as a network problem.
    if (!fs::exists(agent_file, ec)) return std::nullopt;
    if (!reachable) {
        emit_log(app, "> Внимание: Yggdrasil сервер недоступен по сети. Запуск в локальном режиме без инжектора.");
        return std::nullopt;
    }
    emit_log(app, "> Yggdrasil подключен: " + endpoint);
    // The JVM hands the text after the equals sign to the agent as its options.
    return "-javaagent:" + path_to_text(agent_file) + "=" + endpoint;
}

}  // namespace tarnhold
