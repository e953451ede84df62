/*
 * Finds or installs the java that a launch will run. ensure_effective_java tries the cheapest
 * source first and returns at the first that serves; only when no source does is the kept archive
 * unpacked again or a new one downloaded. The steps share no memory: they meet on disk under
 * <game>/runtime, where the archive, the staging folder, jre-17 and its file list lie side by
 * side. Fetching must therefore come before unpacking, and the file list is made only once the new
 * tree is in place. detect_java walks a shorter version of the same ladder to suggest a path.
 */
#include "launch/java.hpp"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <set>
#include <vector>
#include <sys/stat.h>
#include <utility>

#include "core/game_dir.hpp"
#include "launch/progress.hpp"
#include "launch/tools.hpp"
#include "platform/crypto.hpp"
#include "platform/text.hpp"
#include "core/settings.hpp"

namespace tarnhold {

namespace fs = std::filesystem;

fs::path runtime_dir(const fs::path& game_dir) { return game_dir / "runtime" / "jre-17"; }

// A sibling of jre-17, so the finished tree can be moved in by a plain rename, which does not work
// across file systems.
fs::path runtime_staging_dir(const fs::path& game_dir) { return game_dir / "runtime" / ".jre-17.unpacking"; }

fs::path runtime_archive_path(const HostContext& host, const fs::path& game_dir) {
    return game_dir / "runtime" / host.platform.runtime_archive_name;
}

namespace {

// The whole name must match: "java" and "JAVA" do, "javac" and "java.exe" do not.
bool is_java_name(const fs::path& name) { return ascii_lower(name.string()) == "java"; }

using DirId = std::pair<dev_t, ino_t>;

// Whether `p`, links resolved, lies inside `root` (itself resolved).
bool resolves_inside(const fs::path& root, const fs::path& p) {
    std::error_code ec;
    // Fails for a dangling link or an entry that has just vanished, and both then count as not
    // inside.
    const fs::path real = fs::canonical(p, ec);
    if (ec) return false;
    // With root /g/runtime/jre-17, a real path of /g/runtime/jre-17/bin/java gives "bin/java" and
    // is inside; /usr/bin/java gives "../../../usr/bin/java" and is not. Comparing components
    // rather than text also keeps a neighbour such as jre-17.old out.
    const fs::path rel = real.lexically_relative(root);
    return !rel.empty() && *rel.begin() != "..";
}

// Each real directory is searched once, so a link cycle ends the descent instead of recursing forever.
// Nothing is reached through a link that leads out of the runtime's folder: its java would be
// marked executable and run wherever it lies.
std::optional<fs::path> search(const fs::path& root, const fs::path& dir, std::set<DirId>& seen) {
    struct stat st {};
    // stat follows links, so device and inode identify the directory itself, whichever path led to
    // it.
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
    if (!seen.insert({st.st_dev, st.st_ino}).second) return std::nullopt;
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return std::nullopt;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const fs::path p = it->path();
        // Stands before both branches, so it holds for a linked directory as well as for a linked
        // java file.
        if (!resolves_inside(root, p)) continue;
        std::error_code kind_ec;
        // Follows links too. A directory that is itself called "java" is descended into, never
        // returned as the executable. Entries come in no set order, so with several java files in
        // the tree which one is found first is not fixed.
        if (fs::is_directory(p, kind_ec)) {
            if (auto found = search(root, p, seen)) return found;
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

// The opening quote ties the number to the start of the version: "17.0.9" in quotes matches, while
// "11.0.17" does not, although it contains 17.
bool has_version_marker(std::string_view text) {
    for (std::string_view m : {"\"17.", "\"21.", "version 17", "version 21"})
        if (text.find(m) != std::string_view::npos) return true;
    return false;
}

// Why `java -version` shows no working Java 17 or 21, or nothing when it does.
std::optional<std::string> java_does_not_run(const HostContext& host, const std::string& java) {
    // Java prints its version on stderr, so both streams are searched. The text decides, not the
    // exit status: a Java 11 that runs well is still refused, with a reason such as "java
    // -version: exit status: 0".
    auto run = run_tool_collect(host, {java, "-version"});
    if (!run) return run.error();
    if (has_version_marker(utf8_lossy(run->out) + " " + utf8_lossy(run->err))) return std::nullopt;
    return "java -version: " + run->status.describe();
}

bool archive_matches(const HostContext& host, const fs::path& archive, const std::string& digest_key) {
    const std::string expected = host.config.digest(digest_key);
    // With no digest configured nothing can vouch for the kept archive, so it does not match and
    // the caller goes on to download.
    if (expected.empty() || !exists_at(archive)) return false;
    auto actual = sha256_file_hex(archive);
    return actual && *actual == ascii_lower(expected);
}

}  // namespace

std::optional<fs::path> find_executable_in_dir(const fs::path& dir) {
    std::set<DirId> seen;
    std::error_code ec;
    // resolves_inside compares against resolved paths, so the root must be resolved as well; if
    // the game folder were reached through a link, every entry would otherwise seem to lie
    // outside. The path returned is thus the resolved one and may be spelled differently from
    // `dir`.
    const fs::path root = fs::canonical(dir, ec);
    if (ec) return std::nullopt;
    return search(root, root, seen);
}

bool runtime_points_outside(const fs::path& dir) {
    std::error_code ec;
    const fs::path root = fs::canonical(dir, ec);
    // A runtime that is not there yet points nowhere, so a first launch is not taken for a broken
    // install.
    if (ec) return false;
    // The iterator does not enter linked directories: each link is judged as an entry, and link
    // cycles cannot trap the walk.
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code e2;
        if (!it->is_symlink(e2)) continue;
        // A dangling link reaches nothing.
        if (fs::exists(it->path(), e2) && !resolves_inside(root, it->path())) return true;
    }
    return false;
}

std::expected<std::string, std::string> ensure_effective_java(const HostContext& host, const AppHandle& app,
                                                              const std::optional<std::string>& java_path,
                                                              std::string_view backend_url, const fs::path& game_dir) {
    const std::string base = sanitize_backend_url(backend_url, host.config);
    const Platform& platform = host.platform;

    if (java_path) {
        const std::string chosen = trim(*java_path);
        if (!chosen.empty()) {
            // The player's choice outranks everything below and is taken on existence alone,
            // without a version check. A path that is missing only logs a warning and falls
            // through to the search.
            if (exists_at(chosen)) {
                emit_log(app, "> Используется указанная вручную Java: " + chosen);
                return chosen;
            }
            emit_log(app, "> Внимание: Указанный путь к Java не найден (" + chosen + "). Автоматический поиск...");
        }
    }

    const fs::path jre = runtime_dir(game_dir);
    // Set when a portable runtime is present but unusable. It skips the system Javas and PATH, so
    // the runtime is repaired rather than quietly replaced by another Java. A jre-17 folder
    // without any java leaves it false, and the system Javas still get their turn.
    bool reinstall = false;
    // Has to come before the search, which passes over links leading outside and would simply find
    // nothing, or some other java, in such a tree.
    if (runtime_points_outside(jre)) {
        emit_log(app, "> Портативная Java 17 ссылается на файлы вне своей папки, она будет установлена заново.");
        reinstall = true;
    } else if (auto found = find_executable_in_dir(jre)) {
        std::error_code ec;
        // Restores the execute bit before the check below runs the file. A failure here is not
        // examined, since a java that cannot be executed fails that check anyway.
        fs::permissions(*found, static_cast<fs::perms>(0755), fs::perm_options::replace, ec);
        const std::string text = path_to_text(*found);
        // A replaced or cut-short runtime would be picked on every launch and the game would die at once.
        if (auto broken = java_does_not_run(host, text); !broken) {
            emit_log(app, "> Найдена портативная Java 17: " + text);
            return text;
        } else if (host.stop_requested()) {
            // A launch took over while the check ran: a stopped check says nothing about the runtime.
            return std::unexpected(std::string("the Java check was stopped"));
        } else {
            emit_log(app, "> Портативная Java 17 не запускается (" + *broken + "), она будет установлена заново.");
            reinstall = true;
        }
    }

    // These paths are accepted when they exist, in the list's order; only the java from PATH,
    // whose version is unknown, has to show a version marker.
    for (const auto& candidate : platform.java_paths_launch) {
        if (!reinstall && exists_at(candidate)) {
            emit_log(app, "> Обнаружена системная Java: " + candidate);
            return candidate;
        }
    }

    if (!reinstall) {
        if (auto run = run_tool_collect(host, {"java", "-version"})) {
            const std::string text = utf8_lossy(run->out) + " " + utf8_lossy(run->err);
            if (has_version_marker(text)) {
                emit_log(app, "> Используется системная Java из PATH.");
                // A bare name, not a path: whoever starts it must look it up in PATH, as
                // start_game_process does through opts.search_path.
                return std::string("java");
            }
        }
    }

    // A runtime that stopped working, or whose unpacking was cut short, is unpacked again from the archive
    // kept beside it when that is intact: never fetched again.
    if (archive_matches(host, runtime_archive_path(host, game_dir), platform.runtime_digest_key))
        return unpack_runtime(host, app, game_dir);
    return install_runtime(host, app, base, game_dir);
}

std::expected<void, std::string> fetch_runtime_archive(const HostContext& host, const AppHandle& app,
                                                       std::string_view base, const fs::path& game_dir) {
    const Platform& platform = host.platform;
    std::error_code ec;
    // Creates runtime/ on the way, which is where the archive is saved.
    fs::create_directories(runtime_dir(game_dir), ec);
    const fs::path archive = runtime_archive_path(host, game_dir);
    const std::string primary = std::string(base) + "/cdn/runtime/" + platform.runtime_archive_name;
    const std::string fallback = host.config.sources.temurin_releases + platform.runtime_fallback_path;
    emit_progress(app, "Загрузка нативной Java 17 для " + platform.label + "...", progress::kJavaDownload,
                  platform.runtime_archive_name);
    emit_log(app, "> Java 17 не обнаружена на компьютере. Загрузка нативной Java 17 (" + platform.label + ") с CDN...");
    emit_log(app, "> Загрузка архива: " + primary);
    // Both sources are checked under the same digest key, so the mirror must serve the very same
    // archive. The first error is only logged; the caller gets the second.
    if (auto first = download_file_checked(host, primary, archive, platform.runtime_digest_key); !first) {
        emit_log(app, "> Ошибка загрузки с CDN (" + first.error() + "), переключение на резервный канал...");
        if (auto second = download_file_checked(host, fallback, archive, platform.runtime_digest_key); !second)
            return std::unexpected("Не удалось загрузить среду Java 17 для " + platform.name + ": " + second.error());
    }
    return {};
}

std::expected<std::string, std::string> unpack_runtime(const HostContext& host, const AppHandle& app,
                                                       const fs::path& game_dir) {
    const Platform& platform = host.platform;
    const fs::path jre = runtime_dir(game_dir);
    const fs::path archive = runtime_archive_path(host, game_dir);
    emit_progress(app, "Распаковка Java 17 для " + platform.name + "...", progress::kJavaUnpack);
    emit_log(app, "> Распаковка файлов Java 17 в runtime/jre-17...");
    std::error_code ec;
    fs::create_directories(jre, ec);
    // Unpacked beside jre-17 and moved in only when tar succeeded: a killed or failed unpack must not
    // leave a half-written java that later counts as installed.
    const fs::path staging = runtime_staging_dir(game_dir);
    // Clears what a killed unpack may have left, so that old files do not mix with the new ones.
    fs::remove_all(staging, ec);
    fs::create_directories(staging, ec);
    if (auto unpacked = extract_tar_gz(host, archive, staging); !unpacked) {
        fs::remove_all(staging, ec);
        return std::unexpected(unpacked.error());
    }
    // The list of the old tree goes first: it must never describe a tree it was not made from.
    fs::remove(runtime_file_list_path(game_dir), ec);
    // A directory cannot be renamed over one that still has files in it. If this removal fails
    // part-way, the rename fails too and is reported below.
    fs::remove_all(jre, ec);
    fs::rename(staging, jre, ec);
    if (ec) {
        // Taken before the clean-up, which overwrites ec.
        const std::string why = os_error_text(ec.value());
        fs::remove_all(staging, ec);
        return std::unexpected("Failed to move the unpacked runtime into " + path_to_text(jre) + ": " + why);
    }
    // Without the list a later check cannot tell a damaged runtime from a good one; the launch goes on.
    (void)write_runtime_file_list(game_dir);

    // Searched for rather than assumed at bin/java, so a top folder inside the archive does no
    // harm.
    if (auto found = find_executable_in_dir(jre)) {
        const std::string text = path_to_text(*found);
        emit_log(app, "> Нативная Java 17 для " + platform.name + " готова: " + text);
        return text;
    }
    return std::unexpected(std::string("Архив Java 17 распакован, но файл bin/java не найден."));
}

std::expected<std::string, std::string> install_runtime(const HostContext& host, const AppHandle& app,
                                                        std::string_view base, const fs::path& game_dir) {
    // A failed download returns before unpack_runtime removes anything, so an existing jre-17
    // stays as it was.
    if (auto fetched = fetch_runtime_archive(host, app, base, game_dir); !fetched)
        return std::unexpected(fetched.error());
    return unpack_runtime(host, app, game_dir);
}

// Beside the tree, not in it, so the list never lists itself; for the same reason unpack_runtime
// has to delete it separately.
fs::path runtime_file_list_path(const fs::path& game_dir) { return game_dir / "runtime" / "jre-17.files"; }

std::expected<nlohmann::ordered_json, std::string> list_runtime_tree(const fs::path& dir) {
    std::vector<std::pair<std::string, fs::path>> found;
    std::error_code ec;
    fs::recursive_directory_iterator it(dir, fs::directory_options::none, ec);
    if (ec) return std::unexpected(path_to_text(dir) + ": " + os_error_text(ec.value()));
    for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (ec) return std::unexpected(path_to_text(dir) + ": " + os_error_text(ec.value()));
        std::error_code kind_ec;
        // Looks at the link itself, so a link to a directory is kept as an entry. Real directories
        // are left out, and an empty one leaves no trace in the list.
        const auto st = it->symlink_status(kind_ec);
        if (kind_ec || fs::is_directory(st)) continue;
        found.emplace_back(it->path().lexically_relative(dir).generic_string(), it->path());
    }
    // Directory order is arbitrary; sorting makes equal trees give equal lists.
    std::sort(found.begin(), found.end());
    nlohmann::ordered_json files = nlohmann::ordered_json::array();
    for (const auto& [rel, full] : found) {
        nlohmann::ordered_json entry;
        // Names need not be UTF-8, and dump() throws on text that is not.
        entry["path"] = utf8_lossy(rel);
        std::error_code e2;
        if (fs::is_symlink(fs::symlink_status(full, e2))) {
            // Only the target's text is recorded, so a dangling link does not fail the listing.
            entry["link"] = utf8_lossy(fs::read_symlink(full, e2).string());
        } else {
            const auto size = fs::file_size(full, e2);
            // One unreadable file fails the whole listing: a list that left it out would pass for
            // complete.
            if (e2) return std::unexpected(path_to_text(full) + ": " + os_error_text(e2.value()));
            auto digest = sha256_file_hex(full);
            if (!digest) return std::unexpected(path_to_text(full) + ": " + digest.error());
            entry["size"] = size;
            entry["sha256"] = *digest;
        }
        files.push_back(std::move(entry));
    }
    nlohmann::ordered_json out;
    out["files"] = std::move(files);
    return out;
}

std::expected<void, std::string> write_runtime_file_list(const fs::path& game_dir) {
    auto listing = list_runtime_tree(runtime_dir(game_dir));
    if (!listing) return std::unexpected(listing.error());
    const fs::path list = runtime_file_list_path(game_dir);
    // Written under another name and then renamed, so a reader finds a whole list or none, never
    // half of one. The inner block closes the file before the rename.
    const fs::path temp = list.parent_path() / ".jre-17.files.part";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out << listing->dump(2) << "\n";
        // A stream stays failed once a write has failed, so this one test covers the output above
        // as well.
        if (!out.flush()) return std::unexpected("Failed to write " + path_to_text(temp));
    }
    std::error_code ec;
    fs::rename(temp, list, ec);
    if (ec) {
        fs::remove(temp, ec);
        return std::unexpected("Failed to write " + path_to_text(list) + ": " + os_error_text(ec.value()));
    }
    return {};
}

std::string detect_java(const HostContext& host) {
    if (auto game_dir = ensure_game_dirs(host)) {
        // Unlike ensure_effective_java, this neither runs the java it finds nor changes its
        // permissions, so the suggestion may still be refused at launch.
        if (auto found = find_executable_in_dir(runtime_dir(*game_dir))) return path_to_text(*found);
    }
    for (const auto& candidate : host.platform.java_paths_detect)
        if (exists_at(candidate)) return candidate;
    return "java";
}

}  // namespace tarnhold
