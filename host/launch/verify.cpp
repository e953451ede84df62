/*
 * Checks an installed game folder against its manifests, lists and digests, repairs what differs
 * and returns a tally. verify_game_files takes the in-process gate and the folder lock, builds one
 * Run and passes it through the mod, Java, version and library, asset, and agent and JNA checks in
 * that order. The checks share Run's report and progress counters, and they record a failed repair
 * in the report instead of stopping the checks after it. Repairs reuse the launch's own stages,
 * and in most checks the files are then tested again, so the disk and not the stage's result
 * decides what counts as repaired. Java must come before the version files, because reinstalling
 * Forge needs a Java to run with.
 */
#include "launch/verify.hpp"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <system_error>

#include "core/game_dir.hpp"
#include "core/game_lock.hpp"
#include "core/json_input.hpp"
#include "core/running_games.hpp"
#include "core/settings.hpp"
#include "launch/args.hpp"
#include "launch/assets.hpp"
#include "launch/authlib.hpp"
#include "launch/forge.hpp"
#include "launch/java.hpp"
#include "launch/jna.hpp"
#include "launch/modpack.hpp"
#include "launch/tools.hpp"
#include "platform/crypto.hpp"
#include "platform/files.hpp"
#include "platform/text.hpp"

namespace tarnhold {

namespace fs = std::filesystem;
using ojson = nlohmann::ordered_json;

// The ordered JSON type keeps the keys in the order written here; "failed" is an array even when
// nothing failed.
ojson VerifyReport::to_json() const {
    ojson failures = ojson::array();
    for (const auto& f : failed) failures.push_back({{"path", f.path}, {"reason", f.reason}});
    return {{"checked", checked}, {"repaired", repaired}, {"failed", std::move(failures)}};
}

namespace {

// Holds the preparation gate for a scope. try_enter may refuse, so callers must ask held() before
// going on, and the destructor leaves only a gate that was really entered.
class GateHold {
public:
    explicit GateHold(PreparationGate& gate) : gate_(gate), held_(gate.try_enter()) {}
    ~GateHold() {
        if (held_) gate_.leave();
    }
    // A copy would call leave() a second time for a single entry.
    GateHold(const GateHold&) = delete;
    GateHold& operator=(const GateHold&) = delete;
    bool held() const { return held_; }

private:
    PreparationGate& gate_;
    bool held_;
};

// True only when the file could be hashed and the digest matches. An empty expected digest counts
// as a mismatch, so an absent value never passes a file. Only the expected side is lower-cased, so
// `hash` has to return lower-case hex.
bool same_digest(const fs::path& file, std::string_view want,
                 std::expected<std::string, std::string> (*hash)(const fs::path&)) {
    if (want.empty()) return false;
    auto have = hash(file);
    return have && constant_time_equal(*have, ascii_lower(std::string(want)));
}

bool sha256_is(const fs::path& file, std::string_view want) { return same_digest(file, want, sha256_file_hex); }

// One run of the check: where it is, what it found, and how it reports.
struct Run {
    // References, so the host and the app handle must outlive the Run. The struct is filled by
    // position in verify_game_files, so reordering members means changing that initializer as
    // well.
    const HostContext& host;
    const AppHandle& app;
    const AppHandle quiet;  // the reused stages report here: their lines belong to a launch
    fs::path game_dir;
    std::string base;
    std::string profile;
    VerifyReport report;
    std::string step;
    std::size_t total = 0;

    // Purely textual, so it works for files that do not exist. It gives the path shown in progress
    // events and failures, with forward slashes on all platforms.
    std::string rel(const fs::path& p) const { return utf8_lossy(p.lexically_relative(game_dir).generic_string()); }

    // Counts one file as checked, announcing it first.
    void checking(const std::string& path) {
        // Keeps total above done even when a step could not announce its size beforehand: with
        // checked 7 and total 7, total becomes 8 and the event says 7 of 8. "done" counts the
        // files before this one, hence the increment after the event.
        if (report.checked >= total) total = report.checked + 1;
        ojson payload = {{"step", step}, {"done", report.checked}, {"total", total}, {"currentFile", path}};
        app.emit(kEventVerifyProgress, payload);
        ++report.checked;
    }
    void fail(std::string path, std::string reason) { report.failed.push_back({std::move(path), std::move(reason)}); }
};

// --- Mods --------------------------------------------------------------------------------------

void check_mods(Run& run) {
    // Without a manifest there is nothing to compare with, so that is one failure under the name
    // "mods" and the other checks still run.
    run.step = "Проверка модов сборки [" + run.profile + "]...";
    auto manifest = read_modpack_manifest(run.host, run.base, run.profile);
    if (!manifest) return run.fail("mods", "Набор модов не проверен: " + manifest.error());
    run.total += manifest->files.size();
    std::vector<const ModpackFile*> wrong;
    for (const ModpackFile& f : manifest->files) {
        run.checking(f.path);
        // Pointers into manifest->files: the manifest must stay alive and unchanged until the last
        // loop of this function.
        if (!modpack_file_current(run.game_dir / fs::path(f.path), f)) wrong.push_back(&f);
    }
    if (wrong.empty()) return;
    // The launch's own sync puts them right: it keeps the other profiles' files in their stores, records
    // what it installs and continues cut downloads, so a repaired mod is the launcher's like any other.
    // Its lines stay its own; only the file it is fetching shows on the check's line.
    class FetchingFile : public EventSink {
    public:
        explicit FetchingFile(Run& run) : run_(run) {}
        void emit(std::string_view event, const std::string& payload_json) override {
            if (event != kEventProgress) return;
            // Parsing with exceptions off yields a discarded value for bad text, which is_object()
            // rejects, so a malformed event is dropped without throwing.
            auto p = ojson::parse(payload_json, nullptr, false);
            if (!p.is_object() || !p.contains("currentFile")) return;
            run_.app.emit(kEventVerifyProgress, ojson{{"step", run_.step},
                                                      {"done", run_.report.checked - 1},
                                                      {"total", run_.total},
                                                      {"currentFile", p["currentFile"]}});
        }

    private:
        Run& run_;
    };
    // The result of the sync is not looked at; the loop below tests each wrong file on disk again.
    // The sink refers to `run`, which outlives this call.
    sync_modpack_files(run.host, AppHandle(std::make_shared<FetchingFile>(run)), run.game_dir, *manifest, run.profile);
    for (const ModpackFile* f : wrong) {
        const fs::path local = run.game_dir / fs::path(f->path);
        if (modpack_file_current(local, *f)) {
            ++run.report.repaired;
        } else if (const auto got = regular_file_size(local)) {
            // Also reached when only the digest differs; both sizes in the text are then the same
            // number.
            run.fail(f->path, "размер или SHA-256 не совпадают с манифестом: ожидалось " + std::to_string(f->size) +
                                  " байт, на диске " + std::to_string(*got));
        } else {
            run.fail(f->path, "файл не удалось загрузить");
        }
    }
}

// --- Java runtime ------------------------------------------------------------------------------

std::optional<ojson> read_runtime_list(const fs::path& file) {
    // Returns the "files" array, or nothing when the file is unreadable, is not a JSON object or
    // has one malformed entry. An empty array is accepted and means that any file in the tree is
    // an extra.
    auto text = read_whole_file(file);
    if (!text) return std::nullopt;
    auto parsed = parse_json_limited(*text, kMaxJsonFileBytes);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    auto files = parsed->find("files");
    if (files == parsed->end() || !files->is_array()) return std::nullopt;
    // The other functions read entry["path"] as a string without testing it, so one bad entry
    // rejects the whole list.
    for (const auto& e : *files)
        if (!e.is_object() || !e.contains("path") || !e["path"].is_string()) return std::nullopt;
    return std::move(*files);
}

bool runtime_entry_matches(const fs::path& jre, const ojson& entry) {
    const fs::path p = jre / fs::path(entry["path"].get<std::string>());
    std::error_code ec;
    // The link itself is examined, not its target, so a symlink standing where a regular file is
    // listed does not match.
    const auto st = fs::symlink_status(p, ec);
    if (ec) return false;
    // An entry with "link" is judged by the link's target text alone; its size and digest, if
    // present, are not read.
    if (auto link = entry.find("link"); link != entry.end()) {
        return fs::is_symlink(st) && link->is_string() && fs::read_symlink(p, ec).string() == link->get<std::string>();
    }
    auto size = entry.find("size");
    auto sha = entry.find("sha256");
    // An entry without an unsigned size and a string digest cannot be confirmed, so it counts as
    // differing and leads to a new unpack.
    if (!fs::is_regular_file(st) || size == entry.end() || !size->is_number_unsigned() || sha == entry.end() ||
        !sha->is_string())
        return false;
    // The size is compared first, which spares hashing a file of the wrong length. A missing size
    // result never equals a number.
    return regular_file_size(p) == size->get<std::uint64_t>() && sha256_is(p, sha->get<std::string>());
}

// Files of the tree that the list does not name (a file put there later, something left half-written).
std::size_t runtime_extras(const fs::path& jre, const ojson& list) {
    // Paths are compared as text relative to the runtime folder with forward slashes, the form the
    // list must use. Directories are not counted, but a symlink to a directory is, since its own
    // status is what gets tested.
    std::set<std::string> listed;
    for (const auto& e : list) listed.insert(e["path"].get<std::string>());
    std::size_t extra = 0;
    std::error_code ec;
    fs::recursive_directory_iterator it(jre, fs::directory_options::none, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        std::error_code e2;
        if (fs::is_directory(it->symlink_status(e2))) continue;
        if (!listed.contains(it->path().lexically_relative(jre).generic_string())) ++extra;
    }
    return extra;
}

// With a list, the tree is compared first and unpacked again only when something differs. Without
// one, the tree is unpacked in any case, and the comparison is made afterwards between its earlier
// contents and the new list.
void check_runtime(Run& run) {
    const fs::path jre = runtime_dir(run.game_dir);
    const fs::path list_file = runtime_file_list_path(run.game_dir);
    // Neither the tree nor its list: this launcher never unpacked a runtime here, Java comes from elsewhere.
    if (!path_present(jre) && !path_present(list_file)) return;
    run.step = "Проверка среды Java...";
    const std::string jre_rel = run.rel(jre);

    const std::optional<ojson> list = read_runtime_list(list_file);
    std::size_t differing = 0;
    if (list) {
        run.total += list->size();
        for (const auto& entry : *list) {
            run.checking(jre_rel + "/" + entry["path"].get<std::string>());
            if (!runtime_entry_matches(jre, entry)) ++differing;
        }
        // Extras count as differences too, though not as checked files: 2 entries that do not
        // match and 1 unlisted file give 3, and a successful unpack adds 3 to repaired.
        differing += runtime_extras(jre, *list);
        if (differing == 0) return;
    }

    // A tree without a list (an older launcher unpacked it) is never vouched for by looking at it:
    // it is unpacked again from the digest-checked archive, and what differed counts as repaired.
    const std::optional<ojson> before = list ? std::nullopt : [&]() -> std::optional<ojson> {
        // Taken before unpack_runtime changes the tree; later there would be no earlier state to
        // compare with. If the tree cannot be listed, `before` stays empty.
        auto tree = list_runtime_tree(jre);
        return tree ? std::optional<ojson>((*tree)["files"]) : std::nullopt;
    }();

    const fs::path archive = runtime_archive_path(run.host, run.game_dir);
    const std::string digest = run.host.config.digest(run.host.platform.runtime_digest_key);
    // The archive the launch left stays usable as long as it is byte for byte the configured one.
    if (!sha256_is(archive, digest)) {
        // An archive that is missing, or a configured digest that is empty, also fails the test
        // above and leads here.
        if (auto fetched = fetch_runtime_archive(run.host, run.quiet, run.base, run.game_dir); !fetched)
            return run.fail(jre_rel, fetched.error());
    }
    if (auto unpacked = unpack_runtime(run.host, run.quiet, run.game_dir); !unpacked)
        return run.fail(jre_rel, unpacked.error());

    if (list) {
        run.report.repaired += differing;
        return;
    }
    // The new list exists only after unpacking, so in this branch the files are announced now and
    // the total grows only here.
    const std::optional<ojson> after = read_runtime_list(list_file);
    if (!after) return run.fail(run.rel(list_file), "не удалось записать список файлов среды Java");
    run.total += after->size();
    for (const auto& entry : *after) {
        run.checking(jre_rel + "/" + entry["path"].get<std::string>());
        bool same = false;
        // Whole entries are compared, so a changed path, size, digest or link counts as a repair.
        // Ordered JSON objects are equal only with their keys in the same order, so
        // list_runtime_tree and the stored list must write keys alike. Without an earlier state
        // each entry counts as repaired.
        if (before)
            for (const auto& old : *before)
                if (old == entry) {
                    same = true;
                    break;
                }
        if (!same) ++run.report.repaired;
    }
}

// --- Version files and libraries -----------------------------------------------------------------

bool version_file_usable(const fs::path& p) {
    // Tests only that the text is a JSON object within the size limit; which fields it holds is
    // left to the code that reads them.
    auto text = read_whole_file(p);
    if (!text) return false;
    auto parsed = parse_json_limited_unordered(*text, kMaxJsonFileBytes);
    return parsed && parsed->is_object();
}

// Forge installed again as a launch would install it; the old version file is moved aside so that
// the installer runs, and put back if it fails, so a failed repair loses nothing.
std::expected<void, std::string> reinstall_forge(Run& run) {
    const LauncherSettings settings = get_settings(run.host);
    // Java is settled before the version file is touched, so a failure here leaves the
    // installation as it was.
    auto java = ensure_effective_java(run.host, run.quiet, settings.java_path, run.base, run.game_dir);
    if (!java) return std::unexpected(java.error());
    const fs::path forge_file = forge_version_file(run.game_dir);
    fs::path aside = forge_file;
    aside += ".before-repair";
    std::error_code ec;
    fs::remove(aside, ec);
    // The comma expression renames first and then yields whether that worked; a successful rename
    // clears the error code. `moved` therefore means that a file really waits under the other
    // name.
    const bool moved = path_present(forge_file) && (fs::rename(forge_file, aside, ec), !ec);
    auto installed = install_forge(run.host, run.quiet, run.game_dir, run.base, *java);
    if (moved) {
        // The old file goes back only when the installer failed and left no version file of its
        // own, so the rename does not overwrite anything the installer wrote.
        if (!installed && !path_present(forge_file))
            fs::rename(aside, forge_file, ec);
        else
            fs::remove(aside, ec);
    }
    // The installer writes JNA 5.12.1 back; the launch puts 5.14.0 over it right after installing.
    if (installed) provision_jna(run.host, run.quiet, run.game_dir);
    return installed;
}

// One expected library: where it belongs, what it must hold and where it can be fetched. An empty
// url means that only the installer can supply it.
struct Library {
    fs::path file;
    std::string sha1;
    std::uint64_t size = 0;
    std::string url;
};

// Size before digest, so a missing or cut file is rejected without hashing.
bool library_current(const Library& lib) {
    return regular_file_size(lib.file) == lib.size && same_digest(lib.file, lib.sha1, sha1_file_hex);
}

// The libraries of the version files that carry a sha1 and a size, as a launch would put them on
// the class path. The 5.12.1 JNA jars are left to the JNA check: the launch overwrites them.
std::vector<Library> listed_libraries(const Run& run, const VersionFiles& versions) {
    std::vector<Library> out;
    std::set<fs::path> seen;
    const fs::path library_dir = run.game_dir / "libraries";
    // Forge comes first, and a path already seen is skipped. When both files name the same library
    // path, the Forge entry's sha1, size and url are the ones checked.
    for (const nlohmann::json* doc : {&versions.forge, &versions.vanilla}) {
        auto libs = doc->is_object() ? doc->find("libraries") : doc->end();
        if (!doc->is_object() || libs == doc->end() || !libs->is_array()) continue;
        for (const auto& lib : *libs) {
            if (!lib.is_object() || !library_allowed(lib, run.host.platform)) continue;
            auto downloads = lib.find("downloads");
            if (downloads == lib.end() || !downloads->is_object()) continue;
            auto artifact = downloads->find("artifact");
            if (artifact == downloads->end() || !artifact->is_object()) continue;
            auto path = artifact->find("path");
            auto sha1 = artifact->find("sha1");
            auto size = artifact->find("size");
            if (path == artifact->end() || !path->is_string() || sha1 == artifact->end() || !sha1->is_string() ||
                size == artifact->end() || !size->is_number_unsigned())
                continue;
            const fs::path rel(path->get<std::string>());
            // Joining an absolute path would discard the libraries folder, and ".." could climb
            // out of it, so such entries are skipped. A path like "a/../b.jar" is skipped as well,
            // although it would stay inside.
            if (rel.is_absolute() || rel.empty() ||
                std::any_of(rel.begin(), rel.end(), [](const fs::path& c) { return c == ".."; }))
                continue;
            const std::string name = rel.filename().string();
            if (name == "jna-5.12.1.jar" || name == "jna-platform-5.12.1.jar") continue;
            Library l{library_dir / rel, sha1->get<std::string>(), size->get<std::uint64_t>(), ""};
            if (auto url = artifact->find("url"); url != artifact->end() && url->is_string())
                l.url = url->get<std::string>();
            // insert() reads l.file before the move and reports whether the path was new.
            if (seen.insert(l.file).second) out.push_back(std::move(l));
        }
    }
    return out;
}

// Fetched beside the library and moved over it only once size and sha1 match.
std::expected<void, std::string> refetch_library(const Run& run, const Library& lib) {
    if (lib.url.empty()) return std::unexpected(std::string("в файле версии нет адреса для загрузки"));
    // "foo.jar" is fetched as ".foo.jar.repair" in the same folder, so the final rename stays
    // within one directory and the old library remains until the new one has passed.
    const fs::path temp = lib.file.parent_path() / ("." + lib.file.filename().string() + ".repair");
    if (auto r = download_file(run.host, lib.url, temp); !r) return r;
    std::error_code ec;
    // download_file puts its result in place without a digest check, so the test is made here, on
    // a Library that points at the temporary.
    if (!library_current({temp, lib.sha1, lib.size, lib.url})) {
        fs::remove(temp, ec);
        return std::unexpected("загруженный файл не совпадает с файлом версии (размер или SHA-1): " +
                               utf8_lossy(lib.url));
    }
    fs::rename(temp, lib.file, ec);
    if (ec) {
        // The text is taken before the cleanup, because remove() overwrites the error code.
        const std::string why = os_error_text(ec.value());
        fs::remove(temp, ec);
        return std::unexpected("Failed to move the download to " + path_to_text(lib.file) + ": " + why);
    }
    return {};
}

void check_versions(Run& run) {
    const fs::path vanilla = vanilla_version_file(run.game_dir);
    const fs::path forge = forge_version_file(run.game_dir);
    // Neither version file: Minecraft was never installed here; the next launch installs it.
    if (!path_present(vanilla) && !path_present(forge)) return;
    run.step = "Проверка версий Minecraft и Forge...";
    auto early = read_version_files(run.game_dir);
    // The two version files plus the libraries known so far. If the version files cannot be read
    // yet, only 2 is added and checking() raises the total as it goes.
    run.total += 2 + (early ? listed_libraries(run, *early).size() : 0);

    std::vector<fs::path> damaged;
    for (const fs::path& p : {vanilla, forge}) {
        run.checking(run.rel(p));
        // A version file that is missing while the other exists counts as damaged too.
        if (!version_file_usable(p)) damaged.push_back(p);
    }
    if (!damaged.empty()) {
        auto installed = reinstall_forge(run);
        for (const fs::path& p : damaged) {
            // One reinstall serves both files. A failed install marks them all as failed with its
            // error, whatever is on disk.
            if (installed && version_file_usable(p))
                ++run.report.repaired;
            else
                run.fail(run.rel(p), installed ? "файл версии повреждён и после установки Forge" : installed.error());
        }
    }
    // Read again, because a reinstall may have replaced the files and with them the list of
    // libraries.
    auto versions = read_version_files(run.game_dir);
    if (!versions) return;

    run.step = "Проверка библиотек...";
    // Holds copies, since the list looped over below is a temporary that is gone once the loop
    // ends.
    std::vector<std::pair<Library, std::string>> for_installer;  // still wrong, and why
    for (const Library& lib : listed_libraries(run, *versions)) {
        run.checking(run.rel(lib.file));
        if (library_current(lib)) continue;
        // A single download is tried first; the slower reinstall runs at most once here, for all
        // libraries whose download failed.
        if (auto r = refetch_library(run, lib); r) {
            ++run.report.repaired;
        } else {
            for_installer.emplace_back(lib, r.error());
        }
    }
    if (for_installer.empty()) return;
    // The Forge installer writes the libraries of both version files.
    auto installed = reinstall_forge(run);
    // The installer can succeed and still leave a library wrong, so each is tested again. The
    // reason reported is then the download's; if the installer failed, its error is appended.
    for (const auto& [lib, why] : for_installer) {
        if (installed && library_current(lib))
            ++run.report.repaired;
        else
            run.fail(run.rel(lib.file), installed ? why : why + "; " + installed.error());
    }
}

// --- Game assets ------------------------------------------------------------------------------

// Every object hashed; what is wrong goes, and one sync puts back what is missing.
void check_assets(Run& run) {
    const auto ref = game_asset_index(run.game_dir);
    if (!ref) return;
    run.step = "Проверка ресурсов игры...";
    const fs::path assets = run.game_dir / "assets";
    const fs::path index = asset_index_file(assets, ref->id);
    run.total += 1;
    run.checking(run.rel(index));
    // The index is settled before the objects because it names them and their hashes; checking
    // objects against a wrong index would mean nothing.
    if (!asset_index_current(assets, *ref)) {
        std::error_code ec;
        fs::remove(index, ec);
        const auto synced = sync_game_assets(run.host, run.quiet, run.game_dir, run.base, *ref);
        if (!asset_index_current(assets, *ref)) return run.fail(run.rel(index), synced.problem);
        ++run.report.repaired;
    }
    const auto objects = read_asset_objects(assets, *ref);
    if (!objects) return;
    run.total += objects->size();
    // Pointers into `objects`, which lives to the end of the function. Wrong objects are gathered
    // so that one sync covers them all.
    std::vector<const AssetObject*> wrong;
    for (const AssetObject& o : *objects) {
        run.checking(run.rel(asset_object_file(assets, o.hash)));
        if (asset_object_whole(assets, o)) continue;
        std::error_code ec;
        fs::remove(asset_object_file(assets, o.hash), ec);
        wrong.push_back(&o);
    }
    if (wrong.empty()) return;
    const auto synced = sync_game_assets(run.host, run.quiet, run.game_dir, run.base, *ref);
    // Each object is judged by its own file after the sync, while those still wrong share the
    // sync's single problem text.
    for (const AssetObject* o : wrong) {
        if (asset_object_whole(assets, *o))
            ++run.report.repaired;
        else
            run.fail(run.rel(asset_object_file(assets, o->hash)), synced.problem);
    }
}

// --- Agent and JNA ----------------------------------------------------------------------------

void check_agent_and_jna(Run& run) {
    run.step = "Проверка authlib-injector и JNA...";
    const Config& config = run.host.config;

    const fs::path agent = authlib_injector_path(run.game_dir);
    run.total += 1;
    run.checking(run.rel(agent));
    // The same configured digest decides before and after the download, so a file that arrives but
    // does not match is reported as failed.
    if (!sha256_is(agent, config.digest("authlib_injector"))) {
        std::error_code ec;
        fs::remove(agent, ec);
        ensure_authlib_injector(run.host, run.quiet, run.game_dir, run.base);
        if (sha256_is(agent, config.digest("authlib_injector")))
            ++run.report.repaired;
        else
            run.fail(run.rel(agent), "не удалось загрузить authlib-injector с проверенной SHA-256");
    }

    const fs::path jna = run.game_dir / "libraries" / "net" / "java" / "dev" / "jna";
    struct JnaFile {
        fs::path file;
        std::string digest_key;
        bool original;  // the 5.14.0 download itself, not the copy under the 5.12.1 name
    };
    // The list is completed before pointers to its elements are taken below; adding to it later
    // could move them.
    std::vector<JnaFile> files = {{jna / "jna" / "5.14.0" / "jna-5.14.0.jar", "jna", true},
                                  {jna / "jna-platform" / "5.14.0" / "jna-platform-5.14.0.jar", "jna_platform", true}};
    // The copies exist where the version files name 5.12.1; the launch copies into those folders only.
    for (const auto& [copy, key] :
         {std::pair{jna / "jna" / "5.12.1" / "jna-5.12.1.jar", "jna"},
          std::pair{jna / "jna-platform" / "5.12.1" / "jna-platform-5.12.1.jar", "jna_platform"}})
        if (path_present(copy.parent_path())) files.push_back({copy, key, false});
    // Between 2 and 4 files: the two originals, plus a copy for each 5.12.1 folder that exists.
    run.total += files.size();
    std::vector<const JnaFile*> wrong;
    for (const JnaFile& f : files) {
        run.checking(run.rel(f.file));
        if (sha256_is(f.file, config.digest(f.digest_key))) continue;
        wrong.push_back(&f);
        std::error_code ec;
        // A wrong original is removed so that a new one must be fetched; a wrong copy is left for
        // provision_jna to write over.
        if (f.original) fs::remove(f.file, ec);
    }
    if (wrong.empty()) return;
    provision_jna(run.host, run.quiet, run.game_dir);
    for (const JnaFile* f : wrong) {
        if (sha256_is(f->file, config.digest(f->digest_key)))
            ++run.report.repaired;
        else
            run.fail(run.rel(f->file), "не удалось восстановить JNA 5.14.0 с проверенной SHA-256");
    }
}

}  // namespace

// An error is returned only when the check could not begin: a game is running, the gate or the
// folder is taken, or the folders could not be made. Once the checks run, problems appear in the
// report's failures and the call succeeds.
std::expected<VerifyReport, std::string> verify_game_files(const HostContext& host, const AppHandle& app,
                                                           std::string_view profile, std::string_view backend_url,
                                                           PreparationGate& gate) {
    if (app.games().count() > 0) return std::unexpected(std::string(kVerifyWhileGameRuns));
    GateHold hold(gate);
    if (!hold.held()) return std::unexpected(std::string(kVerifyWhileBusy));

    // Nor while another launcher process prepares this folder or its game runs: an existing folder is
    // checked before anything in it is made, a new one as soon as it exists.
    GameDirLock folder;
    // Declared outside this block so that the lock lasts through all the checks. Being declared
    // after `hold`, it is released before the gate opens again.
    if (std::error_code ec; fs::is_directory(get_game_dir(host), ec)) {
        auto held = GameDirLock::acquire(get_game_dir(host));
        if (!held) return std::unexpected(held.error());
        folder = std::move(*held);
    }
    auto game_dir = ensure_game_dirs(host);
    if (!game_dir) return std::unexpected(game_dir.error());
    // Still unlocked only if the folder did not exist before ensure_game_dirs made it; otherwise
    // the lock taken above is kept.
    if (!folder.held()) {
        auto held = GameDirLock::acquire(*game_dir);
        if (!held) return std::unexpected(held.error());
        folder = std::move(*held);
    }
    // `quiet` gets a default AppHandle, and the last three values start the report, the step and
    // the total empty.
    Run run{host, app, AppHandle(), *game_dir, sanitize_backend_url(backend_url, host.config), std::string(profile), {},
            {},   0};

    check_mods(run);
    check_runtime(run);
    check_versions(run);
    check_assets(run);
    // Last, because a Forge reinstall in check_versions can write JNA files, and this check then
    // sees their final state.
    check_agent_and_jna(run);

    // Sent before the report is moved from. The early error returns above send no such event, so a
    // caller must use the return value to learn of them.
    app.emit(kEventVerifyDone, run.report.to_json());
    return std::move(run.report);
}

}  // namespace tarnhold
