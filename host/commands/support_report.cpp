// export_support_report: what support needs to see, gathered into one archive in G/support.
#include "commands/support_report.hpp"

#include <sys/statvfs.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>
#include <thread>
#include <vector>

#include "commands/commands.hpp"
#include "core/game_dir.hpp"
#include "core/session_log.hpp"
#include "core/settings.hpp"
#include "core/version.hpp"
#include "launch/assets.hpp"
#include "launch/java.hpp"
#include "launch/tools.hpp"
#include "platform/crypto.hpp"
#include "platform/process.hpp"
#include "platform/text.hpp"

namespace tarnhold {

namespace fs = std::filesystem;

namespace {

// Counts from the end of the list session_logs returns, so an older launch's log is left out of
// the report.
constexpr std::size_t kNewestLaunchLogs = 3;

// Decides where a masked value ends: letters, digits and the punctuation of Base64, URL-safe
// Base64 and dotted tokens belong to it, while a space, quote, comma or brace closes it. The
// parameter is unsigned because std::isalnum is undefined for negative values.
bool is_secret_char(unsigned char c) {
    return std::isalnum(c) || std::string_view("._~+/=-").find(c) != std::string_view::npos;
}

// Changes bytes one for one and never the length; mask_report_secrets relies on this to use one
// offset in both the lowered copy and the original.
std::string lower_ascii(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// A file that is missing or cannot be opened reads as an empty string, which callers show as
// "unknown" or treat as no content.
std::string read_whole(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The last `keep` bytes of a file, with a note when its beginning was left out.
std::string read_tail(const fs::path& p, std::uintmax_t size, std::uintmax_t keep) {
    std::ifstream in(p, std::ios::binary);
    if (size <= keep) return std::string(std::istreambuf_iterator<char>(in), {});
    // With size 10 and keep 4 this seeks to byte 6, and the note says that 6 bytes are left out.
    // With keep 0 only the note remains.
    in.seekg(static_cast<std::streamoff>(size - keep));
    std::string tail(static_cast<std::size_t>(keep), '\0');
    in.read(tail.data(), static_cast<std::streamsize>(keep));
    // The size was measured earlier, so the file may have shrunk since; cutting to what was really
    // read keeps padding zeros out of the report.
    tail.resize(static_cast<std::size_t>(in.gcount()));
    return "[... the first " + std::to_string(size - keep) + " bytes are left out ...]\n" + tail;
}

bool write_text(const fs::path& p, const std::string& text) {
    std::error_code ec;
    // The error is not looked at here: without the folder the stream fails to open, and the result
    // below is then false.
    fs::create_directories(p.parent_path(), ec);
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << text;
    return static_cast<bool>(out);
}

// The formatted text has to fit the 64-byte buffer, terminator included, so keep new formats
// short. localtime_r fills a local tm instead of the shared one std::localtime uses.
std::string local_time_text(std::time_t t, const char* format) {
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[64];
    std::strftime(buf, sizeof buf, format, &tm);
    return buf;
}

// "KEY: VALUE" lines of /proc/meminfo and the like.
std::string field_of(const std::string& text, std::string_view key, char separator) {
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        // The key matches as a prefix and the first line with a separator wins, so /proc/cpuinfo
        // gives its first processor. A line PRETTY_NAME="Some Linux" split at '=' yields Some
        // Linux, without the quotes.
        if (!line.starts_with(key)) continue;
        auto at = line.find(separator);
        if (at == std::string::npos) continue;
        std::string v = line.substr(at + 1);
        // For a value of nothing but blanks and quotes the search gives npos, and the erase then
        // empties the string.
        v.erase(0, v.find_first_not_of(" \t\""));
        while (!v.empty() && (std::isspace(static_cast<unsigned char>(v.back())) || v.back() == '"')) v.pop_back();
        return v;
    }
    return {};
}

std::string or_unknown(std::string s) { return s.empty() ? "unknown" : s; }

std::string mebibytes(std::uintmax_t bytes) { return std::to_string(bytes / (1024 * 1024)) + " MiB"; }

std::string java_version(const HostContext& host, const std::string& java) {
    auto r = run_tool_collect(host, {java, "-version"});
    if (!r) return "not runnable: " + r.error();
    // Java prints its version to stderr, so that stream is preferred and stdout serves only when
    // stderr is empty.
    const std::string& text = r->err.empty() ? r->out : r->err;
    std::string first = text.substr(0, text.find('\n'));
    // Every outcome becomes text: a Java that cannot run or exits with an error is itself
    // something support needs to see, so it never fails the report.
    if (!r->status.success()) return "failed (" + r->status.describe() + "): " + utf8_lossy(first);
    return or_unknown(utf8_lossy(first));
}

// Builds system.txt as "name: value" lines. Each probe falls back on its own, mostly to "unknown",
// so a system lacking one source still gets the other lines.
std::string system_text(const HostContext& host, const fs::path& game_dir, const ReportPageFacts& page,
                        std::time_t now) {
    std::ostringstream s;
    s << "launcher: Tarnhold Launcher " << kLauncherVersion << "\n";
    s << "created: " << local_time_text(now, "%Y-%m-%d %H:%M:%S %z") << "\n";
    utsname u{};
    const bool have_uname = ::uname(&u) == 0;
    std::string os = field_of(read_whole("/etc/os-release"), "PRETTY_NAME=", '=');
    if (os.empty() && have_uname) os = u.sysname;
    s << "os: " << or_unknown(os) << "\n";
    s << "kernel: "
      << (have_uname ? std::string(u.sysname) + " " + u.release + " " + u.version + " " + u.machine
                     : std::string("unknown"))
      << "\n";
    s << "cpu: " << or_unknown(field_of(read_whole("/proc/cpuinfo"), "model name", ':')) << ", "
      << std::thread::hardware_concurrency() << " threads\n";
    const std::string meminfo = read_whole("/proc/meminfo");
    auto kib = [&](std::string_view key) {
        std::string v = field_of(meminfo, key, ':');
        // /proc/meminfo values look like "16384000 kB"; strtoull stops at the space, and 16384000
        // * 1024 bytes comes out as 16000 MiB.
        return v.empty() ? std::string("unknown") : mebibytes(std::strtoull(v.c_str(), nullptr, 10) * 1024);
    };
    if (!meminfo.empty()) {
        s << "memory total: " << kib("MemTotal") << "\nmemory free: " << kib("MemAvailable") << "\n";
    } else {
        // Without /proc/meminfo the total comes from page count times page size. sysconf answers
        // -1 when it does not know, so both are checked before the cast to unsigned.
        const long pages = ::sysconf(_SC_PHYS_PAGES), page_size = ::sysconf(_SC_PAGESIZE);
        s << "memory total: "
          << (pages > 0 && page_size > 0 ? mebibytes(static_cast<std::uintmax_t>(pages) * page_size) : "unknown")
          << "\nmemory free: unknown\n";
    }
    struct statvfs fsinfo {};
    // f_bavail counts the blocks an unprivileged process may still use, which is what the game can
    // fill; blocks reserved for root are not in it. It is in units of f_frsize.
    s << "free space in game directory: "
      << (::statvfs(game_dir.c_str(), &fsinfo) == 0 ? mebibytes(std::uintmax_t(fsinfo.f_bavail) * fsinfo.f_frsize)
                                                    : std::string("unknown"))
      << "\n";
    const LauncherSettings settings = get_settings(host);
    // The line says where the path came from, since a Java set by hand and one that was detected
    // call for different advice.
    const std::string java = settings.java_path.empty() ? detect_java(host) : settings.java_path;
    s << "java: " << java << (settings.java_path.empty() ? " (found)" : " (set in settings)") << "\n";
    s << "java version: " << java_version(host, java) << "\n";
    // By size only: hashing hundreds of megabytes is the file check's work, not a report's.
    if (const AssetCount assets = count_game_assets(game_dir, false); !assets.index_id.empty()) {
        s << "game assets: index " << assets.index_id;
        if (assets.index_ok)
            s << ", " << assets.present << " present, " << assets.missing << " missing, " << assets.damaged
              << " damaged (by size)\n";
        else
            s << " not in place\n";
    } else {
        s << "game assets: no asset index named\n";
    }
    s << "painting mode: " << page.painting_mode << "\n";
    s << "web engine: " << page.web_engine << "\n";
    s << "gpu renderer: " << page.gpu_renderer << "\n";
    return s.str();
}

// Lists the regular files directly in the folder, one tab-separated row each. A missing folder
// gives just the header row.
std::string mods_text(const fs::path& mods) {
    std::vector<fs::path> files;
    std::error_code ec;
    for (fs::directory_iterator it(mods, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file(ec)) files.push_back(it->path());
    // Directory order is unspecified; sorting makes the lists of two reports comparable line by
    // line.
    std::sort(files.begin(), files.end());
    std::string out = "size\tsha256\tname\n";
    for (const auto& f : files) {
        std::error_code size_ec;
        const auto size = fs::file_size(f, size_ec);
        auto digest = sha256_file_hex(f);
        // A file whose size or hash cannot be read keeps its row, with "?" in that column, so it
        // is still visible that the file is there.
        out += (size_ec ? std::string("?") : std::to_string(size)) + "\t" + (digest ? *digest : "?") + "\t" +
               path_to_text(f.filename()) + "\n";
    }
    return out;
}

// The newest crash report of the game, if any.
std::optional<fs::path> newest_crash_report(const fs::path& dir) {
    std::optional<fs::path> newest;
    fs::file_time_type newest_time{};
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        if (!it->is_regular_file(ec)) continue;
        const auto t = it->last_write_time(ec);
        // Skips only this entry: the loop's increment sets ec anew before the condition looks at
        // it.
        if (ec) continue;
        // On equal times the greater path wins, so the choice does not depend on the order the
        // directory is read in.
        if (!newest || t > newest_time || (t == newest_time && it->path() > *newest)) {
            newest = it->path();
            newest_time = t;
        }
    }
    return newest;
}

std::string unique_report_name(const fs::path& dir, std::time_t now) {
    const std::string base = "tarnhold-report-" + local_time_text(now, "%Y-%m-%d_%H-%M-%S");
    std::string name = base;
    std::error_code ec;
    // A second report within the same second gets "-2", the next "-3". Only finished archives are
    // looked at, and the name is not reserved.
    for (int i = 2; fs::exists(dir / (name + ".tar.gz"), ec); ++i) name = base + "-" + std::to_string(i);
    return name;
}

}  // namespace

// Copies the text, replacing the value after each known marker with kSessionLogMask and keeping
// the marker itself, so a reader still sees that a token stood there. For "accessToken":"abc" the
// separators ":" are skipped, abc is masked and the closing quote stays.
std::string mask_report_secrets(std::string text) {
    struct Marker {
        std::string_view text;
        bool separators;  // "=", ":", quotes and spaces may stand between the marker and the value
    };
    // Markers must be written in lower case, because they are compared with the lowered copy of
    // the text.
    static constexpr Marker kMarkers[] = {
        {"bearer ", false},     {"accesstoken", true}, {"access_token", true}, {"tarnhold.launch.ticket", true},
        {"launchticket", true},
    };
    // Matching ignores case through this copy, while the output is taken from the original text.
    const std::string low = lower_ascii(text);
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const Marker* hit = nullptr;
        for (const auto& m : kMarkers)
            if (low.compare(i, m.text.size(), m.text) == 0) {
                hit = &m;
                break;
            }
        if (!hit) {
            out += text[i++];
            continue;
        }
        std::size_t j = i + hit->text.size();
        if (hit->separators)
            while (j < text.size() && std::string_view(" \t\"'=:").find(text[j]) != std::string_view::npos) ++j;
        else
            while (j < text.size() && text[j] == ' ') ++j;
        // The value runs up to the first character is_secret_char refuses, or to the end of the
        // text.
        std::size_t end = j;
        while (end < text.size() && is_secret_char(static_cast<unsigned char>(text[end]))) ++end;
        out.append(text, i, j - i);
        // A marker with no value behind it, as in prose, is copied unchanged and gets no mask.
        if (end > j) out += kSessionLogMask;
        // Resuming behind the value always moves forward, as a marker is never empty, so the loop
        // ends.
        i = end;
    }
    return out;
}

// Gathers the texts and logs in a staging folder, packs it with tar and renames the result into
// place. Returns the archive's path, or an error text; a log that has vanished is no error.
std::expected<fs::path, std::string> write_support_report(const HostContext& host, const ReportPageFacts& page,
                                                          std::time_t now) {
    auto game_dir = ensure_game_dirs(host);
    if (!game_dir) return std::unexpected(game_dir.error());
    const fs::path g = *game_dir;
    const fs::path support = g / "support";
    std::error_code ec;
    fs::create_directories(support, ec);
    if (ec) return std::unexpected("cannot create " + path_to_text(support) + ": " + ec.message());
    const std::string name = unique_report_name(support, now);
    const fs::path staging = support / ("." + name + ".partial");
    // The files sit one level down so that the archive unpacks into a single folder bearing the
    // report's name.
    const fs::path root = staging / name;
    // Clears what an interrupted run may have left under the same name, or its files would be
    // packed too.
    fs::remove_all(staging, ec);
    auto cleanup = [&] {
        std::error_code ignored;
        fs::remove_all(staging, ignored);
    };

    // Masked like every file of the report, though none is meant to hold a secret.
    const std::string system = mask_report_secrets(system_text(host, g, page, now));
    const std::string settings = mask_report_secrets(read_whole(g / kSettingsFile));
    const std::string mods = mask_report_secrets(mods_text(g / "mods"));
    // The logs share what the cap leaves, the smallest first, so one huge log cannot push out the rest.
    struct Log {
        fs::path source, target;
        std::uintmax_t size = 0;
    };
    std::vector<Log> logs;
    auto add_log = [&](const fs::path& source, const fs::path& target) {
        std::error_code size_ec;
        const auto size = fs::file_size(source, size_ec);
        // A log whose size cannot be read is left out rather than failing the whole report.
        if (!size_ec) logs.push_back({source, target, size});
    };
    const auto launch_logs = session_logs(g / "logs");
    for (std::size_t k = 0; k < launch_logs.size() && k < kNewestLaunchLogs; ++k) {
        // With five logs this takes indexes 4, 3 and 2, which relies on session_logs putting the
        // newest last.
        const fs::path& p = launch_logs[launch_logs.size() - 1 - k];
        add_log(p, root / "launch-logs" / p.filename());
    }
    if (fs::is_regular_file(g / "logs/latest.log", ec)) add_log(g / "logs/latest.log", root / "game/latest.log");
    if (auto crash = newest_crash_report(g / "crash-reports"))
        add_log(*crash, root / "game/crash-reports" / crash->filename());
    std::sort(logs.begin(), logs.end(), [](const Log& a, const Log& b) { return a.size < b.size; });
    const std::size_t fixed = system.size() + settings.size() + mods.size();
    // The subtraction is unsigned and would wrap if the fixed texts alone exceeded the cap; the
    // logs then get a budget of 0.
    std::uintmax_t budget = fixed < kSupportReportCap ? kSupportReportCap - fixed : 0;

    bool ok = write_text(root / "system.txt", system) && write_text(root / "mods.txt", mods);
    // Without a settings file the report has none either, instead of an empty one that would look
    // like a damaged file.
    if (ok && fs::exists(g / kSettingsFile, ec)) ok = write_text(root / std::string(kSettingsFile), settings);
    for (std::size_t k = 0; ok && k < logs.size(); ++k) {
        // Each log may take an equal part of what is left, and what a small one does not use
        // passes on. With budget 90 and sizes 10, 50 and 100 the shares are 10, 40 and 40. The
        // divisor is at least 1, since k stays below the count.
        const std::uintmax_t share = std::min<std::uintmax_t>(logs[k].size, budget / (logs.size() - k));
        budget -= share;
        ok = write_text(logs[k].target, mask_report_secrets(read_tail(logs[k].source, logs[k].size, share)));
    }
    if (!ok) {
        cleanup();
        return std::unexpected("cannot write the support report in " + path_to_text(staging));
    }

    const fs::path archive = support / (name + ".tar.gz");
    const fs::path partial = support / (name + ".tar.gz.partial");
    auto tar = run_tool_collect(host, {"tar", "-czf", path_to_text(partial), "-C", path_to_text(staging), name});
    // Done before tar's outcome is examined, so the staging folder goes on success and failure
    // alike.
    cleanup();
    if (!tar || !tar->status.success()) {
        fs::remove(partial, ec);
        return std::unexpected("Failed to create the support report archive: " +
                               (tar ? tar->status.describe() + " " + utf8_lossy(tar->err) : tar.error()));
    }
    // The partial file lies in the same folder, so this is a plain rename and the final name only
    // ever appears on an archive tar has finished.
    fs::rename(partial, archive, ec);
    if (ec) return std::unexpected("cannot move the support report to " + path_to_text(archive) + ": " + ec.message());
    return archive;
}

void register_support_commands(CommandTable& t) {
    t.add("export_support_report", [](const nlohmann::ordered_json& args, CallContext& call) -> CommandResult {
        ReportPageFacts page;
        // The page may say what only it knows; nothing is required.
        for (auto [key, slot] : {std::pair{"paintingMode", &page.painting_mode},
                                 {"webEngine", &page.web_engine},
                                 {"gpuRenderer", &page.gpu_renderer}}) {
            auto it = args.find(key);
            if (it == args.end() || it->is_null()) continue;
            if (!it->is_string())
                return std::unexpected(invalid_args_text("export_support_report", key, "expected a string"));
            // An empty string leaves the field's default in place, and a longer one is cut to 500
            // bytes so the page cannot swell the report.
            if (!it->get<std::string>().empty()) *slot = it->get<std::string>().substr(0, 500);
        }
        auto archive = write_support_report(call.host, page, std::time(nullptr));
        if (!archive) return std::unexpected(archive.error());
        ProcessOptions opener;
        opener.search_path = call.host.env.path;
        const std::string text = path_to_text(*archive);
        // The folder is opened, not the archive. By now the report exists, so a failure here still
        // tells the player where it was saved.
        if (auto r = spawn_detached({call.host.platform.open_command, path_to_text(archive->parent_path())}, opener);
            !r)
            return std::unexpected("Отчёт сохранён (" + text + "), но папку не удалось открыть: " + r.error());
        return nlohmann::ordered_json(text);
    });
}

}  // namespace tarnhold
