#include "launch/java.hpp"

#include <cctype>
#include <set>
#include <sys/stat.h>
#include <utility>

#include "core/game_dir.hpp"
#include "launch/progress.hpp"
#include "launch/tools.hpp"
#include "platform/text.hpp"
#include "core/settings.hpp"

namespace tarnhold {

namespace fs = std::filesystem;

fs::path runtime_dir(const fs::path& game_dir) { return game_dir / "runtime" / "jre-17"; }

fs::path runtime_staging_dir(const fs::path& game_dir) { return game_dir / "runtime" / ".jre-17.unpacking"; }

fs::path runtime_archive_path(const HostContext& host, const fs::path& game_dir) {
    return game_dir / "runtime" / host.platform.runtime_archive_name;
}

namespace {

bool is_java_name(const fs::path& name) { return ascii_lower(name.string()) == "java"; }

using DirId = std::pair<dev_t, ino_t>;

// Each real directory is searched once, so a link cycle ends the descent instead of recursing forever.
std::optional<fs::path> search(const fs::path& dir, std::set<DirId>& seen) {
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
    if (!seen.insert({st.st_dev, st.st_ino}).second) return std::nullopt;
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return std::nullopt;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const fs::path p = it->path();
        std::error_code kind_ec;
        if (fs::is_directory(p, kind_ec)) {
            if (auto found = search(p, seen)) return found;
        } else if (is_java_name(p.filename())) {
            return p;
        }
    }
    return std::nullopt;
}

bool exists_at(const fs::path& p) {
    std::error_code ec;
    return fs::exists(p, ec);
}

bool has_version_marker(std::string_view text) {
    for (std::string_view m : {"\"17.", "\"21.", "version 17", "version 21"})
        if (text.find(m) != std::string_view::npos) return true;
    return false;
}

}  // namespace

std::optional<fs::path> find_executable_in_dir(const fs::path& dir) {
    std::set<DirId> seen;
    return search(dir, seen);
}

std::expected<std::string, std::string> ensure_effective_java(const HostContext& host, const AppHandle& app,
                                                              const std::optional<std::string>& java_path,
                                                              std::string_view backend_url, const fs::path& game_dir) {
    const std::string base = sanitize_backend_url(backend_url, host.config);
    const Platform& platform = host.platform;

    if (java_path) {
        const std::string chosen = trim(*java_path);
        if (!chosen.empty()) {
            if (exists_at(chosen)) {
                emit_log(app, "> Используется указанная вручную Java: " + chosen);
                return chosen;
            }
            emit_log(app, "> Внимание: Указанный путь к Java не найден (" + chosen + "). Автоматический поиск...");
        }
    }

    const fs::path jre = runtime_dir(game_dir);
    if (auto found = find_executable_in_dir(jre)) {
        std::error_code ec;
        fs::permissions(*found, static_cast<fs::perms>(0755), fs::perm_options::replace, ec);
        const std::string text = path_to_text(*found);
        emit_log(app, "> Найдена портативная Java 17: " + text);
        return text;
    }

    for (const auto& candidate : platform.java_paths_launch) {
        if (exists_at(candidate)) {
            emit_log(app, "> Обнаружена системная Java: " + candidate);
            return candidate;
        }
    }

    if (auto run = run_tool_collect(host, {"java", "-version"})) {
        const std::string text = utf8_lossy(run->out) + " " + utf8_lossy(run->err);
        if (has_version_marker(text)) {
            emit_log(app, "> Используется системная Java из PATH.");
            return std::string("java");
        }
    }

    std::error_code ec;
    fs::create_directories(jre, ec);
    const fs::path archive = runtime_archive_path(host, game_dir);
    const std::string primary = base + "/cdn/runtime/" + platform.runtime_archive_name;
    const std::string fallback = host.config.sources.temurin_releases + platform.runtime_fallback_path;
    emit_progress(app, "Загрузка нативной Java 17 для " + platform.label + "...", progress::kJavaDownload,
                  platform.runtime_archive_name);
    emit_log(app, "> Java 17 не обнаружена на компьютере. Загрузка нативной Java 17 (" + platform.label + ") с CDN...");
    emit_log(app, "> Загрузка архива: " + primary);
    if (auto first = download_file_checked(host, primary, archive, platform.runtime_digest_key); !first) {
        emit_log(app, "> Ошибка загрузки с CDN (" + first.error() + "), переключение на резервный канал...");
        if (auto second = download_file_checked(host, fallback, archive, platform.runtime_digest_key); !second)
            return std::unexpected("Не удалось загрузить среду Java 17 для " + platform.name + ": " + second.error());
    }

    emit_progress(app, "Распаковка Java 17 для " + platform.name + "...", progress::kJavaUnpack);
    emit_log(app, "> Распаковка файлов Java 17 в runtime/jre-17...");
    fs::create_directories(jre, ec);
    // Unpacked beside jre-17 and moved in only when tar succeeded: a killed or failed unpack must not
    // leave a half-written java that later counts as installed.
    const fs::path staging = runtime_staging_dir(game_dir);
    fs::remove_all(staging, ec);
    fs::create_directories(staging, ec);
    if (auto unpacked = extract_tar_gz(host, archive, staging); !unpacked) {
        fs::remove_all(staging, ec);
        return std::unexpected(unpacked.error());
    }
    fs::remove_all(jre, ec);
    fs::rename(staging, jre, ec);
    if (ec) {
        const std::string why = os_error_text(ec.value());
        fs::remove_all(staging, ec);
        return std::unexpected("Failed to move the unpacked runtime into " + path_to_text(jre) + ": " + why);
    }

    if (auto found = find_executable_in_dir(jre)) {
        const std::string text = path_to_text(*found);
        emit_log(app, "> Нативная Java 17 для " + platform.name + " готова: " + text);
        return text;
    }
    return std::unexpected(std::string("Архив Java 17 распакован, но файл bin/java не найден."));
}

std::string detect_java(const HostContext& host) {
    if (auto game_dir = ensure_game_dirs(host)) {
        if (auto found = find_executable_in_dir(runtime_dir(*game_dir))) return path_to_text(*found);
    }
    for (const auto& candidate : host.platform.java_paths_detect)
        if (exists_at(candidate)) return candidate;
    return "java";
}

}  // namespace tarnhold
