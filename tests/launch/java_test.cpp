// Java resolution as a table of worlds: each row builds its own temp tree, tools and backend.
#include <map>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <thread>

#include <atomic>

#include "launch/java.hpp"
#include "platform/crypto.hpp"
#include "platform/process.hpp"
#include "support/http_peer.hpp"
#include "support/worlds.hpp"

// Table rows name only the fields they need.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace tarnhold {
namespace {

using namespace test;

// The search resumes behind the inserted text, so a replacement that holds the pattern itself is
// not replaced again: "a" to "aa" turns "aba" into "aabaa" and stops. `from` must not be empty,
// since an empty pattern matches at every position and the loop would never end.
std::string replace_all(std::string s, const std::string& from, const std::string& to) {
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
    return s;
}

// Runtime archives, built once with the real tar.
struct Archives {
    // Both source trees and the packed files live here until the destructor removes them. The two
    // strings hold the archive bytes, so the tests compare and serve those without reading the
    // disk again.
    fs::path dir = make_temp_dir();
    std::string good, no_java;
    Archives() {
        write_file(dir / "good" / "jdk-17.0.12+7-jre" / "bin" / "java",
                   "#!/bin/sh\necho 'openjdk version \"17.0.12\" 2024-07-16' >&2\n", true);
        write_file(dir / "nojava" / "jdk-17.0.12+7-jre" / "bin" / "keytool", "#!/bin/sh\n", true);
        good = pack("good");
        no_java = pack("nojava");
    }
    ~Archives() { fs::remove_all(dir); }
    std::string pack(const std::string& name) {
        const fs::path out = dir / (name + ".tar.gz");
        // With `-C` and "." the entry names are relative to the named tree, so unpacking yields
        // jdk-17.0.12+7-jre at the top and no trace of the temp directory's own path.
        auto r = run_collect({"tar", "-czf", out.string(), "-C", (dir / name).string(), "."});
        // A missing or failing tar ends the test here, while the fixture is built, instead of
        // showing up later as a puzzling digest or unpacking error.
        if (!r || !r->status.success()) throw std::runtime_error("tar failed");
        return read_file(out);
    }
};

// One peer for the table: the first path segment picks what every *.tar.gz below it serves.
//   /good /gh-good: a runtime; /bad /gh-bad: bytes with the wrong digest; /nojava: a runtime without java.
std::function<void(httplib::Server&)> runtime_routes(const Archives& a) {
    // The handlers keep a reference to the archives, not a copy, so the Archives object has to
    // outlive the peer. The tests declare `archives` before `peer` for this reason: locals are
    // destroyed in reverse order.
    return [&a](httplib::Server& s) {
        s.Get(".*", [&a](const httplib::Request& req, httplib::Response& res) {
            // For "/gh-good/x.tar.gz" the second slash is at 8, so substr(1, 7) gives "gh-good".
            // Without a second slash the length becomes huge and substr stops at the end of the
            // path, so "/down" gives "down".
            const std::string first = req.path.substr(1, req.path.find('/', 1) - 1);
            const std::map<std::string, std::string> bodies = {{"good", a.good},
                                                               {"gh-good", a.good},
                                                               {"bad", "not the runtime"},
                                                               {"gh-bad", "not the runtime"},
                                                               {"nojava", a.no_java}};
            auto it = bodies.find(first);
            // An unlisted first segment answers 404, which is how the rows with "/down" make a
            // source fail. A listed one answers 404 too when the path does not end in .tar.gz.
            if (it == bodies.end() || !req.path.ends_with(".tar.gz")) {
                res.status = 404;
                return;
            }
            res.set_content(it->second, "application/gzip");
        });
    };
}

// The default mode leaves the file without any execute bit, so a test can tell whether the code
// under test set it. The script prints no version, so it only suits places where a java is
// accepted without its version being read.
void make_java(const fs::path& p, mode_t mode = 0644) {
    write_file(p, "#!/bin/sh\n");
    fs::permissions(p, static_cast<fs::perms>(mode));
}

// Gives only the script body: a caller that writes a file itself puts the "#!/bin/sh" line in
// front, while fake_tool is handed the body as it is. The version line goes inside single quotes,
// so it may hold double quotes but no single ones.
std::string java_version_script(const std::string& version_line) {
    return "echo '" + version_line + "' >&2\necho 'OpenJDK Runtime Environment' >&2";
}

// Three separate worlds are used because each needs its own folder named rt: one for cycles and
// letter case, one for a link that stays inside, one for a link that leaves.
TEST(FindExecutableInDir, CaseLinksAndCycles) {
    ToolWorld w;
    const fs::path d = w.root / "rt";
    EXPECT_FALSE(find_executable_in_dir(d));  // missing folder

    fs::create_directories(d / "a" / "b");
    fs::create_directory_symlink("..", d / "a" / "b" / "up");  // a cycle: rt/a/b/up -> rt/a
    fs::create_directory_symlink(d, d / "a" / "root");         // and one back to the top
    EXPECT_FALSE(find_executable_in_dir(d));                   // terminates, finds nothing

    // The binary is added while both cycles are still in place, so the search has to get past them
    // to reach it. The name is matched without regard to case, yet the path returned keeps the
    // spelling on disk, "Java".
    make_java(d / "a" / "b" / "Contents" / "Home" / "bin" / "Java");
    auto found = find_executable_in_dir(d);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->filename(), "Java");

    // A runtime reached through a directory link inside its folder is found; one outside it is not.
    ToolWorld v;
    make_java(v.root / "rt" / "real" / "bin" / "java");
    fs::create_directory_symlink(v.root / "rt" / "real", v.root / "rt" / "current");
    // Once bin is gone, the only java left is the one made next under lib. The search therefore
    // has to accept a java whose parent folder is not called bin, and to start from a path that is
    // itself a link.
    fs::remove_all(v.root / "rt" / "real" / "bin");
    make_java(v.root / "rt" / "real" / "lib" / "java");
    auto linked = find_executable_in_dir(v.root / "rt" / "current");
    ASSERT_TRUE(linked);
    EXPECT_EQ(linked->filename(), "java");
    // The link target lies within rt, so the folder does not count as pointing outside although it
    // contains a directory link.
    EXPECT_FALSE(runtime_points_outside(v.root / "rt"));

    ToolWorld o;
    make_java(o.root / "outside" / "bin" / "java");
    fs::create_directories(o.root / "rt");
    // The same shape as before, except that the target is a sibling of rt. The two checks below
    // belong together: the search finds nothing there, and runtime_points_outside reports the link
    // that led out.
    fs::create_directory_symlink(o.root / "outside", o.root / "rt" / "current");
    EXPECT_FALSE(find_executable_in_dir(o.root / "rt"));
    EXPECT_TRUE(runtime_points_outside(o.root / "rt"));
}

// A launch taking over while the preparation runs `java -version` stops the check: the runtime is not
// condemned and unpacked again for it.
TEST(EnsureEffectiveJava, AStoppedCheckLeavesTheRuntimeAlone) {
    ToolWorld w;
    // This puts the known system Java locations under the world's own root, so a Java installed on
    // the machine that runs the tests cannot change the outcome.
    w.root_java_paths();
    const fs::path game = w.game_dir();
    const fs::path java = game / "runtime/jre-17/jdk-17.0.12+7-jre/bin/java";
    // `exec` replaces the shell, so the process that has to be stopped is the sleep itself and not
    // a shell with a sleeping child. Its 30 seconds far outlast the 300 ms after which the flag is
    // set.
    const std::string slow = "#!/bin/sh\nexec sleep 30\n";
    write_file(java, slow, true);
    std::atomic<bool> stop{false};
    // The host holds only a pointer to the flag, so the flag must stay alive for the whole call.
    // It is atomic because the other thread writes it while the call reads it.
    w.host.stop = &stop;
    std::thread taker([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        stop = true;
    });
    auto r = ensure_effective_java(w.host, w.app, std::nullopt, "", game);
    // The thread is joined before any check, so a failing check cannot leave the test while the
    // thread still uses the local flag.
    taker.join();
    EXPECT_FALSE(r);
    // An unchanged script proves that the runtime was not unpacked over. The log check after it
    // looks for the words "does not start", which the code reports when it gives up on a portable
    // runtime.
    EXPECT_EQ(read_file(java), slow);
    for (const auto& line : w.sink->logs()) EXPECT_EQ(line.find("не запускается"), std::string::npos) << line;
}

// What a kill during the unpacking or a planted link leaves: the archive kept beside the runtime is
// unpacked again, never fetched again, and nothing outside the runtime is marked executable or run.
TEST(EnsureEffectiveJava, ACutUnpackOrALinkOutIsUnpackedAgainFromTheKeptArchive) {
    Archives archives;
    Peer peer(runtime_routes(archives));
    for (const bool linked_out : {false, true}) {
        SCOPED_TRACE(linked_out ? "bin/java links out of the runtime" : "killed while unpacking");
        ToolWorld w;
        w.root_java_paths();
        // The backend would serve a perfectly good runtime, so a download would succeed unnoticed.
        // Only the request count checked further down shows that the kept archive was used.
        w.host.config.backend_url = peer.url("/good");
        w.host.config.digests["java_runtime_linux_x64"] = sha256_hex(archives.good);
        const fs::path game = w.game_dir();
        write_file(game / "runtime" / "jre-17-linux-x64.tar.gz", archives.good);
        const fs::path outside = w.root / "elsewhere" / "java";
        // The script outside would pass a version check if it were run through the link, but it
        // starts without the execute bit. Running it would therefore need a chmod that follows the
        // link, and the permission check below would show that.
        write_file(outside, "#!/bin/sh\necho 'openjdk version \"17.0.12\"' >&2\n");
        fs::permissions(outside, static_cast<fs::perms>(0644), fs::perm_options::replace);
        if (linked_out) {
            fs::create_directories(game / "runtime/jre-17/jdk-17.0.12+7-jre/bin");
            fs::create_symlink(outside, game / "runtime/jre-17/jdk-17.0.12+7-jre/bin/java");
        } else {
            // The half-written tree sits in the hidden .unpacking folder and jre-17 itself does
            // not exist, so the leftover must be neither taken for a runtime nor allowed to get in
            // the way of the next unpacking.
            write_file(game / "runtime/.jre-17.unpacking/jdk-17.0.12+7-jre/bin/java", "half", true);
        }
        auto r = ensure_effective_java(w.host, w.app, std::nullopt, "", game);
        ASSERT_TRUE(r) << r.error();
        const fs::path java = game / "runtime/jre-17/jdk-17.0.12+7-jre/bin/java";
        EXPECT_EQ(*r, java.string());
        // The returned path is the same one the planted link had, so equality alone would not show
        // that the link is gone. A regular file must have taken its place.
        EXPECT_FALSE(fs::is_symlink(java));
        EXPECT_EQ(peer.seen().size(), 0u);
        EXPECT_EQ(fs::status(outside).permissions() & fs::perms::owner_exec, fs::perms::none);
        // Both rounds share the peer, so its record is emptied to let the next round count from
        // zero.
        peer.clear_requests();
    }
}

TEST(EnsureEffectiveJava, TableOfWorlds) {
    Archives archives;
    Peer peer(runtime_routes(archives));
    const std::string linux_archive = "/cdn/runtime/jre-17-linux-x64.tar.gz";
    const std::string fallback_path = Platform::linux_x64().runtime_fallback_path;
    // The text includes curl's own exit status 22, its answer to an HTTP error, together with its
    // message. Rows that use it therefore depend on the wording of the curl that is installed.
    const std::string e404 =
        "curl failed with status exit status: 22: curl: (22) The requested URL returned error: 404";

    // Rows use designated initializers, which C++20 accepts only in declaration order, so a new
    // field has to be given at the matching place in each row that sets it. The defaults describe
    // a Linux world with two working sources, nothing installed and a successful result.
    struct Case {
        std::string name;
        bool macos = false;
        // Both are path prefixes on the one peer, and their first segment selects the reply. A
        // source is made to fail by its prefix alone, without a second server.
        std::string backend = "/good", fallback = "/gh-good";
        // The default does nothing, so the loop can call it for each row without testing for an
        // empty function.
        std::function<void(ToolWorld&)> setup = [](ToolWorld&) {};
        std::optional<std::string> java_path;
        bool ok = true;
        std::string expect;  // result, or error prefix
        std::vector<std::string> trace;
        std::string detect;  // what detect_java suggests in the same world (empty: not checked)
    };
    // {R} = world root, {G} = game directory, {P} = peer address, {S} = root of the known Java paths.
    const std::vector<Case> cases = {
        {.name = "player path with blanks",
         .setup = [](ToolWorld& w) { make_java(w.root / "custom" / "java"); },
         .java_path = "  {R}/custom/java \t",
         .expect = "{R}/custom/java",
         .trace = {"log:> Используется указанная вручную Java: {R}/custom/java"}},
        {.name = "player path that is a directory",
         .setup = [](ToolWorld& w) { fs::create_directories(w.root / "jdk-dir"); },
         .java_path = "{R}/jdk-dir",
         .expect = "{R}/jdk-dir",
         .trace = {"log:> Используется указанная вручную Java: {R}/jdk-dir"}},
        {.name = "missing player path falls through to a system install",
         .setup = [](ToolWorld& w) { make_java(w.host.platform.java_paths_launch[3], 0755); },
         .java_path = "{R}/gone/java",
         .expect = "{S}/usr/lib/jvm/temurin-21-jre-amd64/bin/java",
         .trace = {"log:> Внимание: Указанный путь к Java не найден ({R}/gone/java). Автоматический поиск...",
                   "log:> Обнаружена системная Java: {S}/usr/lib/jvm/temurin-21-jre-amd64/bin/java"},
         .detect = "{S}/usr/lib/jvm/temurin-21-jre-amd64/bin/java"},
        {.name = "macOS temurin-17 for a launch, jdk-17 for the suggestion",
         .macos = true,
         .setup =
             [](ToolWorld& w) {
                 // With both installs present the row shows that the launch and the suggestion
                 // rank them differently: the launch returns temurin-17 and detect_java returns
                 // jdk-17. The player path made of blanks counts as none, so no warning about a
                 // missing path appears in the trace.
                 make_java(w.host.platform.java_paths_launch[0], 0755);
                 make_java(w.host.platform.java_paths_launch[1], 0755);
             },
         .java_path = "   ",
         .expect = "{S}/Library/Java/JavaVirtualMachines/temurin-17.jdk/Contents/Home/bin/java",
         .trace = {"log:> Обнаружена системная Java: "
                   "{S}/Library/Java/JavaVirtualMachines/temurin-17.jdk/Contents/Home/bin/java"},
         .detect = "{S}/Library/Java/JavaVirtualMachines/jdk-17.jdk/Contents/Home/bin/java"},
        {.name = "portable JAVA in capitals wins over a system install",
         .setup =
             [](ToolWorld& w) {
                 // Because the result lies under runtime/jre-17, the mode check at the end of the
                 // loop applies to this row too, and the file has to end up with 0755. The script
                 // prints version 17, unlike the system stub, which prints nothing.
                 write_file(w.game_dir() / "runtime/jre-17/jdk/Contents/Home/bin/JAVA",
                            "#!/bin/sh\n" + java_version_script("openjdk version \"17.0.12\""));
                 make_java(w.host.platform.java_paths_launch[0], 0755);
             },
         .expect = "{G}/runtime/jre-17/jdk/Contents/Home/bin/JAVA",
         .trace = {"log:> Найдена портативная Java 17: {G}/runtime/jre-17/jdk/Contents/Home/bin/JAVA"},
         .detect = "{G}/runtime/jre-17/jdk/Contents/Home/bin/JAVA"},
        {.name = "PATH java 21.0.2",
         .setup =
             [](ToolWorld& w) { w.fake_tool("java", java_version_script("openjdk version \"21.0.2\" 2024-01-16")); },
         .expect = "java",
         .trace = {"log:> Используется системная Java из PATH."},
         .detect = "java"},
        {.name = "PATH java 11 is not enough: download from the CDN",
         .setup =
             [](ToolWorld& w) { w.fake_tool("java", java_version_script("openjdk version \"11.0.2\" 2019-01-15")); },
         .expect = "{G}/runtime/jre-17/jdk-17.0.12+7-jre/bin/java",
         .trace =
             {R"(progress:{"step":"Загрузка нативной Java 17 для Linux x86_64...","progress":8,"currentFile":"jre-17-linux-x64.tar.gz"})",
              "log:> Java 17 не обнаружена на компьютере. Загрузка нативной Java 17 (Linux x86_64) с CDN...",
              "log:> Загрузка архива: {P}/good" + linux_archive,
              R"(progress:{"step":"Распаковка Java 17 для Linux...","progress":12})",
              "log:> Распаковка файлов Java 17 в runtime/jre-17...",
              "log:> Нативная Java 17 для Linux готова: {G}/runtime/jre-17/jdk-17.0.12+7-jre/bin/java"}},
        {.name = "CDN fails, fallback serves",
         .backend = "/down",
         .expect = "{G}/runtime/jre-17/jdk-17.0.12+7-jre/bin/java",
         .trace =
             {R"(progress:{"step":"Загрузка нативной Java 17 для Linux x86_64...","progress":8,"currentFile":"jre-17-linux-x64.tar.gz"})",
              "log:> Java 17 не обнаружена на компьютере. Загрузка нативной Java 17 (Linux x86_64) с CDN...",
              "log:> Загрузка архива: {P}/down" + linux_archive,
              "log:> Ошибка загрузки с CDN (" + e404 + "), переключение на резервный канал...",
              R"(progress:{"step":"Распаковка Java 17 для Linux...","progress":12})",
              "log:> Распаковка файлов Java 17 в runtime/jre-17...",
              "log:> Нативная Java 17 для Linux готова: {G}/runtime/jre-17/jdk-17.0.12+7-jre/bin/java"}},
        {.name = "bad digest on both sources",
         .backend = "/bad",
         .fallback = "/gh-bad",
         .ok = false,
         .expect =
             "Не удалось загрузить среду Java 17 для Linux: SHA-256 digest mismatch for {P}/gh-bad" + fallback_path,
         .trace =
             {R"(progress:{"step":"Загрузка нативной Java 17 для Linux x86_64...","progress":8,"currentFile":"jre-17-linux-x64.tar.gz"})",
              "log:> Java 17 не обнаружена на компьютере. Загрузка нативной Java 17 (Linux x86_64) с CDN...",
              "log:> Загрузка архива: {P}/bad" + linux_archive,
              "log:> Ошибка загрузки с CDN (SHA-256 digest mismatch for {P}/bad" + linux_archive + ": expected " +
                  sha256_hex(archives.good) + ", got " + sha256_hex("not the runtime") +
                  "), переключение на резервный канал..."}},
        {.name = "archive without any java",
         .backend = "/nojava",
         .setup = [&archives](
                      ToolWorld& w) { w.host.config.digests["java_runtime_linux_x64"] = sha256_hex(archives.no_java); },
         .ok = false,
         .expect = "Архив Java 17 распакован, но файл bin/java не найден.",
         .trace =
             {R"(progress:{"step":"Загрузка нативной Java 17 для Linux x86_64...","progress":8,"currentFile":"jre-17-linux-x64.tar.gz"})",
              "log:> Java 17 не обнаружена на компьютере. Загрузка нативной Java 17 (Linux x86_64) с CDN...",
              "log:> Загрузка архива: {P}/nojava" + linux_archive,
              R"(progress:{"step":"Распаковка Java 17 для Linux...","progress":12})",
              "log:> Распаковка файлов Java 17 в runtime/jre-17..."}},
        {.name = "macOS download keeps the macOS wording",
         .macos = true,
         .expect = "{G}/runtime/jre-17/jdk-17.0.12+7-jre/bin/java",
         .trace =
             {R"(progress:{"step":"Загрузка нативной Java 17 для macOS Apple Silicon (ARM64)...","progress":8,"currentFile":"jre-17-macos-arm64.tar.gz"})",
              "log:> Java 17 не обнаружена на компьютере. Загрузка нативной Java 17 (macOS Apple Silicon (ARM64)) с "
              "CDN...",
              "log:> Загрузка архива: {P}/good/cdn/runtime/jre-17-macos-arm64.tar.gz",
              R"(progress:{"step":"Распаковка Java 17 для macOS...","progress":12})",
              "log:> Распаковка файлов Java 17 в runtime/jre-17...",
              "log:> Нативная Java 17 для macOS готова: {G}/runtime/jre-17/jdk-17.0.12+7-jre/bin/java"}},
        {.name = "macOS: both sources fail",
         .macos = true,
         .backend = "/down",
         .fallback = "/down",
         .ok = false,
         .expect = "Не удалось загрузить среду Java 17 для macOS: " + e404},
        {.name = "link cycle in the runtime folder",
         .setup =
             [](ToolWorld& w) {
                 // The link leads from a/loop back to jre-17. The folder exists but holds no java,
                 // so the search has to end and move on to the system install, without calling the
                 // portable runtime broken in the log.
                 fs::create_directories(w.game_dir() / "runtime/jre-17/a");
                 fs::create_directory_symlink("..", w.game_dir() / "runtime/jre-17/a/loop");
                 make_java(w.host.platform.java_paths_launch[1], 0755);
             },
         .expect = "{S}/usr/lib/jvm/java-17-openjdk-amd64/bin/java",
         .trace = {"log:> Обнаружена системная Java: {S}/usr/lib/jvm/java-17-openjdk-amd64/bin/java"}},
    };

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ToolWorld w;
        // The platform has to be chosen before the lines that follow, because the Java paths, the
        // digest key and the game directory all come from it.
        if (c.macos) w.host.platform = Platform::macos_arm64();
        w.root_java_paths();
        w.host.config.backend_url = peer.url(c.backend);
        w.host.config.sources.temurin_releases = peer.url(c.fallback);
        // The digest of the good archive is the default for each row, which is why the "/bad"
        // sources fail their check. The setup runs afterwards so that it can replace the digest,
        // as the row without any java does to get past the check and reach the unpacking.
        w.host.config.digests[w.host.platform.runtime_digest_key] = sha256_hex(archives.good);
        c.setup(w);
        const fs::path game = w.host.platform.game_dir(w.host.env);
        // Row texts are written before the world exists, so the placeholders are filled in per
        // row. For instance "{S}/usr/lib/jvm" becomes the world's root followed by
        // "/sys/usr/lib/jvm". The JSON braces in the progress lines are left alone, because only
        // the four exact marks are replaced.
        auto sub = [&](std::string s) {
            s = replace_all(s, "{R}", w.root.string());
            s = replace_all(s, "{G}", game.string());
            s = replace_all(s, "{S}", (w.root / "sys").string());
            return replace_all(s, "{P}", peer.url());
        };
        // It stays empty when the row gives no path, so "no setting" and "a blank setting" reach
        // the code as different inputs.
        std::optional<std::string> java_path;
        if (c.java_path) java_path = sub(*c.java_path);

        // An empty backend URL stands for the configured default, which is the peer.
        auto r = ensure_effective_java(w.host, w.app, java_path, "", game);
        // This must be an ASSERT: the code below dereferences the result or reads its error
        // depending on c.ok, and neither is allowed when the outcome is the other one.
        ASSERT_EQ(r.has_value(), c.ok) << (r ? *r : r.error());
        if (c.ok) {
            EXPECT_EQ(*r, sub(c.expect));
        } else {
            // Only the start is compared, so a row can leave out the tail. The digest row, for
            // example, stops after the address and omits the expected and actual hashes.
            EXPECT_TRUE(r.error().starts_with(sub(c.expect))) << r.error();
        }
        // An empty trace means two things. On a successful row it demands that nothing was
        // reported, while on a failing row, such as the macOS one where both sources fail, it
        // means the trace is not checked.
        if (!c.trace.empty() || c.ok) {
            std::vector<std::string> want;
            for (const auto& t : c.trace) want.push_back(sub(t));
            EXPECT_EQ(w.sink->wire_trace(), want);
        }
        if (!c.detect.empty()) {
            // The suggestion is asked for after the launch in the same world, so it also sees
            // whatever the launch left on disk.
            EXPECT_EQ(detect_java(w.host), sub(c.detect));
        }
        if (c.ok && r->find("runtime/jre-17") != std::string::npos) {
            // A portable java has to be runnable whatever mode it had before. The mask drops the
            // file type bits that stat puts into the same field, leaving 0755 to compare.
            struct stat st {};
            ASSERT_EQ(::stat(r->c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, 0755u);
        }
        if (c.backend == "/bad") {
            // Nothing that failed its check is left where a later launch would look.
            EXPECT_EQ(dir_names(game / "runtime"), std::vector<std::string>{"jre-17"});
            // The jre-17 folder may remain, but it must hold no java. A leftover there would be
            // taken for an installed runtime on the next launch.
            EXPECT_FALSE(find_executable_in_dir(game / "runtime/jre-17"));
        }
    }
}

TEST(EnsureEffectiveJava, SecondLaunchUsesTheUnpackedRuntimeWithoutNetwork) {
    Archives archives;
    Peer peer(runtime_routes(archives));
    ToolWorld w;
    w.root_java_paths();
    w.host.config.backend_url = peer.url("/good");
    w.host.config.digests["java_runtime_linux_x64"] = sha256_hex(archives.good);
    const fs::path game = w.game_dir();
    auto first = ensure_effective_java(w.host, w.app, std::nullopt, "", game);
    ASSERT_TRUE(first) << first.error();
    const size_t requests = peer.seen().size();
    // One request means that the first source was enough and the fallback was never contacted.
    EXPECT_EQ(requests, 1u);

    RecordingSink& sink = *w.sink;
    // The number of events so far is used below as an index into the wire trace. This holds as
    // long as the trace has one entry for each event, in the same order.
    const size_t before = sink.events().size();
    // The first call passed no player path and this one passes an empty string. Both must lead to
    // the automatic search, and neither may log a warning about a missing path.
    auto second = ensure_effective_java(w.host, w.app, std::string(""), "", game);
    ASSERT_TRUE(second);
    EXPECT_EQ(*second, *first);
    EXPECT_EQ(peer.seen().size(), requests);
    auto trace = sink.wire_trace();
    // Cutting off the first launch's entries leaves exactly one line for the second: the portable
    // runtime was found, with no download or unpacking step.
    EXPECT_EQ(std::vector<std::string>(trace.begin() + static_cast<long>(before), trace.end()),
              std::vector<std::string>{"log:> Найдена портативная Java 17: " + *first});
    EXPECT_TRUE(fs::exists(game / "runtime" / "jre-17-linux-x64.tar.gz"));  // the archive stays
}

// An unpacked runtime whose java no longer runs would be picked on every launch, and the game would
// end at once every time: it is unpacked again, from the archive kept beside it when that is intact.
TEST(EnsureEffectiveJava, ARuntimeThatNoLongerRunsIsUnpackedAgain) {
    Archives archives;
    Peer peer(runtime_routes(archives));
    struct Case {
        std::string name;
        std::string java;  // what bin/java became
        bool archive_kept;
        // A piece of text that must occur in the first log line, which shows that the runtime was
        // rejected for the intended cause and not for some other one.
        std::string reason;
    };
    // The first row exits with 0 and is still rejected, so success alone is not enough and the
    // printed version counts. The byte 0x7f is built apart from "ELF" because E is a hex digit and
    // "\x7fE" would be read as one escape. Six bytes of an ELF header are no program, so the
    // system refuses to execute them.
    const std::vector<Case> cases = {
        {"replaced by a program that is not Java 17", "#!/bin/sh\necho 'java version \"1.8.0\"' >&2\n", true,
         "java -version: exit status: 0"},
        {"cut short", std::string(1, 0x7f) + "ELF\x02\x01", true, "Exec format error"},
        {"cut short, archive gone", std::string(1, 0x7f) + "ELF\x02\x01", false, "Exec format error"},
        {"exits with an error", "#!/bin/sh\nexit 1\n", true, "java -version: exit status: 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ToolWorld w;
        w.root_java_paths();
        w.host.config.backend_url = peer.url("/good");
        w.host.config.digests["java_runtime_linux_x64"] = sha256_hex(archives.good);
        // Even a system install does not stand in: the broken runtime is put right.
        make_java(w.host.platform.java_paths_launch[0], 0755);
        const fs::path game = w.game_dir();
        const fs::path archive = game / "runtime" / "jre-17-linux-x64.tar.gz";
        const fs::path java = game / "runtime/jre-17/jdk-17.0.12+7-jre/bin/java";
        write_file(archive, archives.good);
        write_file(java, c.java, true);
        // Without the archive the only way to repair the runtime is a download, hence the one
        // request expected below for this row and none for the others.
        if (!c.archive_kept) fs::remove(archive);

        auto r = ensure_effective_java(w.host, w.app, std::nullopt, "", game);
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(*r, java.string());
        // Comparing the content with the script packed by Archives shows that the file was really
        // replaced. The path check before it would also hold for the broken one.
        EXPECT_EQ(read_file(java), "#!/bin/sh\necho 'openjdk version \"17.0.12\" 2024-07-16' >&2\n");
        EXPECT_EQ(peer.seen().size(), c.archive_kept ? 0u : 1u);
        const auto logs = w.sink->logs();
        ASSERT_FALSE(logs.empty());
        // The rejection has to be the first thing logged, with its cause in the brackets, and the
        // ready message has to be the last. Together they frame the whole repair.
        EXPECT_TRUE(logs.front().starts_with("> Портативная Java 17 не запускается (")) << logs.front();
        EXPECT_NE(logs.front().find(c.reason), std::string::npos) << logs.front();
        EXPECT_EQ(logs.back(), "> Нативная Java 17 для Linux готова: " + java.string());
        peer.clear_requests();
    }
}

// The java on PATH prints no version, and "java" is suggested all the same: detect_java gives the
// bare name as its last resort without checking it. The missing mark file proves that nothing was
// started.
TEST(DetectJava, FallsBackToJavaAndNeverRunsIt) {
    ToolWorld w;
    w.root_java_paths();
    // A java on PATH that would leave a mark if it were run.
    w.fake_tool("java", "touch '" + (w.root / "ran").string() + "'");
    EXPECT_EQ(detect_java(w.host), "java");
    EXPECT_FALSE(fs::exists(w.root / "ran"));
    EXPECT_TRUE(fs::is_directory(w.game_dir() / "mods"));
    // Asking for a suggestion must stay silent, with no log or progress event, although the mods
    // folder is in place afterwards.
    EXPECT_TRUE(w.sink->events().empty());
}

}  // namespace
}  // namespace tarnhold
