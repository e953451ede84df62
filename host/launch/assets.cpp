#include "launch/assets.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <set>
#include <unistd.h>
#include <unordered_set>

#include "core/disk_space.hpp"
#include "core/json_input.hpp"
#include "launch/forge.hpp"
#include "launch/modpack.hpp"
#include "launch/tools.hpp"
#include "platform/crypto.hpp"
#include "platform/files.hpp"
#include "platform/text.hpp"

namespace tarnhold {

namespace fs = std::filesystem;

namespace {

// Larger than any object Mojang ships (the largest music file is under 20 MB), so a reply that
// never ends is cut long before it fills the disk.
constexpr std::uint64_t kMaxObjectBytes = 256ull * 1024 * 1024;
constexpr std::string_view kDoneMarker = "tarnhold-asset-done ";

bool is_sha1_hex(std::string_view s) {
    return s.size() == 40 && std::all_of(s.begin(), s.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
           });
}

// An id becomes a file name: nothing that could climb out of indexes/ or hide the file.
bool usable_index_id(std::string_view id) {
    if (id.empty() || id.size() > 64 || id.front() == '.') return false;
    return std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '_' ||
               c == '-';
    });
}

std::optional<std::uint64_t> byte_count(const nlohmann::json& j) {
    if (j.is_number_unsigned()) return j.get<std::uint64_t>();
    if (j.is_number_integer() && j.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(j.get<std::int64_t>());
    return std::nullopt;
}

bool sha1_is(const fs::path& file, std::string_view want) {
    auto have = sha1_file_hex(file);
    return have && constant_time_equal(*have, want);
}

// The file holds exactly the object: its size first, so a wrong file is seldom hashed.
bool holds_object(const fs::path& file, std::uint64_t size, std::string_view sha1) {
    return regular_file_size(file) == size && sha1_is(file, sha1);
}

std::string plural(std::size_t n, std::string_view one, std::string_view few, std::string_view many) {
    const std::size_t d10 = n % 10, d100 = n % 100;
    std::string_view word = many;
    if (d10 == 1 && d100 != 11)
        word = one;
    else if (d10 >= 2 && d10 <= 4 && (d100 < 12 || d100 > 14))
        word = few;
    return std::to_string(n) + " " + std::string(word);
}

std::string megabytes(std::uint64_t bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f МБ", static_cast<double>(bytes) / (1024.0 * 1024.0));
    return text;
}

std::optional<std::vector<AssetObject>> read_index_objects(const fs::path& file) {
    const auto size = regular_file_size(file);
    if (!size || *size > kMaxJsonFileBytes) return std::nullopt;
    auto text = read_whole_file(file);
    if (!text) return std::nullopt;
    auto objects = parse_asset_index(*text);
    if (!objects) return std::nullopt;
    return std::move(*objects);
}

fs::path staging_dir(const fs::path& game_dir) { return game_dir / std::string(kStagingDir) / "assets"; }

// Moves a checked file to its place in objects/.
bool place_object(const fs::path& from, const fs::path& assets_dir, const AssetObject& object) {
    const fs::path dest = asset_object_file(assets_dir, object.hash);
    std::error_code ec;
    fs::create_directories(dest.parent_path(), ec);
    fs::rename(from, dest, ec);
    return !ec;
}

// The standard launcher's copy, checked, as a hard link (same file system) or else a copy. The store
// itself is only read.
bool take_from_store(const fs::path& store_objects, const fs::path& assets_dir, const fs::path& staging,
                     const AssetObject& object) {
    const fs::path src = store_objects / object.hash.substr(0, 2) / object.hash;
    if (!holds_object(src, object.size, object.hash)) return false;
    const fs::path dest = asset_object_file(assets_dir, object.hash);
    std::error_code ec;
    fs::create_directories(dest.parent_path(), ec);
    if (fs::create_hard_link(src, dest, ec); !ec) return true;
    fs::create_directories(staging, ec);
    const fs::path temp = staging / (object.hash + ".copy");
    fs::copy_file(src, temp, fs::copy_options::overwrite_existing, ec);
    if (ec || !holds_object(temp, object.size, object.hash)) {
        remove_quietly(temp);
        return false;
    }
    return place_object(temp, assets_dir, object);
}

// curl's config syntax: a double-quoted string with backslash escapes.
std::string config_quoted(std::string_view s) {
    std::string out = "\"";
    for (char c : s) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '"':
                out += "\\\"";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                out.push_back(c);
        }
    }
    return out + "\"";
}

enum class Outcome { Landed, WrongBody, Failed, NotBegun, DiskFull };
struct ObjectResult {
    Outcome outcome = Outcome::NotBegun;
    std::string why;
};

// One run of the whole asset sync: where things go, what stops it, and how it reports.
struct Sync {
    const HostContext& host;
    fs::path assets_dir, staging;
    const std::atomic<bool>* abandon;
    const AssetObserver& observer;
    AssetProgress progress;

    bool stopping() const { return host.stop_requested() || (abandon && abandon->load()); }

    // The part file's fate once curl is done with it.
    ObjectResult land(const AssetObject& object, const fs::path& part) {
        if (!holds_object(part, object.size, object.hash)) {
            remove_quietly(part);
            return {Outcome::WrongBody, "содержимое не совпадает с индексом (размер или SHA-1)"};
        }
        if (!place_object(part, assets_dir, object)) {
            remove_quietly(part);
            return {Outcome::Failed, "не удалось переместить файл в " + path_to_text(assets_dir / "objects")};
        }
        return {Outcome::Landed, {}};
    }

    void report(const AssetObject& object, const ObjectResult& r) {
        if (r.outcome == Outcome::NotBegun) return;
        ++progress.done;
        if (r.outcome == Outcome::Landed) progress.bytes_done += object.size;
        if (observer) observer(progress, object.name);
    }

    // Fetches `objects` from `source` ("<base>/<2>/<sha1>") in one curl run over a config file, so that
    // every object shares the same connections. Partials are named after their digest: whatever
    // the source, bytes kept from an earlier try are the beginning of the same file.
    std::vector<ObjectResult> fetch(const std::vector<const AssetObject*>& objects, const std::string& source,
                                    bool final_source) {
        std::vector<ObjectResult> results(objects.size());
        std::error_code ec;
        fs::create_directories(staging, ec);
        std::vector<size_t> run;  // indices into objects
        std::uint64_t largest = 0;
        std::string config;
        for (size_t i = 0; i < objects.size(); ++i) {
            const AssetObject& o = *objects[i];
            const fs::path part = staging / o.hash;
            if (const auto have = regular_file_size(part); have && *have >= o.size) {
                // Complete from an earlier run, or longer than the object: never fetched on top of.
                if (*have == o.size && land(o, part).outcome == Outcome::Landed) {
                    results[i] = {Outcome::Landed, {}};
                    report(o, results[i]);
                    continue;
                }
                remove_quietly(part);
            }
            const std::string url = source + "/" + o.hash.substr(0, 2) + "/" + o.hash;
            config += "url = " + config_quoted(url) + "\noutput = " + config_quoted(path_to_text(part)) + "\n";
            largest = std::max(largest, o.size);
            run.push_back(i);
        }
        if (run.empty() || stopping()) return results;

        const fs::path config_file = staging / "transfers.curl";
        if (auto w = write_file_atomically(config_file, config); !w) {
            for (size_t i : run) results[i] = {Outcome::Failed, w.error()};
            return results;
        }
        std::vector<std::string> argv = curl_command(CurlReply::File, "15", {"-f", "--no-progress-meter", "-L"});
        argv.insert(argv.end(),
                    {"-C", "-", "--max-filesize", std::to_string(std::max<std::uint64_t>(largest, 1)), "--parallel",
                     "--parallel-immediate", "--parallel-max", std::to_string(kAssetParallel), "-w",
                     "%{stderr}" + std::string(kDoneMarker) + "%{urlnum} %{exitcode} %{http_code} %{errormsg}\n", "-K",
                     path_to_text(config_file)});
        auto child = spawn_piped(argv, tool_options(host));
        if (!child) {
            remove_quietly(config_file);
            for (size_t i : run) results[i] = {Outcome::Failed, "Failed to execute curl: " + child.error()};
            return results;
        }
        // A stop ends curl at once; what arrived stays in the partials.
        std::atomic<bool> over{false};
        std::thread watch([&, pid = child->pid()] {
            while (!over.load()) {
                if (stopping()) {
                    ::kill(pid, SIGTERM);
                    return;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        });
        std::vector<bool> done(run.size(), false);
        std::string other;
        read_lines(*child, [&](int stream, std::string_view line) {
            if (stream == 0) return;
            auto d = parse_transfer_done(line, kDoneMarker);
            if (!d) {
                if (other.size() < 4096) other.append(line).push_back('\n');
                return;
            }
            if (d->index >= run.size() || done[d->index]) return;
            done[d->index] = true;
            const AssetObject& o = *objects[run[d->index]];
            const fs::path part = staging / o.hash;
            ObjectResult& r = results[run[d->index]];
            if (d->code == 0) {
                r = land(o, part);
            } else if (d->code == 33 || d->code == 63 || (d->code == 22 && d->http_code == "416")) {
                // The host ignores ranges, or the body outgrows every object: no byte of it is kept.
                remove_quietly(part);
                r = {Outcome::WrongBody,
                     "curl failed with status exit status: " + std::to_string(d->code) + ": " + d->message};
            } else if (auto full = d->code == kCurlWriteError ? out_of_space_text(staging) : std::nullopt) {
                remove_quietly(part);
                r = {Outcome::DiskFull, *full};
            } else {
                r = {Outcome::Failed,
                     "curl failed with status exit status: " + std::to_string(d->code) + ": " + d->message};
            }
            // A failure the other source may still mend is reported once, after that source.
            if (r.outcome == Outcome::Landed || final_source) report(o, r);
        });
        auto status = child->wait();
        over.store(true);
        watch.join();
        remove_quietly(config_file);
        const bool stopped = stopping();
        for (size_t k = 0; k < run.size(); ++k) {
            if (done[k]) continue;
            ObjectResult& r = results[run[k]];
            if (stopped) {
                r = {Outcome::NotBegun, {}};
            } else {
                r = {Outcome::Failed, "curl failed with status " + (status ? status->describe() : status.error()) +
                                          ": " + trim(utf8_lossy(other))};
                if (final_source) report(*objects[run[k]], r);
            }
        }
        return results;
    }
};

// The index in place, and where it came from: the backend's CDN, the address the version file names,
// or the file already there. The error says why neither source gave it.
enum class IndexSource { Local, Backend, Outside };
std::expected<IndexSource, std::string> ensure_index(const HostContext& host, const fs::path& assets_dir,
                                                     std::string_view base, const AssetIndexRef& ref) {
    if (asset_index_current(assets_dir, ref)) return IndexSource::Local;
    const fs::path dest = asset_index_file(assets_dir, ref.id);
    fs::path temp = dest;
    temp += ".download";
    std::string why;
    for (auto [url, source] :
         {std::pair{std::string(base) + "/cdn/assets/indexes/" + ref.id + ".json", IndexSource::Backend},
          std::pair{ref.url, IndexSource::Outside}}) {
        auto got = download_file(host, url, temp);
        if (!got) {
            why = got.error();
            continue;
        }
        if (!holds_object(temp, ref.size, ref.sha1)) {
            remove_quietly(temp);
            why = "индекс с " + url_host(url) + " не совпадает с файлом версии (размер или SHA-1)";
            continue;
        }
        std::error_code ec;
        fs::rename(temp, dest, ec);
        if (ec) {
            remove_quietly(temp);
            return std::unexpected("Failed to move the download to " + path_to_text(dest) + ": " +
                                   os_error_text(ec.value()));
        }
        return source;
    }
    return std::unexpected(why);
}

}  // namespace

std::optional<AssetIndexRef> asset_index_ref(const nlohmann::json& vanilla) {
    if (!vanilla.is_object()) return std::nullopt;
    const auto it = vanilla.find("assetIndex");
    if (it == vanilla.end() || !it->is_object()) return std::nullopt;
    const auto& a = *it;
    auto text = [&](const char* key) -> std::optional<std::string> {
        const auto f = a.find(key);
        if (f == a.end() || !f->is_string()) return std::nullopt;
        return f->get<std::string>();
    };
    auto id = text("id"), sha1 = text("sha1"), url = text("url");
    const auto size = a.find("size");
    if (!id || !sha1 || !url || size == a.end()) return std::nullopt;
    const auto bytes = byte_count(*size);
    if (!bytes || !usable_index_id(*id) || !is_sha1_hex(*sha1)) return std::nullopt;
    return AssetIndexRef{*id, ascii_lower(*sha1), *bytes, *url};
}

std::expected<std::vector<AssetObject>, std::string> parse_asset_index(std::string_view text) {
    auto parsed = parse_json_limited_unordered(text, kMaxJsonFileBytes);
    if (!parsed) return std::unexpected(parsed.error());
    const auto objects = parsed->find("objects");
    if (!parsed->is_object() || objects == parsed->end() || !objects->is_object())
        return std::unexpected(std::string("в индексе нет списка objects"));
    // nlohmann's object keeps its keys sorted; the index's own order is not needed, only one entry a hash.
    std::vector<AssetObject> out;
    std::unordered_set<std::string> seen;
    for (const auto& [name, entry] : objects->items()) {
        if (!entry.is_object()) continue;
        const auto hash = entry.find("hash");
        const auto size = entry.find("size");
        if (hash == entry.end() || !hash->is_string() || size == entry.end()) continue;
        std::string h = ascii_lower(hash->get<std::string>());
        const auto bytes = byte_count(*size);
        if (!bytes || !is_sha1_hex(h) || *bytes > kMaxObjectBytes || !seen.insert(h).second) continue;
        out.push_back({std::move(h), *bytes, name});
    }
    return out;
}

fs::path asset_index_file(const fs::path& assets_dir, std::string_view id) {
    return assets_dir / "indexes" / (std::string(id) + ".json");
}

fs::path asset_object_file(const fs::path& assets_dir, std::string_view hash) {
    return assets_dir / "objects" / std::string(hash.substr(0, 2)) / std::string(hash);
}

bool asset_object_present(const fs::path& assets_dir, const AssetObject& object) {
    return regular_file_size(asset_object_file(assets_dir, object.hash)) == object.size;
}

bool asset_index_current(const fs::path& assets_dir, const AssetIndexRef& ref) {
    return holds_object(asset_index_file(assets_dir, ref.id), ref.size, ref.sha1);
}

namespace {

// What a sync found before its first transfer.
struct Plan {
    AssetIndexRef ref;
    IndexSource source = IndexSource::Local;
    std::vector<AssetObject> objects;
    std::vector<const AssetObject*> missing;  // into objects
    AssetSyncSummary summary;
};

bool in_store_by_size(const std::optional<fs::path>& store, const AssetObject& o) {
    return store && regular_file_size(*store / "objects" / o.hash.substr(0, 2) / o.hash) == o.size;
}

std::optional<fs::path> standard_store(const HostContext& host) {
    auto store = host.platform.launcher_assets_dir(host.env);
    if (!store || !path_present(*store / "objects")) return std::nullopt;
    return store;
}

// On the caller's thread: the index and what is missing, and the line saying what will be fetched.
// Only files are looked at; nothing is hashed but the index.
Plan plan_sync(const HostContext& host, const AppHandle& app, const fs::path& game_dir, std::string_view base,
               const AssetIndexRef& ref) {
    Plan plan;
    plan.ref = ref;
    plan.summary.index_id = ref.id;
    const fs::path assets_dir = game_dir / "assets";
    std::error_code ec;
    fs::create_directories(assets_dir / "indexes", ec);
    fs::create_directories(assets_dir / "objects", ec);

    auto source = ensure_index(host, assets_dir, base, ref);
    if (!source) {
        if (host.stop_requested()) {
            plan.summary.stopped = true;
            return plan;
        }
        plan.summary.problem = "Индекс ресурсов игры не загружен: " + source.error();
        emit_log(app, "> " + plan.summary.problem);
        return plan;
    }
    plan.source = *source;
    auto objects = read_index_objects(asset_index_file(assets_dir, ref.id));
    if (!objects) {
        plan.summary.problem = "Индекс ресурсов игры не читается";
        emit_log(app, "> " + plan.summary.problem);
        return plan;
    }
    plan.objects = std::move(*objects);
    plan.summary.listed = plan.objects.size();
    for (const AssetObject& o : plan.objects)
        if (!asset_object_present(assets_dir, o)) plan.missing.push_back(&o);
    plan.summary.present = plan.summary.listed - plan.missing.size();

    const auto store = standard_store(host);
    std::size_t count = 0;
    std::uint64_t bytes = 0;
    for (const AssetObject* o : plan.missing) {
        if (in_store_by_size(store, *o)) continue;
        ++count;
        bytes += o->size;
    }
    if (count > 0)
        emit_log(app,
                 "> Загрузка ресурсов игры: " + plural(count, "файл", "файла", "файлов") + ", " + megabytes(bytes));
    return plan;
}

// The standard store, then the transfers. Its lines are handed back in `lines`: the caller sends them
// where they fit among the lines of the work beside it.
void run_sync(const HostContext& host, const fs::path& game_dir, std::string_view backend_base, Plan& plan,
              const AssetObserver& observer, const std::atomic<bool>* abandon, std::vector<std::string>& lines) {
    AssetSyncSummary& summary = plan.summary;
    if (plan.missing.empty()) return;
    Sync sync{host, game_dir / "assets", staging_dir(game_dir), abandon, observer, {}};
    // Partials older than a day belong to objects a newer index may no longer list.
    remove_files_older_than(sync.staging, std::chrono::hours(24));
    // Partials kept for the next run keep the folder; an empty one goes.
    struct DropEmpty {
        fs::path dir;
        ~DropEmpty() {
            std::error_code ec;
            if (fs::is_empty(dir, ec) && !ec) fs::remove(dir, ec);
        }
    } drop_empty{sync.staging};

    std::vector<const AssetObject*> missing;
    const auto store = standard_store(host);
    for (const AssetObject* o : plan.missing) {
        if (sync.stopping()) {
            summary.stopped = true;
            return;
        }
        if (in_store_by_size(store, *o) && take_from_store(*store / "objects", sync.assets_dir, sync.staging, *o))
            ++summary.reused;
        else
            missing.push_back(o);
    }
    if (summary.reused > 0)
        lines.push_back("> Из хранилища Minecraft взято " + plural(summary.reused, "файл", "файла", "файлов") +
                        " ресурсов игры");
    if (missing.empty()) return;

    for (const AssetObject* o : missing) sync.progress.bytes_total += o->size;
    sync.progress.total = missing.size();

    // A backend is asked per object only when it served the index, or may have (it was already here).
    std::vector<std::string> sources;
    if (plan.source != IndexSource::Outside) sources.push_back(std::string(backend_base) + "/cdn/assets/objects");
    sources.push_back(host.config.sources.resources);

    std::vector<const AssetObject*> pending = std::move(missing);
    std::vector<std::string> tried;
    std::string full_disk, last_why;
    for (size_t s = 0; s < sources.size() && !pending.empty(); ++s) {
        const bool final_source = s + 1 == sources.size() || !full_disk.empty();
        tried.push_back(url_host(sources[s]));
        auto results = sync.fetch(pending, sources[s], final_source);
        std::vector<const AssetObject*> again;
        for (size_t i = 0; i < pending.size(); ++i) {
            const ObjectResult& r = results[i];
            switch (r.outcome) {
                case Outcome::Landed:
                    ++summary.fetched;
                    summary.fetched_bytes += pending[i]->size;
                    break;
                case Outcome::DiskFull:
                    full_disk = r.why;
                    ++summary.failed;
                    break;
                case Outcome::NotBegun:
                    summary.stopped = true;
                    ++summary.failed;
                    break;
                case Outcome::WrongBody:
                case Outcome::Failed:
                    last_why = r.why;
                    if (final_source) {
                        ++summary.failed;
                    } else {
                        again.push_back(pending[i]);
                    }
                    break;
            }
        }
        if (summary.stopped) return;
        // A full disk is not mended by another host.
        if (!full_disk.empty()) {
            summary.failed += again.size();
            again.clear();
        }
        pending = std::move(again);
    }
    if (!full_disk.empty()) {
        summary.problem = full_disk;
        lines.push_back("> " + full_disk);
    } else if (summary.failed > 0) {
        std::string hosts;
        for (const auto& h : tried) hosts += (hosts.empty() ? "" : ", ") + h;
        summary.problem = "Не удалось загрузить " + plural(summary.failed, "файл", "файла", "файлов") +
                          " ресурсов игры (" + hosts + "): " + last_why;
        lines.push_back("> " + summary.problem + ". Они будут загружены при следующем запуске.");
    }
}

}  // namespace

AssetSyncSummary sync_game_assets(const HostContext& host, const AppHandle& app, const fs::path& game_dir,
                                  std::string_view backend_base, const AssetIndexRef& ref,
                                  const AssetObserver& observer, const std::atomic<bool>* abandon) {
    Plan plan = plan_sync(host, app, game_dir, backend_base, ref);
    std::vector<std::string> lines;
    run_sync(host, game_dir, backend_base, plan, observer, abandon, lines);
    for (const auto& line : lines) emit_log(app, line);
    return plan.summary;
}

struct AssetSyncRun::State {
    Plan plan;
    std::vector<std::string> lines;
};

AssetSyncRun::AssetSyncRun(const HostContext& host, const AppHandle& app, fs::path game_dir, std::string backend_base,
                           AssetObserver observer)
    : host_(host),
      app_(app),
      game_dir_(std::move(game_dir)),
      base_(std::move(backend_base)),
      observer_(std::move(observer)),
      state_(std::make_unique<State>()) {}

AssetSyncRun::~AssetSyncRun() {
    abandon_.store(true);
    if (thread_.joinable()) thread_.join();
}

void AssetSyncRun::start() {
    if (started_) return;
    started_ = true;
    const auto ref = game_asset_index(game_dir_);
    if (!ref) {
        emit_log(app_, "> В файле версии Minecraft нет индекса ресурсов: ресурсы игры не проверены");
        return;
    }
    state_->plan = plan_sync(host_, app_, game_dir_, base_, *ref);
    if (state_->plan.missing.empty()) return;
    running_.store(true);
    auto work = [this] {
        try {
            run_sync(host_, game_dir_, base_, state_->plan, observer_, &abandon_, state_->lines);
        } catch (const std::exception& e) {
            state_->plan.summary.problem = e.what();
        }
        running_.store(false);
    };
    try {
        thread_ = std::thread(work);
    } catch (const std::system_error&) {
        // No thread to spare: the assets wait for the Forge installer instead of running beside it.
        work();
    }
}

AssetSyncSummary AssetSyncRun::finish() {
    if (thread_.joinable()) thread_.join();
    for (const auto& line : state_->lines) emit_log(app_, line);
    state_->lines.clear();
    return state_->plan.summary;
}

std::optional<AssetIndexRef> game_asset_index(const fs::path& game_dir) {
    const auto vanilla = read_version_json(vanilla_version_file(game_dir));
    return vanilla ? asset_index_ref(*vanilla) : std::nullopt;
}

std::optional<std::vector<AssetObject>> read_asset_objects(const fs::path& assets_dir, const AssetIndexRef& ref) {
    return read_index_objects(asset_index_file(assets_dir, ref.id));
}

bool asset_object_whole(const fs::path& assets_dir, const AssetObject& object) {
    return holds_object(asset_object_file(assets_dir, object.hash), object.size, object.hash);
}

AssetCount count_game_assets(const fs::path& game_dir, bool hash, bool remove_damaged,
                             const std::function<void(std::string_view)>& on_object) {
    AssetCount count;
    const auto ref = game_asset_index(game_dir);
    if (!ref) return count;
    count.index_id = ref->id;
    const fs::path assets_dir = game_dir / "assets";
    count.index_ok = asset_index_current(assets_dir, *ref);
    if (!count.index_ok) return count;
    auto objects = read_index_objects(asset_index_file(assets_dir, ref->id));
    if (!objects) return count;
    count.listed = objects->size();
    for (const AssetObject& o : *objects) {
        if (on_object) on_object(o.name);
        const fs::path file = asset_object_file(assets_dir, o.hash);
        const auto size = regular_file_size(file);
        if (!size) {
            ++count.missing;
        } else if (*size != o.size || (hash && !sha1_is(file, o.hash))) {
            ++count.damaged;
            if (remove_damaged) remove_quietly(file);
        } else {
            ++count.present;
        }
    }
    return count;
}

void write_first_options(const fs::path& game_dir) {
    // O_EXCL: the player's own options, whatever they hold, stay as they are.
    const int fd = ::open((game_dir / "options.txt").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return;
    constexpr std::string_view kOptions = "lang:ru_ru\n";
    (void)!::write(fd, kOptions.data(), kOptions.size());
    ::close(fd);
}

}  // namespace tarnhold
