/*
 * Builds the argument list that starts the game from the Forge and vanilla version files.
 * read_version_files parses both, then build_launch_command bundles them with the launch
 * parameters for assemble_launch_arguments, which does the actual work. Libraries pass a rule
 * check, a path lookup and an existence check before they reach the shared ClassPath, Forge's
 * ahead of vanilla's. The order of the result matters: Java takes options only before the main
 * class and hands everything after it to the game.
 */
#include "launch/args.hpp"

#include <system_error>

#include "core/json_input.hpp"
#include "core/version.hpp"
#include "platform/files.hpp"
#include "platform/text.hpp"

namespace tarnhold {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Members of the version files are read leniently: a member of the wrong type counts as absent.
const json* member(const json* obj, std::string_view key) {
    // Passing null in gives null out, so lookups can be nested, as in member(member(&lib,
    // "downloads"), "artifact"), with a single check at the end. The returned pointer points into
    // the document and is valid only as long as that document is.
    if (!obj || !obj->is_object()) return nullptr;
    auto it = obj->find(key);
    return it == obj->end() ? nullptr : &*it;
}

const std::string* text_member(const json* obj, std::string_view key) {
    const json* m = member(obj, key);
    return m && m->is_string() ? m->get_ptr<const std::string*>() : nullptr;
}

const json* array_member(const json* obj, std::string_view key) {
    const json* m = member(obj, key);
    return m && m->is_array() ? m : nullptr;
}

// A missing condition matches: no "os" object fits every platform, and "name" and "arch" are
// compared only when they are strings. With rule_os_name "linux", {"name":"osx"} fails, while
// {"arch":...} alone depends on the architecture only.
bool os_matches(const json* os, const Platform& platform) {
    if (!os || !os->is_object()) return true;
    if (const std::string* name = text_member(os, "name"); name && *name != platform.rule_os_name) return false;
    if (const std::string* arch = text_member(os, "arch"); arch && *arch != platform.rule_arch) return false;
    return true;
}

// Looks for the names anywhere in the text, so it works on full paths as well as bare file names.
bool names_old_jna(std::string_view text) {
    for (std::string_view jar :
         {"jna-5.10.0.jar", "jna-5.12.1.jar", "jna-platform-5.10.0.jar", "jna-platform-5.12.1.jar"})
        if (text.find(jar) != std::string_view::npos) return true;
    return false;
}

enum class VersionFile { Forge, Vanilla };

// The kind only selects the word used in the error text; both files are read and parsed the same
// way, under the same size limit.
std::expected<json, std::string> read_version_file(const fs::path& file, VersionFile kind) {
    const std::string name = kind == VersionFile::Forge ? "Forge" : "Vanilla";
    auto bytes = read_whole_file(file);
    if (!bytes) return std::unexpected("Failed to read " + name + " version json: " + bytes.error());
    auto parsed = parse_json_limited_unordered(*bytes, kMaxJsonFileBytes);
    if (!parsed) return std::unexpected("Failed to parse " + name + " version json: " + parsed.error());
    return std::move(*parsed);
}

}  // namespace

// A repeated entry is dropped and the first one keeps its place. The set takes a copy before the
// text is moved into the list, so these two steps cannot be swapped.
void ClassPath::add(std::string entry) {
    if (!seen_.insert(entry).second) return;
    entries_.push_back(std::move(entry));
}

// The separator goes before every entry but the first: "a.jar" and "b.jar" give "a.jar:b.jar", and
// an empty list gives an empty text.
std::string ClassPath::joined() const {
    std::string out;
    for (size_t i = 0; i < entries_.size(); ++i) {
        if (i) out += ':';
        out += entries_[i];
    }
    return out;
}

// Without rules a library is allowed. With rules it starts out refused, and the last matching rule
// decides. For "allow" followed by "disallow" on osx, linux ends allowed and osx refused; a lone
// "allow" for osx leaves linux refused.
bool library_allowed(const json& library, const Platform& platform) {
    const json* rules = array_member(&library, "rules");
    if (!rules || rules->empty()) return true;
    bool allowed = false;
    for (const json& rule : *rules) {
        if (!os_matches(member(&rule, "os"), platform)) continue;
        const std::string* action = text_member(&rule, "action");
        // A rule without a usable action changes nothing, and neither does one with an unknown
        // action word below; the earlier verdict stands.
        if (!action) continue;
        if (*action == "allow")
            allowed = true;
        else if (*action == "disallow")
            allowed = false;
    }
    return allowed;
}

// Splits group:artifact:version[:classifier] at the colons. "org.lwjgl:lwjgl:3.3.1:natives-linux"
// becomes org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1-natives-linux.jar under library_dir. Fewer than three
// parts give nothing, and parts after the fourth are ignored.
std::optional<fs::path> maven_library_path(const fs::path& library_dir, std::string_view coordinate) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        size_t colon = coordinate.find(':', start);
        // The last part has no colon after it, so npos is passed as the length and substr takes
        // all that remains.
        parts.emplace_back(coordinate.substr(start, colon == std::string_view::npos ? colon : colon - start));
        if (colon == std::string_view::npos) break;
        start = colon + 1;
    }
    if (parts.size() < 3) return std::nullopt;
    std::string group = parts[0];
    // Only the group's dots become directories; those in the artifact and version must stay, as in
    // 3.3.1.
    replace_all(group, ".", "/");
    const std::string& artifact = parts[1];
    const std::string& version = parts[2];
    const std::string classifier = parts.size() >= 4 ? "-" + parts[3] : "";
    return library_dir / group / artifact / version / (artifact + "-" + version + classifier + ".jar");
}

std::optional<std::string> library_file(const fs::path& library_dir, const json& lib) {
    fs::path path;
    // A path stated under downloads.artifact wins; the Maven name is used only when there is none.
    if (const std::string* artifact = text_member(member(member(&lib, "downloads"), "artifact"), "path")) {
        path = library_dir / *artifact;
    } else if (const std::string* name = text_member(&lib, "name")) {
        auto p = maven_library_path(library_dir, *name);
        if (!p) return std::nullopt;
        path = std::move(*p);
    } else {
        return std::nullopt;
    }
    std::string text = path_to_text(path);
    // The version is replaced throughout the path, directory included: jna/5.10.0/jna-5.10.0.jar
    // becomes jna/5.14.0/jna-5.14.0.jar. The new path is taken only if that file exists; otherwise
    // the older one stays.
    if (names_old_jna(text)) {
        std::string candidate = text;
        replace_all(candidate, "5.10.0", "5.14.0");
        replace_all(candidate, "5.12.1", "5.14.0");
        if (path_present(fs::path(candidate))) text = std::move(candidate);
    }
    return text;
}

// Keeps the order of the version file, which becomes the class path order.
void collect_library_paths(const fs::path& library_dir, ClassPath& class_path, const json* libraries,
                           const Platform& platform) {
    if (!libraries || !libraries->is_array()) return;
    for (const json& lib : *libraries) {
        if (!library_allowed(lib, platform)) continue;
        auto text = library_file(library_dir, lib);
        // An entry whose file is not on disk is left out silently, so a missing library does not
        // show up as an error at this stage.
        if (!text || !path_present(fs::path(*text))) continue;
        class_path.add(std::move(*text));
    }
}

fs::path choose_assets_dir(const HostContext& host, const fs::path& game_dir) {
    const fs::path ours = game_dir / "assets";
    // Tests for "objects" and not just for the directory, so an assets directory without it does
    // not hide the launcher's store. When neither is found, our own path is returned even though
    // it may not exist.
    if (path_present(ours / "objects")) return ours;
    if (auto store = host.platform.launcher_assets_dir(host.env); store && path_present(*store)) return *store;
    return ours;
}

std::vector<std::string> assemble_launch_arguments(const HostContext& host, const LaunchArgumentInputs& in) {
    const fs::path library_dir = in.game_dir / "libraries";
    const std::string library_text = path_to_text(library_dir);

    ClassPath class_path;
    // Forge goes first because Java loads a class from the first entry that holds it. A path that
    // both files list keeps its Forge position.
    collect_library_paths(library_dir, class_path, array_member(in.forge, "libraries"), host.platform);
    collect_library_paths(library_dir, class_path, array_member(in.vanilla, "libraries"), host.platform);

    std::vector<std::string> args;
    // A macOS option of the Java runtime: windowing there has to run on the process's first
    // thread.
    if (host.platform.start_on_first_thread) args.emplace_back("-XstartOnFirstThread");
    args.push_back("-Xmx" + std::to_string(in.params->ram_mb) + "M");
    args.emplace_back("-Xms1024M");
    args.emplace_back("-Dfile.encoding=UTF-8");
    args.emplace_back("-Dminecraft.launcher.brand=TarnholdLauncher");
    args.push_back("-Dminecraft.launcher.version=" + std::string(kLauncherVersion));
    args.push_back("-Dtarnhold.launch.ticket=" + in.ticket);
    if (in.agent_argument) args.push_back(*in.agent_argument);

    const json* forge_arguments = member(in.forge, "arguments");
    if (const json* jvm = array_member(forge_arguments, "jvm")) {
        for (const json& a : *jvm) {
            // Only plain strings are taken; entries in object form, which the version format uses
            // for conditional arguments, are skipped.
            if (!a.is_string()) continue;
            std::string s = a.get<std::string>();
            // Java would receive the placeholders literally, so they are filled in here. With
            // libraries in /g/libraries, "${library_directory}/a.jar" turns into
            // "/g/libraries/a.jar".
            replace_all(s, "${library_directory}", library_text);
            replace_all(s, "${classpath_separator}", ":");
            replace_all(s, "${version_name}", kForgeVersionId);
            replace_all(s, "jna-5.10.0.jar", "jna-5.14.0.jar");
            replace_all(s, "jna-5.12.1.jar", "jna-5.14.0.jar");
            replace_all(s, "jna-platform-5.10.0.jar", "jna-platform-5.14.0.jar");
            replace_all(s, "jna-platform-5.12.1.jar", "jna-platform-5.14.0.jar");
            args.push_back(std::move(s));
        }
    }

    // The option and its value are separate list elements, so spaces in a path need no quoting.
    args.emplace_back("-cp");
    args.push_back(class_path.joined());
    const std::string* main_class = text_member(in.forge, "mainClass");
    args.push_back(main_class ? *main_class : std::string(kDefaultMainClass));

    // From here on the arguments belong to the game. Forge's own are passed unchanged, with no
    // placeholders filled in.
    if (const json* game = array_member(forge_arguments, "game")) {
        for (const json& a : *game)
            if (a.is_string()) args.push_back(a.get<std::string>());
    }

    // The game gets the id without dashes, 32 hex digits in place of the usual 36 characters; the
    // caller's params keep their form.
    std::string uuid = in.params->uuid;
    std::erase(uuid, '-');
    const std::vector<std::string> tail = {
        "--username",    in.params->username,       "--version",   std::string(kForgeVersionId),
        "--gameDir",     path_to_text(in.game_dir), "--assetsDir", path_to_text(choose_assets_dir(host, in.game_dir)),
        "--assetIndex",  std::string(kAssetIndex),  "--uuid",      uuid,
        "--accessToken", in.params->access_token,   "--userType",  "mojang",
        "--versionType", "TarnholdForge",
    };
    args.insert(args.end(), tail.begin(), tail.end());
    return args;
}

// Forge is read first and a failure ends the call, so when both files are bad the error names
// Forge.
std::expected<VersionFiles, std::string> read_version_files(const fs::path& game_dir) {
    auto forge = read_version_file(forge_version_file(game_dir), VersionFile::Forge);
    if (!forge) return std::unexpected(forge.error());
    auto vanilla = read_version_file(vanilla_version_file(game_dir), VersionFile::Vanilla);
    if (!vanilla) return std::unexpected(vanilla.error());
    return VersionFiles{std::move(*forge), std::move(*vanilla)};
}

// The inputs hold plain pointers to the caller's versions and params, so both must live until this
// returns. The result is made of separate strings and does not refer back to them.
std::vector<std::string> build_launch_command(const HostContext& host, const fs::path& game_dir,
                                              const VersionFiles& versions, const LaunchGameParams& params,
                                              std::string_view ticket, std::optional<std::string> agent_argument) {
    LaunchArgumentInputs in;
    in.game_dir = game_dir;
    in.forge = &versions.forge;
    in.vanilla = &versions.vanilla;
    in.params = &params;
    in.ticket = std::string(ticket);
    in.agent_argument = std::move(agent_argument);
    return assemble_launch_arguments(host, in);
}

}  // namespace tarnhold
