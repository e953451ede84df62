#include "launch/jna.hpp"

#include <system_error>

#include "launch/progress.hpp"
#include "launch/tools.hpp"
#include "platform/crypto.hpp"
#include "platform/files.hpp"
#include "platform/text.hpp"

namespace tarnhold {

namespace fs = std::filesystem;

namespace {

// Copies from over to unless to already holds the right bytes (the configured digest, or from's own
// when none is configured): a warm launch then writes nothing. Failures are ignored.
void copy_unless_same(const fs::path& from, const fs::path& to, std::string want) {
    if (!path_present(from)) return;
    want = ascii_lower(std::move(want));
    if (want.empty()) want = sha256_file_hex(from).value_or("");
    if (!want.empty()) {
        if (auto have = sha256_file_hex(to); have && *have == want) return;
    }
    std::error_code ec;
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
}

}  // namespace

void provision_jna(const HostContext& host, const AppHandle& app, const fs::path& game_dir) {
    const fs::path jna = game_dir / "libraries" / "net" / "java" / "dev" / "jna";
    const fs::path a = jna / "jna" / "5.14.0" / "jna-5.14.0.jar";
    const fs::path b = jna / "jna-platform" / "5.14.0" / "jna-platform-5.14.0.jar";
    const std::string& central = host.config.sources.maven_central;
    if (!path_present(a)) {
        emit_log(app, "> Загрузка JNA 5.14.0 (macOS stability fix)...");
        (void)download_file_checked(host, central + "/maven2/net/java/dev/jna/jna/5.14.0/jna-5.14.0.jar", a, "jna");
    }
    if (!path_present(b)) {
        (void)download_file_checked(
            host, central + "/maven2/net/java/dev/jna/jna-platform/5.14.0/jna-platform-5.14.0.jar", b, "jna_platform");
    }
    // The libraries name 5.12.1, and the game must load 5.14.0 under that name.
    copy_unless_same(a, jna / "jna" / "5.12.1" / "jna-5.12.1.jar", host.config.digest("jna"));
    copy_unless_same(b, jna / "jna-platform" / "5.12.1" / "jna-platform-5.12.1.jar",
                     host.config.digest("jna_platform"));
    emit_progress(app, "Подготовка аргументов запуска...", progress::kArguments);
}

}  // namespace tarnhold
