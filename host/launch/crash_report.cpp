/*
 * Works out why a game ended badly and puts the answer into words. read_crash gathers the crash
 * report, the JVM's fatal-error file, the end of the log and the last output into one text, and
 * recognise_crash splits it into lines and tries a fixed list of recognisers on them. The first
 * recogniser that returns a Found decides the cause, so their order is part of the logic. The
 * lines are views into the text, which must stay alive until the finding is built.
 * crash_cause_line and crash_payload then turn the finding into the console line and the JSON
 * event; the cause strings tie these steps together and must match everywhere.
 */
#include "launch/crash_report.hpp"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <functional>
#include <regex>
#include <system_error>

#include "platform/text.hpp"

namespace tarnhold {

namespace fs = std::filesystem;

// Named, so that a unity batch never meets another file's helpers of the same name.
namespace crash_scan {
namespace {

// Enough for the head of a crash report and the end of a log; the rest is stack frames.
constexpr std::uintmax_t kReadBytes = 256 * 1024;
// Lines are matched one at a time; a longer line is cut, so no pattern works on megabytes.
constexpr std::size_t kLineCap = 2000;
// Counted in bytes, not characters, and before the "..." that cut adds, so details reach 403 bytes
// at most before the last utf8_lossy pass.
constexpr std::size_t kDetailsCap = 400;
// add_unique silently drops names beyond this many; the details text is limited only by
// kDetailsCap.
constexpr std::size_t kModsCap = 12;

// Reads the head of a file, or its end when tail is set, and gives an empty string on failure, so
// a source that can't be read simply adds nothing. With tail, a 1 MiB file is read from offset 768
// KiB, so the first line may be a fragment and the first character may be split; utf8_lossy makes
// the result valid text again.
std::string read_part(const fs::path& p, bool tail) {
    std::ifstream in(p, std::ios::binary);
    if (!in) return {};
    std::error_code ec;
    const auto size = fs::file_size(p, ec);
    if (ec) return {};
    if (tail && size > kReadBytes) in.seekg(static_cast<std::streamoff>(size - kReadBytes));
    std::string text(static_cast<std::size_t>(std::min(size, kReadBytes)), '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    // The file may have become shorter since its size was taken; gcount drops the zero bytes that
    // were never filled.
    text.resize(static_cast<std::size_t>(in.gcount()));
    return utf8_lossy(text);
}

// The newest regular file in dir whose name passes `wanted`, written at or after `since`.
std::optional<fs::path> newest_since(const fs::path& dir, fs::file_time_type since,
                                     const std::function<bool(const std::string&)>& wanted) {
    // newest_time means something only once newest is set, hence the test for an empty newest
    // below.
    std::optional<fs::path> newest;
    fs::file_time_type newest_time{};
    std::error_code ec;
    // The error_code forms keep a missing directory from throwing: the loop doesn't start and the
    // result is empty. A failure midway ends the scan with the best file found so far.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        // Separate from ec, so that one entry that can't be examined is skipped without ending the
        // whole scan.
        std::error_code e;
        if (!it->is_regular_file(e) || !wanted(it->path().filename().string())) continue;
        const auto t = it->last_write_time(e);
        if (e || t < since) continue;
        // Strictly newer: of two files with the same time, the one listed first stays.
        if (!newest || t > newest_time) {
            newest = it->path();
            newest_time = t;
        }
    }
    return newest;
}

// Splits without copying: the views point into text and are valid only as long as it is.
// "a\r\n\r\nb\n" gives "a", "" and "b": blank lines are kept, but a final newline adds no empty
// line.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> out;
    while (!text.empty()) {
        const auto nl = text.find('\n');
        // Without a newline nl is npos, and substr takes the whole rest as the last line.
        std::string_view line = text.substr(0, nl);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        out.push_back(line.substr(0, kLineCap));
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return out;
}

bool contains(std::string_view line, std::string_view part) { return line.find(part) != std::string_view::npos; }

// The casts matter: tolower on a negative char, as UTF-8 bytes can be, is undefined.
bool contains_nocase(std::string_view line, std::string_view part) {
    return std::search(line.begin(), line.end(), part.begin(), part.end(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
           }) != line.end();
}

std::string trimmed(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return std::string(s);
}

// Keeps names in order of first appearance, trimmed and without repeats. An empty name, or any
// name once the list is full, is ignored, so callers can pass raw pieces of a line.
void add_unique(std::vector<std::string>& list, std::string name) {
    name = trimmed(name);
    if (name.empty() || list.size() >= kModsCap) return;
    if (std::find(list.begin(), list.end(), name) == list.end()) list.push_back(std::move(name));
}

std::string cut(std::string s) {
    if (s.size() <= kDetailsCap) return s;
    s.resize(kDetailsCap);
    while (!s.empty() && (static_cast<unsigned char>(s.back()) & 0xC0) == 0x80) s.pop_back();
    // The loop above removed the trailing continuation bytes; this removes the lead byte they
    // belonged to. A two-byte character ending exactly at byte 400 goes as well, leaving 398 bytes
    // before the dots.
    if (!s.empty() && (static_cast<unsigned char>(s.back()) & 0x80)) s.pop_back();
    return s + "...";
}

std::string joined(const std::vector<std::string>& items, std::string_view sep = ", ") {
    std::string out;
    for (const auto& i : items) {
        if (!out.empty()) out += sep;
        out += i;
    }
    return out;
}

// The result holds iterators into line, so callers must pass a named string that outlives it; that
// is why they copy the view into s first. No match shows as an empty result.
std::smatch match(const std::string& line, const std::regex& re) {
    std::smatch m;
    std::regex_search(line, m, re);
    return m;
}

using Lines = std::vector<std::string_view>;

// What a recogniser returns on a hit. An empty mods list is still a hit; only nullopt passes the
// text on to the next recogniser.
struct Found {
    std::string details;
    std::vector<std::string> mods;
};

// The earliest line wins, whatever the order of parts: the outer loop goes over the lines.
std::optional<Found> first_line_with(const Lines& lines, std::initializer_list<std::string_view> parts) {
    for (auto line : lines)
        for (auto p : parts)
            if (contains(line, p)) return Found{trimmed(line), {}};
    return std::nullopt;
}

std::string heap_text(std::optional<std::uint32_t> heap_mb) {
    return heap_mb ? std::to_string(*heap_mb) + " MB" : std::string("an unknown amount");
}

// Must be tried before out_of_memory: the native thread message is also a
// java.lang.OutOfMemoryError and would otherwise be reported as a heap that was too small.
std::optional<Found> memory_unavailable(const Lines& lines, std::optional<std::uint32_t> heap_mb) {
    auto f = first_line_with(
        lines, {"Could not reserve enough space for", "There is insufficient memory for the Java",
                "OutOfMemoryError: unable to create native thread", "Native memory allocation (mmap) failed"});
    if (f) f->details = "the machine could not give the " + heap_text(heap_mb) + " asked: " + f->details;
    return f;
}

std::optional<Found> out_of_memory(const Lines& lines, std::optional<std::uint32_t> heap_mb) {
    for (auto line : lines) {
        const auto at = line.find("java.lang.OutOfMemoryError");
        if (at == std::string_view::npos) continue;
        // Starting at the exception name drops any timestamp or thread name logged before it.
        return Found{trimmed(line.substr(at)) + "; the game had " + heap_text(heap_mb), {}};
    }
    return std::nullopt;
}

// The mods Forge names in its "-- Mod loading issue for: id --" sections.
std::vector<std::string> mods_with_loading_issues(const Lines& lines) {
    static const std::regex section(R"(-- Mod loading issue for: ([^\s]+) --)");
    std::vector<std::string> mods;
    for (auto line : lines) {
        if (!contains(line, "-- Mod loading issue for: ")) continue;
        const std::string s(line);
        if (auto m = match(s, section); !m.empty()) add_unique(mods, m[1].str());
    }
    return mods;
}

// The first line that shows either sign decides. The mods come from a second pass over all lines,
// since Forge names them in section headings and not on the error line itself.
std::optional<Found> java_version(const Lines& lines) {
    static const std::regex class_version(R"(class file version (\d+)(?:\.\d+)?)");
    static const std::regex needs_java(R"(requires Java (\d+))", std::regex::icase);
    for (auto line : lines) {
        const std::string s(line);
        if (contains(line, "UnsupportedClassVersionError")) {
            Found f{trimmed(line.substr(line.find("UnsupportedClassVersionError"))), mods_with_loading_issues(lines)};
            // Without a version number on the line it is still a hit, only without the "compiled
            // for Java" prefix. With "class file version 65.0" the prefix says Java 21, as 65 - 44
            // = 21.
            if (auto m = match(s, class_version); !m.empty()) {
                const int java = std::stoi(m[1].str()) - 44;  // class file 61 is Java 17
                f.details = "compiled for Java " + std::to_string(java) + ": " + f.details;
            }
            return f;
        }
        // A cheap test before the regex. A line that says "requires Java" without a number after
        // it is passed over, and the search goes on.
        if (!contains_nocase(line, "requires java")) continue;
        if (auto m = match(s, needs_java); !m.empty()) return Found{trimmed(line), mods_with_loading_issues(lines)};
    }
    return std::nullopt;
}

// Builds the finding from Forge's dependency entries. Mod ID 'b', requested by 'a', range '[2,)',
// actual version '1' becomes "b [2,) needed by a, found 1". The heading alone is not enough:
// without one entry that parses, the result is nullopt and later recognisers get their turn.
std::optional<Found> mod_dependencies(const Lines& lines) {
    static const std::regex dep(
        R"(Mod ID: '([^']+)', Requested by: '([^']+)', Expected range: '([^']*)', Actual version: '([^']*)')");
    Found f;
    std::vector<std::string> parts;
    bool listed = false;
    for (auto line : lines) {
        if (contains(line, "Missing or unsupported mandatory dependencies")) listed = true;
        if (!contains(line, "Requested by: '")) continue;
        const std::string s(line);
        auto m = match(s, dep);
        if (m.empty()) continue;
        listed = true;
        // The mod that asks goes in first, then the one it needs, so both survive in the list
        // unless it is already full.
        add_unique(f.mods, m[2].str());
        add_unique(f.mods, m[1].str());
        const std::string part = m[1].str() + " " + m[3].str() + " needed by " + m[2].str() + ", found " + m[4].str();
        // The same entry can stand in the report, the log and the output, which are all joined
        // into one text.
        if (std::find(parts.begin(), parts.end(), part) == parts.end()) parts.push_back(part);
    }
    if (!listed || parts.empty()) return std::nullopt;
    f.details = "missing or wrong dependencies: " + joined(parts, "; ");
    return f;
}

// Here mods holds file names, not mod ids: "Mod ID: 'x' from mod files: a.jar, b.jar" gives the
// mods a.jar and b.jar, and the id x appears only in the details as "x in a.jar, b.jar".
std::optional<Found> duplicate_mods(const Lines& lines) {
    static const std::regex dup(R"(Mod ID: '([^']+)' from mod files: (.+))");
    Found f;
    std::vector<std::string> parts;
    for (auto line : lines) {
        if (!contains(line, "from mod files: ")) continue;
        const std::string s(line);
        auto m = match(s, dup);
        if (m.empty()) continue;
        std::string files = m[2].str();
        // start never passes files.size(), so substr can't throw. After a trailing comma it equals
        // the size and yields an empty piece, which add_unique drops.
        for (std::size_t start = 0; start <= files.size();) {
            const auto comma = files.find(',', start);
            add_unique(f.mods, files.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
            if (comma == std::string::npos) break;
            start = comma + 1;
        }
        const std::string part = m[1].str() + " in " + trimmed(files);
        if (std::find(parts.begin(), parts.end(), part) == parts.end()) parts.push_back(part);
    }
    if (parts.empty()) return std::nullopt;
    f.details = "duplicate mods: " + joined(parts, "; ");
    return f;
}

std::optional<Found> mod_failed(const Lines& lines) {
    // Each pattern only runs on lines holding its plain marker: a report has thousands of stack lines.
    static const std::pair<std::string_view, std::regex> patterns[] = {
        {"-- Mod loading issue for: ", std::regex(R"(-- Mod loading issue for: ([^\s]+) --)")},
        {"Mixin apply for mod ", std::regex(R"(Mixin apply for mod ([^\s]+) failed)")},
        {"has failed to load correctly", std::regex(R"(\(([a-z0-9_.-]+)\) has failed to load correctly)")},
        {"encountered an error during", std::regex(R"(\(([a-z0-9_.-]+)\) encountered an error during)")},
        {"] from mod ", std::regex(R"(Mixin \[[^\]]*\] from mod ([a-z0-9_.-]+))")},
        {".mixins.json",
         std::regex(R"(([A-Za-z0-9_-]+)(?:\.[A-Za-z0-9_-]+)*\.mixins\.json.*(?:FAILED|failed|MixinApplyError))")},
    };
    // mods collects over all lines, while details keeps only the first line that matched.
    Found f;
    for (auto line : lines) {
        const std::string s(line);
        // A line adds one mod at most: the first pattern whose marker and regex both fit ends the
        // search. If only the marker fits, the next pattern is tried. In the last one the name is
        // the part before the first dot, so a failure in "foo.client.mixins.json" names foo.
        for (const auto& [marker, re] : patterns) {
            if (!contains(line, marker)) continue;
            auto m = match(s, re);
            if (m.empty()) continue;
            add_unique(f.mods, m[1].str());
            if (f.details.empty()) f.details = trimmed(line);
            break;
        }
    }
    if (f.mods.empty()) return std::nullopt;
    f.details = "mod " + joined(f.mods) + " failed: " + f.details;
    return f;
}

// Knows graphics trouble either by the messages of GLFW and OpenGL or by the native frame in the
// JVM's fatal-error text. "# C  [nvoglv64.dll+0x1a2b]" names nvoglv64.dll, because the capture
// stops at the plus sign.
std::optional<Found> graphics(const Lines& lines) {
    static const std::regex driver_frame(
        R"(^#\s+C\s+\[([^\]+ ]*(?:nvoglv|nvidia|atio6|atig6|amdxx|ig[0-9a-z]*icd|libGL|_dri\.so|opengl32|radeon|iris|i965)[^\]+ ]*))",
        std::regex::icase);
    for (auto line : lines) {
        if (contains(line, "GLFW error") || contains_nocase(line, "pixel format not accelerated") ||
            contains(line, "does not appear to support OpenGL") || contains(line, "No OpenGL context"))
            return Found{trimmed(line), {}};
        if (!line.starts_with("#")) continue;
        const std::string s(line);
        if (auto m = match(s, driver_frame); !m.empty())
            return Found{"the JVM crashed inside the graphics driver " + m[1].str(), {}};
    }
    return std::nullopt;
}

std::optional<Found> damaged_files(const Lines& lines) {
    // Slashes are excluded, so a path gives only its file name: "mods/foo.jar" gives foo.jar. The
    // lookahead refuses longer endings such as ".jars".
    static const std::regex jar(R"(([^\s'"/\\:\[\]]+\.jar)(?![A-Za-z0-9_]))");
    static constexpr std::string_view kMarks[] = {
        "java.util.zip.ZipException",
        "java.util.zip.ZipError",
        "zip END header not found",
        "error in opening zip file",
        "Invalid or corrupt jarfile",
        "invalid LOC header",
        "invalid CEN header",
        "is not a valid mod file",
        "ClassNotFoundException: net.minecraftforge.",
        "NoClassDefFoundError: net/minecraftforge/",
        "ClassNotFoundException: cpw.mods.",
        "Could not find or load main class",
        // A damaged agent: the JVM ends before the game's first line.
        "Error opening zip file or JAR manifest missing",
        "agent library failed to init",
    };
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const auto line = lines[i];
        if (std::none_of(std::begin(kMarks), std::end(kMarks), [&](auto m) { return contains(line, m); })) continue;
        Found f{"damaged game files: " + trimmed(line), {}};
        // The broken file is named on the line or just around it.
        for (std::size_t j = i > 0 ? i - 1 : 0; j < lines.size() && j <= i + 2; ++j) {
            const std::string s(lines[j]);
            if (auto m = match(s, jar); !m.empty()) add_unique(f.mods, m[1].str());
        }
        return f;
    }
    return std::nullopt;
}

// The report's own first lines: its description and the error under it.
std::string first_lines(const Lines& lines) {
    std::vector<std::string> picked;
    bool after_description = false;
    for (auto line : lines) {
        const std::string t = trimmed(line);
        if (t.starts_with("Description:")) {
            picked.push_back(t);
            after_description = true;
            continue;
        }
        // The first line with text after the description is the error itself; blank lines between
        // them are skipped.
        if (after_description && !t.empty()) {
            picked.push_back(t);
            break;
        }
    }
    if (picked.empty()) {
        // No report: the last lines the game wrote on its error stream.
        for (auto it = lines.rbegin(); it != lines.rend() && picked.size() < 2; ++it) {
            // Walks backwards but inserts at the front, so the two lines come out in their
            // original order. Lines starting with "#" are the JVM's own banner and say little by
            // themselves.
            const std::string t = trimmed(*it);
            if (!t.empty() && !t.starts_with("#")) picked.insert(picked.begin(), t);
        }
    }
    return picked.empty() ? std::string("no crash report and no output") : joined(picked, " / ");
}

}  // namespace
}  // namespace crash_scan

// Reads each -Xmx and converts it to MB: "-Xmx4G" gives 4096, "-Xmx2048K" gives 2. A value without
// an M, G or K suffix, or with anything but digits before it, is ignored and leaves an earlier
// value standing.
std::optional<std::uint32_t> heap_mb_of(const std::vector<std::string>& args) {
    std::optional<std::uint32_t> found;
    for (const auto& a : args) {
        // Four characters of prefix, one digit and the unit make six, the shortest form that can
        // be read.
        if (!a.starts_with("-Xmx") || a.size() < 6) continue;
        const char unit = static_cast<char>(std::toupper(static_cast<unsigned char>(a.back())));
        const std::string digits = a.substr(4, a.size() - 5);
        // At most nine digits, so stoull below can't go out of range.
        if (digits.empty() || !std::all_of(digits.begin(), digits.end(), ::isdigit) || digits.size() > 9) continue;
        const unsigned long long n = std::stoull(digits);
        if (unit == 'M')
            found = static_cast<std::uint32_t>(n);
        else if (unit == 'G')
            found = static_cast<std::uint32_t>(n * 1024);
        else if (unit == 'K')
            found = static_cast<std::uint32_t>(n / 1024);
    }
    return found;  // the last one counts, as for the JVM
}

// Works on text alone, without touching the disk. The recognisers are lambdas, so those after the
// first hit never run.
CrashFinding recognise_crash(std::string_view text, std::optional<std::uint32_t> heap_mb, std::string report) {
    const crash_scan::Lines lines = crash_scan::lines_of(text);
    CrashFinding out;
    out.report = std::move(report);
    out.heap_mb = heap_mb;
    // Specific causes stand before general ones. Java version errors can also appear under "-- Mod
    // loading issue for:" headings, which mod_failed accepts, so java_version must come first or
    // the report would only say that a mod failed.
    const std::pair<std::string_view, std::function<std::optional<crash_scan::Found>()>> recognisers[] = {
        // Asked for more than the machine has: the JVM says so before the game can run out of anything.
        {"memory_unavailable", [&] { return crash_scan::memory_unavailable(lines, heap_mb); }},
        {"out_of_memory", [&] { return crash_scan::out_of_memory(lines, heap_mb); }},
        {"java_version", [&] { return crash_scan::java_version(lines); }},
        {"duplicate_mods", [&] { return crash_scan::duplicate_mods(lines); }},
        {"mod_dependencies", [&] { return crash_scan::mod_dependencies(lines); }},
        {"mod_failed", [&] { return crash_scan::mod_failed(lines); }},
        {"graphics", [&] { return crash_scan::graphics(lines); }},
        {"damaged_files", [&] { return crash_scan::damaged_files(lines); }},
    };
    for (const auto& [cause, recognise] : recognisers) {
        if (auto f = recognise()) {
            out.cause = cause;
            // A line cut short may end inside a character; the event must stay valid text.
            out.details = utf8_lossy(crash_scan::cut(f->details));
            // Names are cut out of lines that were themselves cut at kLineCap bytes, so they too
            // may end inside a character.
            for (auto& m : f->mods) m = utf8_lossy(m);
            out.mods = std::move(f->mods);
            return out;
        }
    }
    out.cause = "unknown";
    out.details = utf8_lossy(crash_scan::cut(crash_scan::first_lines(lines)));
    return out;
}

// Each source is optional: with no files at all the output alone is examined. A line break after
// each file keeps its last line from running into the first line of the next source.
CrashFinding read_crash(const fs::path& game_dir, fs::file_time_type since, std::string_view output,
                        std::optional<std::uint32_t> heap_mb) {
    const auto crash = crash_scan::newest_since(game_dir / "crash-reports", since, [](const std::string& n) {
        return n.starts_with("crash-") && n.ends_with(".txt");
    });
    const auto hs_err = crash_scan::newest_since(
        game_dir, since, [](const std::string& n) { return n.starts_with("hs_err_pid") && n.ends_with(".log"); });
    const auto latest =
        crash_scan::newest_since(game_dir / "logs", since, [](const std::string& n) { return n == "latest.log"; });
    // The report first: its description leads the unknown case's details.
    std::string text;
    if (crash) text += crash_scan::read_part(*crash, false) + "\n";
    if (hs_err) text += crash_scan::read_part(*hs_err, false) + "\n";
    // The log is read from its end, where the failure is; the other two files carry their cause at
    // the top.
    if (latest) text += crash_scan::read_part(*latest, true) + "\n";
    text += output;
    // The path given to the user is the crash report, else the JVM's file; latest.log is never
    // named as the report.
    const auto report = crash ? crash : hs_err;
    return recognise_crash(text, heap_mb, report ? path_to_text(*report) : std::string());
}

// Compares cause with the names set in recognise_crash; a new cause without a branch here is shown
// as unrecognised. Heap size appears only for the two memory causes, and mods only where they help
// to find the file or mod at fault.
std::string crash_cause_line(const CrashFinding& f) {
    const std::string mods = crash_scan::joined(f.mods);
    const std::string heap = f.heap_mb ? std::to_string(*f.heap_mb) + " МБ" : std::string();
    std::string why;
    if (f.cause == "out_of_memory")
        why = heap.empty() ? "игре не хватило памяти" : "игре не хватило памяти (выделено " + heap + ")";
    else if (f.cause == "memory_unavailable")
        why = heap.empty() ? "компьютер не смог выделить игре память"
                           : "компьютер не смог выделить игре " + heap + " памяти";
    else if (f.cause == "java_version")
        why = "нужна другая версия Java";
    else if (f.cause == "mod_dependencies")
        why = "не хватает модов или их версии не подходят" + (mods.empty() ? "" : ": " + mods);
    else if (f.cause == "duplicate_mods")
        why = "один мод лежит в нескольких файлах" + (mods.empty() ? "" : ": " + mods);
    else if (f.cause == "mod_failed")
        why = "мод не смог загрузиться" + (mods.empty() ? "" : ": " + mods);
    else if (f.cause == "graphics")
        why = "ошибка видеодрайвера или OpenGL";
    else if (f.cause == "damaged_files")
        why = "файлы игры повреждены" + (mods.empty() ? "" : ": " + mods) + ". Проверьте файлы игры";
    else
        why = f.report.empty() ? "не распознана" : "не распознана, подробности в отчёте о сбое";
    return "> Причина сбоя: " + why;
}

// The ordered type keeps the keys in the order written here. An empty report path is sent as an
// empty string, and heap_mb is not sent.
nlohmann::ordered_json crash_payload(int exit_code, const CrashFinding& f) {
    return nlohmann::ordered_json{
        {"exitCode", exit_code}, {"cause", f.cause}, {"details", f.details}, {"mods", f.mods}, {"report", f.report},
    };
}

}  // namespace tarnhold
