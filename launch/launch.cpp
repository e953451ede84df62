/*
 * Turns a launch request into a running game. launch_params_from_json reads the request from JSON
 * into a LaunchGameParams, and launch_minecraft then takes it through authorization, Java, modpack
 * files, Forge and the command line before starting the process. The stages run in a fixed order
 * because later ones use what earlier ones return or install. One process-wide flag, held through
 * PreparationGuard, keeps two preparations from overlapping. sync_modpack works on a best-effort
 * basis, with the URL and path helpers deciding for each manifest entry where it is fetched from
 * and whether it may be written.
 */
#include "launch/launch.hpp"

#include <atomic>
#include <cctype>
#include <limits>
#include <system_error>

#include "desktop/game_dir.hpp"
#include "launch/args.hpp"
#include "launch/auth.hpp"
#include "launch/forge.hpp"
#include "launch/game_process.hpp"
#include "launch/java.hpp"
#include "app/json_input.hpp"
#include "launch/tools.hpp"
#include "platform/crypto.hpp"
#include "platform/text.hpp"
#include "settings/settings.hpp"

namespace tarnhold {

namespace fs = std::filesystem;
using ojson = nlohmann::ordered_json;

namespace {

// The order is a contract: from_values picks fields by these positions, and the array form of a
// request is read in the same order.
const char* const kFieldNames[] = {"username", "uuid", "access_token", "ram_mb", "java_path", "backend_url", "profile"};

// The JSON library calls each numeric kind "number", so integers and floats are told apart here to
// make the error text useful.
std::string type_name(const ojson& v) {
    if (v.is_number_unsigned() || v.is_number_integer()) return "integer";
    if (v.is_number_float()) return "floating point";
    return v.type_name();
}

std::expected<std::string, std::string> text_field(const ojson& v, const char* name) {
    if (!v.is_string()) return std::unexpected("invalid type: " + type_name(v) + " for `" + name + "`, expected a string");
    return v.get<std::string>();
}

std::expected<std::optional<std::string>, std::string> optional_text_field(const ojson& v, const char* name) {
    if (v.is_null()) return std::optional<std::string>();
    auto t = text_field(v, name);
    if (!t) return std::unexpected(t.error() + " or null");
    return std::optional<std::string>(std::move(*t));
}

// The range is checked before the cast, which would otherwise wrap silently. -1 and 4294967296 are
// refused, and so is 2048.0, because a float satisfies neither integer test.
std::expected<std::uint32_t, std::string> u32_field(const ojson& v, const char* name) {
    bool ok = (v.is_number_unsigned() && v.get<std::uint64_t>() <= std::numeric_limits<std::uint32_t>::max()) ||
              (v.is_number_integer() && v.get<std::int64_t>() >= 0 &&
               v.get<std::int64_t>() <= std::numeric_limits<std::uint32_t>::max());
    if (!ok) return std::unexpected("invalid value: " + v.dump() + " for `" + name + "`, expected u32");
    return static_cast<std::uint32_t>(v.get<std::uint64_t>());
}

// Fills the record from the seven values in field order; nullptr stands for an absent value.
std::expected<LaunchGameParams, std::string> from_values(const ojson* const (&v)[7]) {
    // Stands in for an absent optional field, so a missing key and an explicit null take the same
    // path and both give an empty optional.
    static const ojson null_value;
    // Positions 4 and 6, java_path and profile, may be absent. The others are dereferenced below
    // without another check, so this loop has to come first.
    for (int i : {0, 1, 2, 3, 5})
        if (!v[i]) return std::unexpected(std::string("missing field `") + kFieldNames[i] + "`");
    LaunchGameParams p;
    auto err = [](const std::string& e) { return std::unexpected(e); };
    if (auto t = text_field(*v[0], kFieldNames[0]); t) p.username = *t; else return err(t.error());
    if (auto t = text_field(*v[1], kFieldNames[1]); t) p.uuid = *t; else return err(t.error());
    if (auto t = text_field(*v[2], kFieldNames[2]); t) p.access_token = *t; else return err(t.error());
    if (auto n = u32_field(*v[3], kFieldNames[3]); n) p.ram_mb = *n; else return err(n.error());
    if (auto t = optional_text_field(v[4] ? *v[4] : null_value, kFieldNames[4]); t) p.java_path = *t; else return err(t.error());
    if (auto t = text_field(*v[5], kFieldNames[5]); t) p.backend_url = *t; else return err(t.error());
    if (auto t = optional_text_field(v[6] ? *v[6] : null_value, kFieldNames[6]); t) p.profile = *t; else return err(t.error());
    return p;
}

// One preparation at a time: two would download and install into the same files at once.
std::atomic<bool> g_preparing{false};

// exchange returns the previous value, so of two racing callers just one sees false and becomes
// the holder. The destructor clears the flag only for that holder; a refused guard would otherwise
// release the preparation still running.
class PreparationGuard {
public:
    PreparationGuard() : held_(!g_preparing.exchange(true)) {}
    ~PreparationGuard() {
        if (held_) g_preparing.store(false);
    }
    bool held() const { return held_; }

private:
    bool held_;
};

// Compares whole path components, so "mods/../x" is caught while a name such as "mods/..x" passes.
bool has_parent_component(const fs::path& p) {
    for (const auto& part : p)
        if (part == "..") return true;
    return false;
}

// The search resumes after the inserted text, so a replacement that itself contains `from` is not
// replaced again. `from` must not be empty, or the loop would never end.
void replace_all(std::string& s, std::string_view from, std::string_view to) {
    for (size_t pos = s.find(from); pos != std::string::npos; pos = s.find(from, pos + to.size()))
        s.replace(pos, from.size(), to);
}

std::string lower_hex(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

// Normalizing first makes "./bin/x" count as "bin/x". Only the first component is compared, so
// "mods/bin/x" is not managed. A path that reduces to nothing or "." names the game directory
// itself and counts as managed.
bool in_managed_area(const fs::path& rel, bool fold_case) {
    const fs::path normal = rel.lexically_normal();
    if (normal.empty() || normal == ".") return true;
    // macOS file systems ignore case, so "BIN/x" lands in bin/ there.
    const std::string first = fold_case ? lower_hex(normal.begin()->string()) : normal.begin()->string();
    for (std::string_view area : {"runtime", "bin", "libraries", "versions", "natives", "launcher-settings.json",
                                  "forge-installer.jar"})
        if (first == area) return true;
    return false;
}

std::expected<LaunchGameParams, std::string> launch_params_from_json(const ojson& j) {
    // Pointers into `j`, valid for the whole call; an entry left null means the field was not
    // given.
    const ojson* values[7] = {};
    if (j.is_object()) {
        for (int i = 0; i < 7; ++i) {
            auto it = j.find(kFieldNames[i]);
            if (it != j.end()) values[i] = &*it;
        }
        return from_values(values);
    }
    if (j.is_array()) {
        // With six elements the last slot stays null and profile counts as absent. java_path sits
        // in the middle, so an array has to spell it out as null.
        if (j.size() != 6 && j.size() != 7)
            return std::unexpected("invalid length " + std::to_string(j.size()) + ", expected 6 or 7 elements");
        for (size_t i = 0; i < j.size(); ++i) values[i] = &j[i];
        return from_values(values);
    }
    return std::unexpected("invalid type: " + type_name(j) + ", expected struct LaunchGameParams");
}

std::string url_host(std::string_view url) {
    size_t start = url.find("://");
    start = start == std::string_view::npos ? 0 : start + 3;
    std::string_view rest = url.substr(start);
    // The path is cut off before the search for '@', so an '@' in a path or query is not mistaken
    // for the end of a user part.
    rest = rest.substr(0, rest.find_first_of("/?#"));
    if (size_t at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
    if (!rest.empty() && rest.front() == '[') return std::string(rest.substr(0, rest.find(']') + 1));
    return std::string(rest.substr(0, rest.find(':')));
}

std::string rewrite_manifest_url(std::string url, std::string_view backend_base, std::string_view default_host) {
    if (url.find("localhost") == std::string::npos && url.find("127.0.0.1") == std::string::npos) return url;
    // Full addresses on port 3001 go first and take scheme, host and port from backend_base.
    // Replacing the bare host names first would break these matches. What remains, such as
    // localhost on port 9000, keeps its scheme and port and changes only its host.
    replace_all(url, "http://localhost:3001", backend_base);
    replace_all(url, "http://127.0.0.1:3001", backend_base);
    replace_all(url, "localhost", default_host);
    replace_all(url, "127.0.0.1", default_host);
    return url;
}

// Any failure ends the sync or skips one entry, and the launch goes on with the files already
// there. Nothing is deleted: a file dropped from the manifest stays on disk.
void sync_modpack(const HostContext& host, const AppHandle& app, const fs::path& game_dir, std::string_view backend_base,
                  std::string_view profile) {
    const std::string profile_text(profile);
    emit_progress(app, "Синхронизация сборки [" + profile_text + "] с CDN...", 15);

    const std::string url = std::string(backend_base) + "/api/modpack/manifest?profile=" + profile_text;
    if (!is_http_url(url)) return;
    std::vector<std::string> argv = {"curl", "-s"};
    for (const auto& a : curl_limits("5")) argv.push_back(a);
    for (const auto& a : json_reply_limit()) argv.push_back(a);
    argv.insert(argv.end(), {"-L", url});
    auto run = run_json_request(host, argv);
    // curl runs without -f here, so an HTTP error page still exits successfully; the parse and the
    // checks for an object with a "files" array are what turn it away.
    if (!run || reply_too_large(*run) || !run->status.success() || !is_valid_utf8(run->out)) return;
    auto parsed = parse_json_limited(run->out, kMaxJsonReplyBytes);
    if (!parsed || !parsed->is_object()) return;
    const ojson& manifest = *parsed;
    auto files = manifest.find("files");
    if (files == manifest.end() || !files->is_array() || files->empty()) return;

    const std::string default_host = url_host(host.config.backend_url);
    const size_t n = files->size();
    for (size_t i = 0; i < n; ++i) {
        const ojson& entry = (*files)[i];
        // Gives an empty string for a missing key, a non-string value or an entry that is no
        // object. An empty path or URL skips the entry; an empty sha256 leaves the size alone to
        // decide whether the local file is current.
        auto text_of = [&](const char* key) -> std::string {
            if (!entry.is_object()) return {};
            auto it = entry.find(key);
            return it != entry.end() && it->is_string() ? it->get<std::string>() : std::string();
        };
        const std::string path = text_of("path");
        std::uint64_t size = 0;
        if (entry.is_object()) {
            auto it = entry.find("size");
            if (it != entry.end() && it->is_number_unsigned()) size = it->get<std::uint64_t>();
        }
        const std::string file_url = rewrite_manifest_url(text_of("url"), backend_base, default_host);
        const std::string sha256 = text_of("sha256");

        // Only web addresses, and only files that stay inside the game directory and outside the
        // launcher's own areas (code it runs, its state).
        if (path.empty() || file_url.empty() || !is_http_url(file_url)) continue;
        const fs::path rel(path);
        // Joining an absolute path would discard game_dir, and ".." could climb out of it, so both
        // are refused before the join below.
        if (rel.is_absolute() || has_parent_component(rel) ||
            in_managed_area(rel, host.platform.rule_os_name == "osx"))
            continue;

        const fs::path local = game_dir / rel;
        std::error_code ec;
        // The cheap size comparison runs first, and the file is hashed only when sizes agree. An
        // unreadable size or digest counts as out of date and leads to a download.
        if (fs::exists(local, ec)) {
            auto have = fs::file_size(local, ec);
            if (!ec && have == size) {
                if (sha256.empty()) continue;
                auto digest = sha256_file_hex(local);
                if (digest && constant_time_equal(*digest, lower_hex(sha256))) continue;
            }
        }
        // Maps the entry's index onto 20 points above 15: with 40 files, index 10 reports 20 and
        // index 39 reports 34. Files that are already current report nothing.
        const float share = static_cast<float>(i) / static_cast<float>(n) * 20.0f;
        emit_progress(app, "Загрузка модов...", 15 + static_cast<std::uint32_t>(share), path);
        emit_log(app, "> Загрузка с CDN: " + path);
        // The result is dropped on purpose: a failed download leaves the previous file in place
        // and the loop moves on to the next entry.
        if (sha256.empty()) (void)download_file(host, file_url, local);
        else (void)download_file_sha256(host, file_url, local, sha256);
    }
}

// The ticket comes first, so a refused player causes no downloads. Java precedes Forge because
// install_forge is given its path, and the command line is built last, from the installed version
// files. The guard is released on return, so it covers the preparation and not the time the game
// runs.
std::expected<void, std::string> launch_minecraft(const HostContext& host, const AppHandle& app,
                                                  const LaunchGameParams& params) {
    PreparationGuard guard;
    if (!guard.held()) return std::unexpected("Игра уже готовится к запуску. Дождитесь окончания подготовки.");

    const std::string base = sanitize_backend_url(params.backend_url, host.config);

    auto ticket = request_launch_ticket(host, app, params.uuid, base);
    if (!ticket) return std::unexpected(ticket.error());

    auto game_dir = ensure_game_dirs(host);
    if (!game_dir) return std::unexpected(game_dir.error());

    emit_status(app, "DOWNLOADING");

    auto java = ensure_effective_java(host, app, params.java_path, base, *game_dir);
    if (!java) return std::unexpected(java.error());
    emit_log(app, "> Выбрана среда Java: " + *java);

    // Only an absent profile falls back to the default; an empty string is passed on as it is.
    sync_modpack(host, app, *game_dir, base, params.profile ? *params.profile : std::string(kDefaultProfile));
    ensure_authlib_injector(host, app, *game_dir, base);

    // Unlike the modpack and skin agent steps above, a failure here ends the launch.
    if (auto r = install_forge(host, app, *game_dir, base, *java); !r) return std::unexpected(r.error());

    provision_jna(host, app, *game_dir);

    auto args = build_launch_command(host, app, *game_dir, params, *ticket, base);
    if (!args) return std::unexpected(args.error());

    return start_game_process(host, app, *java, *args, *game_dir);
}

}  // namespace tarnhold
