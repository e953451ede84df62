#include "launch/modpack.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include "core/json_input.hpp"
#include "launch/progress.hpp"
#include "launch/tools.hpp"
#include "platform/crypto.hpp"
#include "platform/files.hpp"
#include "platform/text.hpp"

namespace tarnhold {

namespace fs = std::filesystem;
using ojson = nlohmann::ordered_json;

namespace {

// A query value as the backend will read it back: every byte but the unreserved ones as %XX.
std::string percent_encode(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        }
    }
    return out;
}

bool has_parent_component(const fs::path& p) {
    for (const auto& part : p)
        if (part == "..") return true;
    return false;
}

// One manifest entry that needs fetching.
struct Fetch {
    size_t index;  // in the manifest, skipped entries counted
    std::string path;
    BatchFile file;
};

// The comparison form of a manifest path.
std::string path_key(const fs::path& rel, bool fold_case) {
    std::string k = rel.lexically_normal().generic_string();
    return fold_case ? ascii_lower(std::move(k)) : k;
}

// Forge loads what lies in mods/; only there do the profiles' files have to stay apart.
bool in_mods(const fs::path& rel, bool fold_case) {
    const fs::path normal = rel.lexically_normal();
    if (normal.begin() == normal.end()) return false;
    const std::string first = normal.begin()->string();
    return (fold_case ? ascii_lower(first) : first) == "mods" && std::next(normal.begin()) != normal.end();
}

// A profile id as one folder name: plain ids as they are, anything else (empty, "..", slashes) by digest.
std::string store_name(std::string_view profile, bool fold_case) {
    const bool plain =
        !profile.empty() && profile.size() <= 64 && std::all_of(profile.begin(), profile.end(), [](char c) {
            return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_';
        });
    if (!plain) return "profile-" + sha256_hex(profile).substr(0, 16);
    return fold_case ? ascii_lower(std::string(profile)) : std::string(profile);
}

// Which file is it: size, modification time and inode survive a rename, and a player's copy over
// the file changes at least one of them.
struct FileId {
    std::uint64_t size = 0;
    std::int64_t written = 0;
    std::uint64_t inode = 0;
    bool operator==(const FileId&) const = default;
};

std::optional<FileId> file_id(const fs::path& file) {
    struct stat st {};
    if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    std::error_code ec;
    const auto written = fs::last_write_time(file, ec);
    if (ec) return std::nullopt;
    return FileId{static_cast<std::uint64_t>(st.st_size), static_cast<std::int64_t>(written.time_since_epoch().count()),
                  static_cast<std::uint64_t>(st.st_ino)};
}

// The files the launcher put in place and for which profile, kept in G/profiles/installed.json and
// rewritten whole (atomically) after every change. A file counts as the launcher's only while it is
// exactly the file that was recorded; anything else is the player's and is never moved.
class InstallRecord {
public:
    explicit InstallRecord(fs::path game_dir) : file_(game_dir / kProfilesDir / "installed.json") {
        auto text = read_whole_file(file_);
        if (!text) return;
        auto j = nlohmann::json::parse(*text, nullptr, false);
        if (!j.is_object() || !j.contains("files") || !j["files"].is_object()) return;
        for (const auto& [path, e] : j["files"].items()) {
            // Only paths a manifest entry could have had.
            const fs::path rel(path);
            if (!e.is_object() || rel.empty() || rel.is_absolute() || has_parent_component(rel) ||
                in_managed_area(rel, false) || in_managed_area(rel, true))
                continue;
            auto get = [&](const char* key) { return e.contains(key) ? e[key] : nlohmann::json(); };
            const auto profile = get("profile"), size = get("size"), written = get("written"), inode = get("inode");
            if (!profile.is_string() || !size.is_number_unsigned() || !written.is_number_integer() ||
                !inode.is_number_unsigned())
                continue;
            entries_[path] = {profile.get<std::string>(),
                              {size.get<std::uint64_t>(), written.get<std::int64_t>(), inode.get<std::uint64_t>()}};
        }
    }

    struct Entry {
        std::string profile;
        FileId id;
    };
    const std::map<std::string, Entry>& entries() const { return entries_; }

    // The profile the file at `path` was installed for, while it is still that file.
    std::optional<std::string> owner(const std::string& path, const fs::path& file) const {
        auto it = entries_.find(path);
        if (it == entries_.end() || file_id(file) != it->second.id) return std::nullopt;
        return it->second.profile;
    }
    void put(const std::string& path, const std::string& profile, const fs::path& file) {
        if (auto id = file_id(file)) {
            entries_[path] = {profile, *id};
            changed_ = true;
        }
    }
    void set_owner(const std::string& path, const std::string& profile) {
        auto it = entries_.find(path);
        if (it == entries_.end() || it->second.profile == profile) return;
        it->second.profile = profile;
        changed_ = true;
    }
    void erase(const std::string& path) { changed_ |= entries_.erase(path) > 0; }
    void save() {
        if (!changed_) return;
        nlohmann::ordered_json files = nlohmann::ordered_json::object();
        for (const auto& [path, e] : entries_)
            files[path] = {
                {"profile", e.profile}, {"size", e.id.size}, {"written", e.id.written}, {"inode", e.id.inode}};
        std::error_code ec;
        fs::create_directories(file_.parent_path(), ec);
        if (write_file_atomically(file_, nlohmann::ordered_json{{"files", files}}.dump(2) + "\n")) changed_ = false;
    }

private:
    fs::path file_;
    std::map<std::string, Entry> entries_;
    bool changed_ = false;
};

bool is_hex(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

// An older launcher fetched into mods/ itself (".<name>.<16 hex digits>.part"); a killed one left those
// there. Nothing of ours is written there now, so any such file is a leftover.
void remove_old_temporaries(const fs::path& mods) {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(mods, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.size() < 2 + 1 + 16 + 5 || name[0] != '.' || !name.ends_with(".part")) continue;
        const std::string_view tail = std::string_view(name).substr(name.size() - 5 - 16 - 1, 17);
        if (tail[0] != '.' || !is_hex(tail.substr(1))) continue;
        std::error_code e2;
        if (it->is_regular_file(e2)) fs::remove(it->path(), e2);
    }
}

// Temporaries of files no manifest asked for in a day.

// Downloads waiting to run together. Two of them must not touch the same place (one path twice, or a
// file and a folder of the same name): the later entry then waits for the earlier ones, so that its
// up-to-date check and its result are those of one download after another.
class PendingFetches {
public:
    explicit PendingFetches(bool fold_case) : fold_case_(fold_case) {}

    bool collides(const fs::path& rel) const {
        const std::string k = key(rel);
        if (files_.contains(k) || folders_.contains(k)) return true;
        for (const auto& folder : folders_of(k))
            if (files_.contains(folder)) return true;
        return false;
    }
    void add(Fetch f, const fs::path& rel) {
        const std::string k = key(rel);
        files_.insert(k);
        for (auto& folder : folders_of(k)) folders_.insert(std::move(folder));
        fetches_.push_back(std::move(f));
    }
    bool empty() const { return fetches_.empty(); }
    std::vector<Fetch> take() {
        files_.clear();
        folders_.clear();
        return std::exchange(fetches_, {});
    }

private:
    std::string key(const fs::path& rel) const {
        std::string k = rel.lexically_normal().generic_string();
        return fold_case_ ? ascii_lower(std::move(k)) : k;
    }
    static std::vector<std::string> folders_of(const std::string& k) {
        std::vector<std::string> out;
        for (size_t slash = k.find('/'); slash != std::string::npos; slash = k.find('/', slash + 1))
            out.push_back(k.substr(0, slash));
        return out;
    }

    bool fold_case_;
    std::set<std::string> files_, folders_;
    std::vector<Fetch> fetches_;
};

}  // namespace

bool has_control_character(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u < 0x20 || u == 0x7f;
    });
}

bool in_managed_area(const fs::path& rel, bool fold_case) {
    const fs::path normal = rel.lexically_normal();
    if (normal.empty() || normal == ".") return true;
    // macOS file systems ignore case, so "BIN/x" lands in bin/ there.
    const std::string first = fold_case ? ascii_lower(normal.begin()->string()) : normal.begin()->string();
    for (std::string_view area : std::initializer_list<std::string_view>{
             "runtime", "bin", "libraries", "versions", "natives", "logs", "launcher-settings.json",
             "forge-installer.jar", kProfilesDir, kStagingDir, ".launch.lock", "support", "launcher_profiles.json",
             "assets"})
        if (first == area) return true;
    return false;
}

std::string url_host(std::string_view url) {
    size_t start = url.find("://");
    start = start == std::string_view::npos ? 0 : start + 3;
    std::string_view rest = url.substr(start);
    rest = rest.substr(0, rest.find_first_of("/?#"));
    if (size_t at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
    if (!rest.empty() && rest.front() == '[') return std::string(rest.substr(0, rest.find(']') + 1));
    return std::string(rest.substr(0, rest.find(':')));
}

std::string rewrite_manifest_url(std::string url, std::string_view backend_base, std::string_view default_host) {
    if (url.find("localhost") == std::string::npos && url.find("127.0.0.1") == std::string::npos) return url;
    replace_all(url, "http://localhost:3001", backend_base);
    replace_all(url, "http://127.0.0.1:3001", backend_base);
    replace_all(url, "localhost", default_host);
    replace_all(url, "127.0.0.1", default_host);
    return url;
}

std::expected<ModpackManifest, std::string> read_modpack_manifest(const HostContext& host,
                                                                  std::string_view backend_base,
                                                                  std::string_view profile) {
    const std::string url = std::string(backend_base) + "/api/modpack/manifest?profile=" + percent_encode(profile);
    if (!is_http_url(url)) return std::unexpected(non_http_url_error(url));
    std::vector<std::string> argv = curl_command(CurlReply::Json, "5");
    argv.insert(argv.end(), {"-L", url});
    auto run = run_json_request(host, argv);
    if (!run) return std::unexpected("Failed to execute curl: " + run.error());
    if (reply_too_large(*run)) return std::unexpected(reply_too_large_text());
    if (!run->status.success()) {
        const std::string said = trim(utf8_lossy(run->err));
        return std::unexpected("сервер не ответил (curl: " + run->status.describe() +
                               (said.empty() ? "" : ": " + said) + ")");
    }
    if (!is_valid_utf8(run->out)) return std::unexpected(std::string("ответ сервера не в UTF-8"));
    auto parsed = parse_json_limited(run->out, kMaxJsonReplyBytes);
    if (!parsed) return std::unexpected("неверный ответ сервера: " + parsed.error());
    const ojson& manifest = *parsed;
    auto files = manifest.is_object() ? manifest.find("files") : manifest.end();
    if (!manifest.is_object() || files == manifest.end() || !files->is_array())
        return std::unexpected(std::string("в ответе сервера нет списка файлов"));

    const std::string default_host = url_host(host.config.backend_url);
    const bool fold_case = host.platform.rule_os_name == "osx";
    ModpackManifest out;
    out.entries = files->size();
    for (size_t i = 0; i < files->size(); ++i) {
        const ojson& entry = (*files)[i];
        auto text_of = [&](const char* key) -> std::string {
            if (!entry.is_object()) return {};
            auto it = entry.find(key);
            return it != entry.end() && it->is_string() ? it->get<std::string>() : std::string();
        };
        ModpackFile f;
        f.index = i;
        f.path = text_of("path");
        if (entry.is_object()) {
            auto it = entry.find("size");
            if (it != entry.end() && it->is_number_unsigned()) f.size = it->get<std::uint64_t>();
        }
        f.url = rewrite_manifest_url(text_of("url"), backend_base, default_host);
        f.sha256 = text_of("sha256");

        // Only web addresses, and only files that stay inside the game directory and outside the
        // launcher's own areas (code it runs, its state). A control character is refused first: a NUL
        // ends the name where the file system reads it ("launcher-settings.json\0"), a line break forges
        // console lines.
        if (f.path.empty() || f.url.empty() || has_control_character(f.path) || has_control_character(f.url) ||
            !is_http_url(f.url))
            continue;
        const fs::path rel(f.path);
        if (rel.is_absolute() || has_parent_component(rel) || in_managed_area(rel, fold_case)) continue;
        out.files.push_back(std::move(f));
    }
    return out;
}

bool modpack_file_current(const fs::path& local, const ModpackFile& f) {
    std::error_code ec;
    if (!fs::exists(local, ec)) return false;
    auto have = fs::file_size(local, ec);
    if (ec || have != f.size) return false;
    if (f.sha256.empty()) return true;
    auto digest = sha256_file_hex(local);
    return digest && constant_time_equal(*digest, ascii_lower(f.sha256));
}

ModSyncSummary sync_modpack(const HostContext& host, const AppHandle& app, const fs::path& game_dir,
                            std::string_view backend_base, std::string_view profile, const ModSyncObserver& observer) {
    emit_progress(app, "Синхронизация сборки [" + std::string(profile) + "] с CDN...", progress::kModSync);
    // The launch goes on without the manifest, but the player is told the mods were not checked.
    auto manifest = read_modpack_manifest(host, backend_base, profile);
    if (!manifest) {
        ModSyncSummary summary;
        summary.manifest_error = manifest.error();
        emit_log(app, std::string(kManifestUncheckedLine) + manifest.error());
        return summary;
    }
    return sync_modpack_files(host, app, game_dir, *manifest, profile, observer);
}

ModSyncSummary sync_modpack_files(const HostContext& host, const AppHandle& app, const fs::path& game_dir,
                                  const ModpackManifest& manifest, std::string_view profile,
                                  const ModSyncObserver& observer) {
    const std::string profile_text(profile);
    ModSyncSummary summary;
    auto tell = [&](std::string_view file) {
        if (observer) observer(summary, file);
    };
    summary.listed = manifest.files.size();
    if (manifest.entries == 0) return summary;
    const bool fold_case = host.platform.rule_os_name == "osx";
    const size_t n = manifest.entries;

    std::set<std::string> listed;
    for (const ModpackFile& f : manifest.files) listed.insert(path_key(fs::path(f.path), fold_case));

    const fs::path staging = game_dir / kStagingDir;
    const fs::path stores = game_dir / kProfilesDir;
    auto store_of = [&](const std::string& p) { return stores / store_name(p, fold_case); };
    remove_old_temporaries(game_dir / "mods");
    remove_files_older_than(staging, std::chrono::hours(24));

    // Another profile's files leave mods/ for its store before this profile's come in.
    InstallRecord record(game_dir);
    auto shelve = [&](const std::string& path, const std::string& owner) {
        const fs::path to = store_of(owner) / fs::path(path);
        std::error_code ec;
        fs::create_directories(to.parent_path(), ec);
        fs::rename(game_dir / fs::path(path), to, ec);
        if (!ec) record.erase(path);
    };
    for (const auto& [path, e] : std::map(record.entries())) {
        const auto owner = record.owner(path, game_dir / fs::path(path));
        if (!owner) {
            record.erase(path);  // gone, or no longer the file the launcher put there
        } else if (!listed.contains(path_key(fs::path(path), fold_case)) && in_mods(fs::path(path), fold_case)) {
            shelve(path, *owner);
        }
    }
    record.save();

    // A file of this profile that is missing comes back from a store when it is the one the manifest
    // names: this profile's store first, then those of the others (a file several share).
    auto restore = [&](const ModpackFile& e, const fs::path& local) {
        std::vector<fs::path> candidates = {store_of(profile_text) / fs::path(e.path)};
        std::error_code ec;
        for (fs::directory_iterator it(stores, ec), end; !ec && it != end; it.increment(ec))
            if (it->path() != store_of(profile_text)) candidates.push_back(it->path() / fs::path(e.path));
        for (const auto& c : candidates) {
            const auto id = file_id(c);
            if (!id || id->size != e.size) continue;
            if (!e.sha256.empty()) {
                auto digest = sha256_file_hex(c);
                if (!digest || !constant_time_equal(*digest, ascii_lower(e.sha256))) continue;
            }
            fs::create_directories(local.parent_path(), ec);
            // Recorded first: a kill between the two leaves a record of a file that is not there, never a
            // file of ours that the record does not know.
            record.put(e.path, profile_text, c);
            record.save();
            fs::rename(c, local, ec);
            if (ec) {
                record.erase(e.path);
                continue;
            }
            // Folders the store no longer needs go with the last file (a folder with files stays).
            for (fs::path dir = c.parent_path(); dir != stores && dir.has_relative_path(); dir = dir.parent_path())
                if (!fs::remove(dir, ec)) break;
            return;
        }
    };

    // Each file's progress and log line are sent when its download begins, in manifest order; a failed
    // download is ignored.
    // A failed file is tried once more, quietly, before the next batch (which may touch the same place);
    // what still fails is listed once the sync is over.
    PendingFetches pending(fold_case);
    size_t attempted = 0;
    std::vector<std::pair<std::string, std::string>> missing;  // path, reason
    auto run_pending = [&] {
        const std::vector<Fetch> batch = pending.take();
        std::vector<BatchFile> list;
        list.reserve(batch.size());
        for (const auto& f : batch) list.push_back(f.file);
        attempted += batch.size();
        // A file is recorded as the launcher's, on disk, just before it is moved into place: a kill between
        // the two must never leave a file of ours in mods/ that the record does not know (it would pass for
        // the player's own and stay through every profile switch).
        auto landing = [&](const std::vector<size_t>& of_batch) {
            return [&, of_batch](size_t k, const fs::path& part) {
                record.put(batch[of_batch[k]].path, profile_text, part);
                record.save();
                ++summary.fetched;
                tell(batch[of_batch[k]].path);
            };
        };
        std::vector<size_t> all(batch.size());
        for (size_t k = 0; k < all.size(); ++k) all[k] = k;
        const auto first = download_files(
            host, list, kModSyncParallel,
            [&](size_t k) {
                const float share = static_cast<float>(batch[k].index) / static_cast<float>(n) *
                                    static_cast<float>(progress::kModSyncSpan);
                emit_progress(app, "Загрузка модов...", progress::kModSync + static_cast<std::uint32_t>(share),
                              batch[k].path);
                emit_log(app, "> Загрузка с CDN: " + batch[k].path);
                tell(batch[k].path);
            },
            landing(all));
        record.save();
        std::vector<size_t> failed;
        std::vector<BatchFile> again;
        for (size_t k = 0; k < first.size(); ++k) {
            if (first[k]) continue;
            // Not begun because the sync was asked to stop: left for whoever stopped it.
            if (first[k].error() == kTransferStoppedText) {
                summary.stopped = true;
                continue;
            }
            failed.push_back(k);
            again.push_back(list[k]);
        }
        if (failed.empty()) return;
        const auto second = download_files(
            host, again, kModSyncParallel, [](size_t) {}, landing(failed));
        record.save();
        for (size_t j = 0; j < failed.size(); ++j) {
            if (second[j]) continue;
            if (second[j].error() == kTransferStoppedText)
                summary.stopped = true;
            else
                missing.emplace_back(batch[failed[j]].path, second[j].error());
        }
    };

    for (const ModpackFile& e : manifest.files) {
        if (host.stop_requested()) {
            summary.stopped = true;
            break;
        }
        const fs::path rel(e.path);
        if (pending.collides(rel)) run_pending();
        const fs::path local = game_dir / rel;
        std::error_code ec;
        const auto owner = record.owner(e.path, local);
        if (modpack_file_current(local, e)) {
            if (owner) record.set_owner(e.path, profile_text);
            ++summary.in_place;
            continue;
        }
        // Another profile's version of this file is kept for that profile instead of overwritten.
        if (owner && *owner != profile_text) shelve(e.path, *owner);
        if (!fs::exists(local, ec)) {
            restore(e, local);
            if (modpack_file_current(local, e)) {
                ++summary.in_place;
                continue;
            }
        }
        // Written in the staging folder, out of Forge's sight, and continued there after a cut.
        const fs::path part = staging / (sha256_hex(path_key(rel, fold_case)).substr(0, 32) + ".part");
        pending.add(
            {e.index, e.path, {e.url, local, e.sha256, e.size > 0 ? std::optional(e.size) : std::nullopt, part}}, rel);
    }
    tell("");
    if (!pending.empty()) run_pending();
    record.save();
    summary.failed = missing.size();

    for (const auto& [path, reason] : missing) emit_log(app, "> Не удалось загрузить " + path + ": " + reason);
    if (!missing.empty())
        emit_log(app, "> Сборка загружена не полностью: не удалось загрузить " + std::to_string(missing.size()) +
                          " из " + std::to_string(attempted) + " файлов. Игра запустится без них.");
    return summary;
}

}  // namespace tarnhold
