// Library rules, Maven paths, the class path and the Java command line of the game.
#include <gtest/gtest.h>

#include "launch/args.hpp"
#include "launch/authlib.hpp"
#include "launch/jna.hpp"
#include "support/http_peer.hpp"
#include "support/java_fixtures.hpp"
#include "support/worlds.hpp"

namespace tarnhold::test {

using nlohmann::json;
namespace {

// Each row gives the expected answer on both platforms. A non-empty rule list starts from refusal,
// and a later matching rule overrides an earlier one: allow followed by disallow for osx ends
// refused on macOS, while on Linux the second rule does not match and the library stays allowed.
// An os version is not compared, and a rule without a text action changes nothing.
TEST(LibraryRules, DecideByPlatform) {
    struct Case {
        const char* rules;  // the library's "rules" member, raw JSON; null: no member
        bool on_macos;
        bool on_linux;
    };
    const Case cases[] = {
        {nullptr, true, true},
        {"[]", true, true},
        {"\"allow\"", true, true},  // not an array: as if absent
        {R"([{"action":"allow"}])", true, true},
        {R"([{"action":"disallow"}])", false, false},
        {R"([{"action":"allow"},{"action":"disallow","os":{"name":"osx"}}])", false, true},
        {R"([{"action":"allow","os":{"name":"osx"}}])", true, false},
        {R"([{"action":"allow","os":{"name":"osx","arch":"x86"}}])", false, false},
        {R"([{"action":"allow","os":{"name":"linux","arch":"x86_64"}}])", false, true},
        {R"([{"action":"allow","os":{}}])", true, true},
        {R"([{"action":"allow","os":{"name":5}}])", true, true},        // non-text name counts as absent
        {R"([{"action":"allow","os":"osx"}])", true, true},             // non-object os counts as absent
        {R"([{"action":"allow","os":{"name":"OSX"}}])", false, false},  // case-sensitive
        {R"([{"action":"allow","os":{"name":"osx","version":"^10\\."}}])", true, false},
        {R"([{"action":"frob"}])", false, false},
        {R"([{"action":"allow"},{"os":{"name":"linux"}},{"action":7}])", true, true},
        {R"([{"action":"disallow"},{"action":"allow","os":{"arch":"arm64"}}])", true, false},
        {R"([5,{"action":"allow"}])", true, true},
    };
    for (const auto& c : cases) {
        json lib = json::object();
        // A null row leaves the member out altogether, which is a different input from a JSON
        // null.
        if (c.rules) lib["rules"] = json::parse(c.rules);
        EXPECT_EQ(library_allowed(lib, Platform::macos_arm64()), c.on_macos) << (c.rules ? c.rules : "none");
        EXPECT_EQ(library_allowed(lib, Platform::linux_x64()), c.on_linux) << (c.rules ? c.rules : "none");
    }
}

// Dots in the group become folders, while dots in the version stay. A fourth part is appended to
// the file name and a fifth is ignored. Fewer than three parts give no path, marked here by a null
// expectation.
TEST(MavenPath, FromCoordinates) {
    const fs::path lib = "/g/libraries";
    const std::pair<const char*, const char*> cases[] = {
        {"org.ow2.asm:asm:9.5", "/g/libraries/org/ow2/asm/asm/9.5/asm-9.5.jar"},
        {"a.b:c:1.0:natives", "/g/libraries/a/b/c/1.0/c-1.0-natives.jar"},
        {"a.b:c:1.0:natives:extra", "/g/libraries/a/b/c/1.0/c-1.0-natives.jar"},
        {"net.minecraftforge:forge:1.20.1-47.3.0:universal",
         "/g/libraries/net/minecraftforge/forge/1.20.1-47.3.0/forge-1.20.1-47.3.0-universal.jar"},
        {"a.b:c", nullptr},
        {"abc", nullptr},
        {"", nullptr},
    };
    for (const auto& [coord, want] : cases) {
        auto got = maven_library_path(lib, coord);
        if (want) {
            ASSERT_TRUE(got) << coord;
            EXPECT_EQ(got->string(), want) << coord;
        } else {
            EXPECT_FALSE(got) << coord;
        }
    }
}

// The members are initialised in the order they are declared: g is computed from w, and lib from
// g, so that order must be kept.
class ArgsWorld : public ::testing::Test {
protected:
    World w;
    fs::path g = w.game_dir();
    fs::path lib = g / "libraries";

    // Puts a real file on disk, because libraries whose file is missing are left off the class
    // path. Returns the full path in the form the class path is expected to hold.
    std::string touch_lib(const std::string& rel) {
        write_file(lib / rel, "jar");
        return (lib / rel).string();
    }
};

TEST_F(ArgsWorld, ClassPathKeepsOrderDropsMissingAndDuplicatesSwapsJna) {
    const std::string a = touch_lib("org/a/a/1/a-1.jar");
    const std::string b = touch_lib("org/b/b/2/b-2.jar");
    const std::string jna_old = touch_lib("net/java/dev/jna/jna/5.12.1/jna-5.12.1.jar");
    const std::string jna_new = touch_lib("net/java/dev/jna/jna/5.14.0/jna-5.14.0.jar");
    const std::string plat_old = touch_lib("net/java/dev/jna/jna-platform/5.12.1/jna-platform-5.12.1.jar");
    const std::string c = touch_lib("org/c/c/3/c-3-natives.jar");
    // Traced for Linux: a is taken by its path and org.missing is dropped for want of a file. The
    // jna entry moves to 5.14.0, whose jar exists. The first org.b entry is refused by its macOS
    // rule, the second is accepted. For org.c the path is a number, so the name decides. The last
    // four entries yield no path and are skipped without stopping the walk.
    const json forge = json::parse(R"([
        {"downloads":{"artifact":{"path":"org/a/a/1/a-1.jar"}}},
        {"name":"org.missing:m:1"},
        {"downloads":{"artifact":{"path":"net/java/dev/jna/jna/5.12.1/jna-5.12.1.jar"}}},
        {"name":"net.java.dev.jna:jna-platform:5.12.1"},
        {"name":"org.b:b:2","rules":[{"action":"allow","os":{"name":"osx"}}]},
        {"name":"org.b:b:2"},
        {"downloads":{"artifact":{"path":5}},"name":"org.c:c:3:natives"},
        {"downloads":"x"},
        {"name":"two:parts"},
        "not an object",
        17
    ])");
    // Both libraries are described the other way round from the Forge list, a by name and b by
    // path, so duplicates have to be recognised by the resulting file and not by the text of the
    // entry.
    const json vanilla = json::parse(R"([
        {"name":"org.a:a:1"},
        {"downloads":{"artifact":{"path":"org/b/b/2/b-2.jar"}}}
    ])");
    ClassPath cp;
    // Both lists go into the same ClassPath, Forge first: the call order sets the class path
    // order, and duplicates are dropped across the two lists.
    collect_library_paths(lib, cp, &forge, Platform::linux_x64());
    collect_library_paths(lib, cp, &vanilla, Platform::linux_x64());
    // jna-platform 5.14.0 is absent, so its 5.12.1 path stays; a and b appear once, at their first place.
    EXPECT_EQ(cp.entries(), (std::vector<std::string>{a, jna_new, plat_old, b, c}));
    EXPECT_EQ(cp.joined(), a + ":" + jna_new + ":" + plat_old + ":" + b + ":" + c);
    (void)jna_old;

    ClassPath none;
    // An object in place of the array and a null pointer both add nothing, so callers may pass a
    // missing member straight through.
    const json not_array = json::object();
    collect_library_paths(lib, none, &not_array, Platform::linux_x64());
    collect_library_paths(lib, none, nullptr, Platform::linux_x64());
    EXPECT_TRUE(none.entries().empty());
}

// The order of choice is our own folder if it has objects, then the shared Minecraft store if it
// exists, then our own folder again. The steps below change the disk one condition at a time.
TEST_F(ArgsWorld, AssetsDirectoryChoice) {
    struct Case {
        Platform platform;
        fs::path store;
    };
    const Case platforms[] = {
        {Platform::macos_arm64(), w.home / "Library/Application Support/minecraft/assets"},
        {Platform::linux_x64(), w.home / ".minecraft/assets"},
    };
    for (const auto& p : platforms) {
        HostContext host = w.host;
        host.platform = p.platform;
        // Each platform gets its own game directory, so folders made in one round cannot influence
        // the next.
        const fs::path gd = w.root / ("g-" + p.platform.id);
        std::error_code ec;
        // Nothing anywhere: our own folder, even without objects.
        EXPECT_EQ(choose_assets_dir(host, gd), gd / "assets") << p.platform.id;
        fs::create_directories(p.store);
        EXPECT_EQ(choose_assets_dir(host, gd), p.store) << p.platform.id;
        // The store still exists here, so the answer changes solely because our folder now has an
        // objects directory, even an empty one.
        fs::create_directories(gd / "assets/objects");
        EXPECT_EQ(choose_assets_dir(host, gd), gd / "assets") << p.platform.id;
        HostContext homeless = host;
        homeless.env.home.reset();
        // With the objects gone the store would win again, as it did above. It is looked up under
        // the home directory, so without a home the choice falls back to our own folder.
        fs::remove_all(gd / "assets/objects", ec);
        EXPECT_EQ(choose_assets_dir(homeless, gd), gd / "assets") << p.platform.id;
        fs::remove_all(p.store, ec);
    }
}

TEST_F(ArgsWorld, FullArgumentListOnBothPlatforms) {
    const std::string forge_lib = touch_lib("net/minecraftforge/forge/1.20.1-47.3.0/forge-1.20.1-47.3.0-client.jar");
    const std::string vanilla_lib = touch_lib("com/mojang/logging/1.1.1/logging-1.1.1.jar");
    // The plain texts are used and the two conditional objects are skipped, even the one whose
    // rule allows it. In JVM texts the placeholders are filled in and jna jar names are raised to
    // 5.14.0; the folder 5.12.1 in the -p value stays as it is. The game texts are passed on
    // unchanged, so ${auth_player_name} survives literally.
    const json forge = json::parse(R"({
        "mainClass": "cpw.mods.bootstraplauncher.Custom",
        "libraries": [{"downloads":{"artifact":{"path":"net/minecraftforge/forge/1.20.1-47.3.0/forge-1.20.1-47.3.0-client.jar"}}}],
        "arguments": {
            "jvm": [
                "-DlibraryDirectory=${library_directory}",
                "-p", "${library_directory}/a.jar${classpath_separator}${library_directory}/jna/5.12.1/jna-5.12.1.jar",
                {"rules":[{"action":"allow"}],"value":"-Dconditional"},
                "-Dv=${version_name}:jna-platform-5.10.0.jar:jna-5.10.0.jar:jna-platform-5.12.1.jar"
            ],
            "game": ["--launchTarget", "forgeclient", {"rules":[],"value":"--demo"}, "${auth_player_name}"]
        }
    })");
    // From the vanilla file just the libraries count here: its main class gives way to the Forge
    // one and its JVM argument must not appear.
    const json vanilla = json::parse(R"({"mainClass":"net.minecraft.client.main.Main","arguments":{"jvm":["-Dignored"]},
        "libraries":[{"name":"com.mojang:logging:1.1.1"}]})");
    // The hyphens in the id are there to be removed: 0f8c-11aa-22bb is passed to the game as
    // 0f8c11aa22bb. The 4096 becomes -Xmx4096M, while -Xms stays at 1024M.
    LaunchGameParams params{"Steve", "0f8c-11aa-22bb", "tok-123", 4096, std::nullopt, "https://b", std::nullopt};
    const std::string L = lib.string();
    const std::string G = g.string();

    for (bool mac : {true, false}) {
        HostContext host = w.host;
        host.platform = mac ? Platform::macos_arm64() : Platform::linux_x64();
        for (bool agent : {false, true}) {
            LaunchArgumentInputs in{g, &forge, &vanilla, &params, agent ? "T1" : "", std::nullopt};
            if (agent) in.agent_argument = "-javaagent:" + G + "/bin/authlib-injector.jar=https://b/yggdrasil";
            // Built in exact order, since the whole vector is compared. JVM options have to
            // precede the main class, because java hands everything after it to the game.
            std::vector<std::string> want;
            if (mac) want.push_back("-XstartOnFirstThread");
            // The ticket option is present even when the ticket is empty, so the number of fixed
            // options does not depend on it.
            want.insert(want.end(),
                        {"-Xmx4096M", "-Xms1024M", "-Dfile.encoding=UTF-8",
                         "-Dminecraft.launcher.brand=TarnholdLauncher", "-Dminecraft.launcher.version=1.0.0",
                         agent ? "-Dtarnhold.launch.ticket=T1" : "-Dtarnhold.launch.ticket="});
            // The agent belongs between the fixed options and the Forge JVM texts.
            if (agent) want.push_back(*in.agent_argument);
            want.insert(want.end(),
                        {"-DlibraryDirectory=" + L,
                         "-p",
                         L + "/a.jar:" + L + "/jna/5.12.1/jna-5.14.0.jar",
                         "-Dv=1.20.1-forge-47.3.0:jna-platform-5.14.0.jar:jna-5.14.0.jar:jna-platform-5.14.0.jar",
                         "-cp",
                         forge_lib + ":" + vanilla_lib,
                         "cpw.mods.bootstraplauncher.Custom",
                         "--launchTarget",
                         "forgeclient",
                         "${auth_player_name}",
                         "--username",
                         "Steve",
                         "--version",
                         "1.20.1-forge-47.3.0",
                         "--gameDir",
                         G,
                         "--assetsDir",
                         G + "/assets",
                         "--assetIndex",
                         "5",
                         "--uuid",
                         "0f8c11aa22bb",
                         "--accessToken",
                         "tok-123",
                         "--userType",
                         "mojang",
                         "--versionType",
                         "TarnholdForge"});
            const auto got = assemble_launch_arguments(host, in);
            EXPECT_EQ(got, want) << "mac=" << mac << " agent=" << agent;
            // fixed JVM texts + agent + Forge JVM texts (4) + class path (2) + main class + Forge game texts (3) + 18
            EXPECT_EQ(got.size(), (mac ? 7u : 6u) + (agent ? 1u : 0u) + 4 + 2 + 1 + 3 + 18);
        }
    }
}

// Badly typed version files must still give a complete command line, with defaults in place of
// what could not be used. The four Forge inputs go from wrong members inside an object to a
// document that is no object at all.
TEST_F(ArgsWorld, WrongTypedMembersCountAsAbsent) {
    LaunchGameParams params{"Alex", "nohyphens", "t", 3072, std::nullopt, "https://b", std::nullopt};
    const char* forges[] = {
        R"({"mainClass":5,"arguments":"x","libraries":{"a":1}})",
        R"({"arguments":{"jvm":{"0":"-Dx"},"game":"--demo"}})",
        R"([1,2,3])",
        R"("just text")",
    };
    const json vanilla = json::parse(R"({"libraries":"none"})");
    for (const char* f : forges) {
        const json forge = json::parse(f);
        LaunchArgumentInputs in{g, &forge, &vanilla, &params, "", std::nullopt};
        const auto got = assemble_launch_arguments(w.host, in);
        // Six fixed options, then -cp, its value and the main class, then 18 game arguments: 27 in
        // all. This is an ASSERT because the indexes below would run past the end of a shorter
        // list.
        ASSERT_EQ(got.size(), 6u + 3 + 18) << f;
        EXPECT_EQ(got[6], "-cp") << f;
        // With no usable libraries the class path is empty, but its argument must remain, or java
        // would take the main class for the value of -cp.
        EXPECT_EQ(got[7], "") << f;
        EXPECT_EQ(got[8], "cpw.mods.bootstraplauncher.BootstrapLauncher") << f;
        EXPECT_EQ(got[9], "--username") << f;
        // The game arguments start at index 9 and the id is their sixth pair, so its value sits at
        // 9 + 11 = 20. An id without hyphens passes unchanged.
        EXPECT_EQ(got[20], "nohyphens") << f;
    }
}

TEST_F(ArgsWorld, VersionFileErrors) {
    const fs::path forge = g / "versions/1.20.1-forge-47.3.0/1.20.1-forge-47.3.0.json";
    const fs::path vanilla = g / "versions/1.20.1/1.20.1.json";
    LaunchGameParams params{"Alex", "u", "t", 3072, std::nullopt, "https://b", std::nullopt};
    struct Case {
        const char* forge;    // null: no file
        const char* vanilla;  // null: no file
        std::string want_prefix;
    };
    // In each row one file is bad and the other is a valid {}, so the message has to name the
    // right file. An empty file is a parse error, not a missing one, and bytes that are not UTF-8
    // are refused as well.
    const Case cases[] = {
        {nullptr, "{}", "Failed to read Forge version json: No such file or directory (os error 2)"},
        {"<html>", "{}", "Failed to parse Forge version json: [json.exception.parse_error"},
        {"", "{}", "Failed to parse Forge version json: "},
        {"{}", nullptr, "Failed to read Vanilla version json: No such file or directory (os error 2)"},
        {"{}", "{\"libraries\":[", "Failed to parse Vanilla version json: [json.exception.parse_error"},
        {"{}", "\xff\xfe{}", "Failed to parse Vanilla version json: "},
    };
    for (const auto& c : cases) {
        std::error_code ec;
        // Clears the files of the previous row. Otherwise a null entry, such as the vanilla file
        // in the fourth row, would find the {} written by the row before it.
        fs::remove_all(g / "versions", ec);
        if (c.forge) write_file(forge, c.forge);
        if (c.vanilla) write_file(vanilla, c.vanilla);
        auto r = read_version_files(g);
        ASSERT_FALSE(r) << c.want_prefix;
        // Just the start is compared, because the rest of a parse message is worded by the JSON
        // library.
        EXPECT_TRUE(r.error().starts_with(c.want_prefix)) << r.error();
    }
    // The failures are returned to the caller and nothing is reported through the sink.
    EXPECT_TRUE(w.sink->events().empty());
}

TEST_F(ArgsWorld, AgentAddedWhenSkinServerAnswers) {
    Peer peer;
    // Atomic because the test changes it while the handler reads it on a server thread.
    std::atomic<int> status{200};
    peer.server.Get("/yggdrasil", [&](const httplib::Request&, httplib::Response& res) {
        res.status = status.load();
        res.set_content("{}", "application/json");
    });
    peer.start();
    write_file(g / "versions/1.20.1-forge-47.3.0/1.20.1-forge-47.3.0.json", "{}");
    write_file(g / "versions/1.20.1/1.20.1.json", "{}");
    LaunchGameParams params{"Alex", "u", "t", 3072, std::nullopt, peer.base(), std::nullopt};

    // As the launch does it: the probe first, then the command line from what it found.
    auto build = [&] {
        auto versions = read_version_files(g);
        EXPECT_TRUE(versions) << versions.error();
        auto agent = authlib_agent_argument(w.host, w.app, peer.base(), authlib_injector_path(g));
        return build_launch_command(w.host, g, *versions, params, "tk", std::move(agent));
    };
    // The server answers 200 here, but the agent jar is not on disk, so the option is left out: 6
    // + 3 + 18 = 27 arguments. This build also logs nothing, as the two expected log lines come
    // from the later builds.
    auto without_file = build();
    EXPECT_EQ(without_file.size(), 6u + 3 + 18);

    write_file(g / "bin/authlib-injector.jar", "agent");
    auto with_agent = build();
    ASSERT_EQ(with_agent.size(), 6u + 1 + 3 + 18);
    EXPECT_EQ(with_agent[5], "-Dtarnhold.launch.ticket=tk");
    // Index 6 is the first place after the six fixed options. The text after the equals sign is
    // the skin server address handed to the agent.
    EXPECT_EQ(with_agent[6],
              "-javaagent:" + (g / "bin/authlib-injector.jar").string() + "=" + peer.base() + "/yggdrasil");

    // The server still replies, but 204 does not count as available. The jar stays on disk, so the
    // missing option can be put down to the probe alone.
    status = 204;
    auto offline = build();
    EXPECT_EQ(offline.size(), 6u + 3 + 18);
    EXPECT_EQ(w.sink->logs(),
              (std::vector<std::string>{
                  "> Yggdrasil подключен: " + peer.base() + "/yggdrasil",
                  "> Внимание: Yggdrasil сервер недоступен по сети. Запуск в локальном режиме без инжектора.",
              }));
    // Probed every time, also without the agent file.
    EXPECT_EQ(peer.requests().size(), 3u);
}

// Adds a local server in place of Maven Central, holding the two 5.14.0 jars, and a game directory
// that already has the 5.12.1 ones.
class JnaWorld : public ArgsWorld {
protected:
    Peer central;
    const std::string jna_bytes = "jna-5.14.0 bytes";
    const std::string platform_bytes = "jna-platform-5.14.0 bytes";
    fs::path J = lib / "net/java/dev/jna";

    void SetUp() override {
        central.file("/maven2/net/java/dev/jna/jna/5.14.0/jna-5.14.0.jar", jna_bytes);
        central.file("/maven2/net/java/dev/jna/jna-platform/5.14.0/jna-platform-5.14.0.jar", platform_bytes);
        central.start();
        w.host.config.sources.maven_central = central.base();
        // The expected digests are computed from the very bytes the server hands out, so downloads
        // pass the check unless a test changes a digest.
        w.host.config.digests["jna"] = sha256_hex(jna_bytes);
        w.host.config.digests["jna_platform"] = sha256_hex(platform_bytes);
        write_file(J / "jna/5.12.1/jna-5.12.1.jar", "old jna");
        write_file(J / "jna-platform/5.12.1/jna-platform-5.12.1.jar", "old platform");
    }
};

// The new bytes must end up in two places: under their own version and over the 5.12.1 files,
// whose names stay the same.
TEST_F(JnaWorld, DownloadsOnceAndCopiesOverOldJarsEveryTime) {
    provision_jna(w.host, w.app, g);
    EXPECT_EQ(read_file(J / "jna/5.14.0/jna-5.14.0.jar"), jna_bytes);
    EXPECT_EQ(read_file(J / "jna-platform/5.14.0/jna-platform-5.14.0.jar"), platform_bytes);
    EXPECT_EQ(read_file(J / "jna/5.12.1/jna-5.12.1.jar"), jna_bytes);
    EXPECT_EQ(read_file(J / "jna-platform/5.12.1/jna-platform-5.12.1.jar"), platform_bytes);
    EXPECT_EQ(w.sink->trace(), (std::vector<std::string>{"log:> Загрузка JNA 5.14.0 (macOS stability fix)...",
                                                         "progress:85:Подготовка аргументов запуска..."}));
    EXPECT_EQ(central.requests().size(), 2u);

    // Later launches download nothing but still restore the copies.
    write_file(J / "jna/5.12.1/jna-5.12.1.jar", "reverted");
    provision_jna(w.host, w.app, g);
    EXPECT_EQ(read_file(J / "jna/5.12.1/jna-5.12.1.jar"), jna_bytes);
    EXPECT_EQ(central.requests().size(), 2u);
    // The first run left a log line and a progress event. The second adds the progress event
    // alone, making three; a new download would have logged again.
    EXPECT_EQ(w.sink->trace().size(), 3u);
}

TEST_F(JnaWorld, WarmLaunchLeavesCopiesWithTheRightDigestAlone) {
    provision_jna(w.host, w.app, g);
    const fs::path copies[] = {J / "jna/5.12.1/jna-5.12.1.jar", J / "jna-platform/5.12.1/jna-platform-5.12.1.jar"};
    // The old modification time works as a marker: any rewrite, even with identical bytes, would
    // move it to the present.
    const auto long_ago = fs::file_time_type::clock::now() - std::chrono::hours(48);
    for (const auto& c : copies) fs::last_write_time(c, long_ago);
    provision_jna(w.host, w.app, g);
    for (const auto& c : copies) EXPECT_EQ(fs::last_write_time(c), long_ago) << c;

    // A copy with other bytes of the same size is replaced.
    write_file(copies[1], std::string(platform_bytes.size(), '?'));
    provision_jna(w.host, w.app, g);
    EXPECT_EQ(read_file(copies[1]), platform_bytes);
    // Replacing one copy must not touch the other, and the request count shows that the repair
    // came from the jar already on disk.
    EXPECT_EQ(fs::last_write_time(copies[0]), long_ago);
    EXPECT_EQ(central.requests().size(), 2u);
}

TEST_F(JnaWorld, BadDigestOrMissingFoldersAreSilent) {
    // This has the length of a SHA-256 in hex but does not match the served bytes, so the platform
    // jar is downloaded and then rejected.
    w.host.config.digests["jna_platform"] = std::string(64, '0');
    std::error_code ec;
    fs::remove_all(J / "jna", ec);  // no 5.12.1 folder to copy into
    provision_jna(w.host, w.app, g);
    // The two jars are handled independently: jna is stored although the platform jar fails. Its
    // missing 5.12.1 folder is not created, and the old platform jar keeps its content.
    EXPECT_TRUE(fs::exists(J / "jna/5.14.0/jna-5.14.0.jar"));
    EXPECT_FALSE(fs::exists(J / "jna/5.12.1/jna-5.12.1.jar"));
    EXPECT_FALSE(fs::exists(J / "jna-platform/5.14.0/jna-platform-5.14.0.jar"));
    EXPECT_EQ(read_file(J / "jna-platform/5.12.1/jna-platform-5.12.1.jar"), "old platform");
    // No temporary download is left behind.
    for (const auto& e : fs::recursive_directory_iterator(J))
        EXPECT_EQ(e.path().string().find(".part"), std::string::npos) << e.path();
    // Provisioning still reaches its final progress step, so neither problem stops the launch
    // here.
    EXPECT_EQ(w.sink->trace().back(), "progress:85:Подготовка аргументов запуска...");
}

}  // namespace
}  // namespace tarnhold::test
