/*
 * Brings the game directory to a state where Forge can be launched. install_forge returns early
 * when both version files parse and the listed libraries are present; otherwise it places the
 * vanilla version file, downloads the installer and runs it as a child process. Each step needs
 * the one before it, and the first failure ends the stage with its text. The version files on disk
 * are the only record of an earlier installation, so they are read again on each call.
 */
#include "launch/forge.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <unistd.h>

#include "core/json_input.hpp"

#include "core/disk_space.hpp"
#include "launch/args.hpp"
#include "launch/progress.hpp"
#include "launch/tools.hpp"
#include "platform/files.hpp"
#include "platform/text.hpp"

namespace tarnhold {

namespace fs = std::filesystem;

namespace {

// The installation counts only with every library its version file lists: a deleted one would
// leave the game without a class-path entry on every launch.
bool libraries_present(const HostContext& host, const fs::path& game_dir, const nlohmann::json& version) {
    // A version file without a library array has nothing to check and counts as complete.
    const auto it = version.find("libraries");
    if (it == version.end() || !it->is_array()) return true;
    for (const auto& lib : *it) {
        if (!library_allowed(lib, host.platform)) continue;
        // Libraries for other platforms were skipped above, and an entry for which library_file
        // gives no path is passed over. Only presence is checked, not content.
        if (auto file = library_file(game_dir / "libraries", lib); file && !path_present(fs::path(*file))) return false;
    }
    return true;
}

// The first source, else the second; the error is the second one's.
std::expected<void, std::string> fetch_with_fallback(const HostContext& host, const std::string& first,
                                                     const std::string& second, const fs::path& dest,
                                                     std::string_view digest_key) {
    // An empty digest_key means a plain download; otherwise the same digest check applies to both
    // sources.
    auto fetch = [&](const std::string& url) {
        return digest_key.empty() ? download_file(host, url, dest) : download_file_checked(host, url, dest, digest_key);
    };
    if (fetch(first)) return {};
    return fetch(second);
}

void write_if_missing(const fs::path& file, std::string_view content) {
    // O_EXCL: an existing profile file, whatever it holds, is never touched.
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    // Any failure to open is ignored, an existing file being the usual one.
    if (fd < 0) return;
    (void)!::write(fd, content.data(), content.size());
    ::close(fd);
}

// The installer's own output goes to the launch's record, line by line as it comes (the page keeps
// its fixed lines); standard error marked as the game's is.
std::expected<ExitStatus, std::string> run_installer(const AppHandle& app, const std::vector<std::string>& argv,
                                                     const ProcessOptions& opts) {
    auto child = spawn_piped(argv, opts);
    if (!child) return std::unexpected(child.error());
    const char* prefix[2] = {"[Forge] ", "[Forge][ERR] "};
    // stream picks the prefix, 0 for standard output and 1 for standard error. Reading comes
    // before wait, since a child blocked on a full pipe would never exit.
    read_lines(*child, [&](int stream, std::string_view line) { app.record(prefix[stream] + utf8_lossy(line)); });
    return child->wait();
}

}  // namespace

// A version file counts only when it parses: a cut-short file is installed again, not kept forever.
std::optional<nlohmann::json> read_version_json(const fs::path& p) {
    // The size is checked before reading, so an oversized file is never loaded into memory.
    const auto size = regular_file_size(p);
    if (!size || *size > kMaxJsonFileBytes) return std::nullopt;
    auto text = read_whole_file(p);
    if (!text) return std::nullopt;
    auto parsed = parse_json_limited_unordered(*text, kMaxJsonFileBytes);
    // Valid JSON that is not an object is refused too, as callers look up keys in it.
    if (!parsed || !parsed->is_object()) return std::nullopt;
    return std::move(*parsed);
}

// The id serves as both folder and file name:
// versions/1.20.1-forge-47.3.0/1.20.1-forge-47.3.0.json.
fs::path forge_version_file(const fs::path& game_dir) {
    return game_dir / "versions" / std::string(kForgeVersionId) / (std::string(kForgeVersionId) + ".json");
}

fs::path vanilla_version_file(const fs::path& game_dir) {
    return game_dir / "versions" / std::string(kBaseVersion) / (std::string(kBaseVersion) + ".json");
}

std::string installer_java(std::string_view java) {
    if (!ascii_lower(std::string(java)).ends_with("javaw.exe")) return std::string(java);
    std::string candidate(java);
    replace_all(candidate, "javaw.exe", "java.exe");
    replace_all(candidate, "JAVAW.EXE", "java.exe");
    // The swapped path is used only if that file exists; otherwise the caller's Java is kept.
    return path_present(fs::path(candidate)) ? candidate : std::string(java);
}

// vanilla_ready runs once on either path, but not when the vanilla file can't be downloaded. A
// later step may still fail after it, so work it started can outlive an error returned from here.
std::expected<void, std::string> install_forge(const HostContext& host, const AppHandle& app, const fs::path& game_dir,
                                               std::string_view backend_base, std::string_view java,
                                               const std::function<void()>& vanilla_ready) {
    const fs::path forge_file = forge_version_file(game_dir);
    const fs::path vanilla_file = vanilla_version_file(game_dir);
    auto ready = [&] {
        if (vanilla_ready) vanilla_ready();
    };
    if (auto forge = read_version_json(forge_file);
        forge && read_version_json(vanilla_file) && libraries_present(host, game_dir, *forge)) {
        ready();
        return {};
    }

    const std::string base(backend_base);
    emit_progress(app, "Установка Forge 1.20.1...", progress::kForge);
    emit_log(app, "> Загрузка и установка Minecraft 1.20.1 Forge 47.3.0...");

    // A good vanilla file is kept even when only the Forge part has to be installed again.
    if (!read_version_json(vanilla_file)) {
        auto r = fetch_with_fallback(
            host, base + "/cdn/forge/1.20.1.json",
            host.config.sources.mojang_meta + "/v1/packages/599695fee750ab157846886c6e69583003f22d07/1.20.1.json",
            vanilla_file, "");
        if (!r) return std::unexpected(r.error());
    }
    // Must come after the vanilla file is in place and before the long installer steps, which the
    // caller's work can then overlap.
    ready();

    emit_progress(app, "Загрузка Forge установщика...", progress::kForgeDownload, "forge-installer.jar");
    const fs::path installer = game_dir / "forge-installer.jar";
    if (auto r = fetch_with_fallback(host, base + "/cdn/forge/" + std::string(kForgeInstallerName),
                                     host.config.sources.forge_maven + "/net/minecraftforge/forge/1.20.1-47.3.0/" +
                                         std::string(kForgeInstallerName),
                                     installer, "forge_installer");
        !r)
        return std::unexpected(r.error());

    // The Forge installer refuses a client directory without a launcher profile file, so an empty
    // one has to exist before it runs.
    write_if_missing(game_dir / "launcher_profiles.json", R"({"profiles":{}})");

    emit_progress(app, "Выполнение Forge installer...", progress::kForgeInstaller);
    emit_log(app, "> Запуск установки клиента Forge...");

    const std::string runner = installer_java(java);
    ProcessOptions opts = tool_options(host);
    opts.cwd = game_dir;
    auto status =
        run_installer(app, {runner, "-jar", path_to_text(installer), "--installClient", path_to_text(game_dir)}, opts);
    if (!status) return std::unexpected("Failed to run Forge installer with '" + runner + "': " + status.error());
    if (!status->success()) {
        // A full disk is a likely reason for a failed installer, so that text, when there is one,
        // replaces the general message.
        if (auto full = out_of_space_text(game_dir)) return std::unexpected(*full);
        return std::unexpected("Forge installer exited with an error");
    }

    std::error_code ec;
    // Reached only after success. An error here is ignored: a leftover installer doesn't spoil the
    // installation.
    fs::remove(installer, ec);
    emit_log(app, "> Forge 1.20.1 успешно установлен!");
    return {};
}

}  // namespace tarnhold
