// Forge installation against a local peer, with a stand-in installer compiled at test time.
#include <gtest/gtest.h>

#include "launch/forge.hpp"
#include "support/http_peer.hpp"
#include "support/java_fixtures.hpp"
#include "support/worlds.hpp"

namespace tarnhold::test {

using nlohmann::json;
namespace {

// Records its arguments, working directory and the profile file it found; exits 1 when asked to.
const char* const kInstallerSource = R"JAVA(
import java.nio.file.*;
public class Main {
    public static void main(String[] a) throws Exception {
        Path g = Paths.get(a[a.length - 1]);
        Path profiles = g.resolve("launcher_profiles.json");
        String seen = Files.exists(profiles) ? Files.readString(profiles) : "none";
        Files.writeString(g.resolve("installer-ran.txt"),
            String.join(" ", a) + "\ncwd=" + System.getProperty("user.dir") + "\nprofiles=" + seen + "\n");
        if (Files.exists(g.resolve("installer-should-fail"))) System.exit(1);
        Path v = g.resolve("versions/1.20.1-forge-47.3.0");
        Files.createDirectories(v);
        Files.writeString(v.resolve("1.20.1-forge-47.3.0.json"), "{\"mainClass\":\"Game\"}");
    }
}
)JAVA";

// Both paths are only suffixes: SetUp puts "/mojang" or "/maven" in front for the mirror routes,
// and the tests put "GET /maven" in front of the installer one to check the request list.
const char* const kVanillaPath = "/v1/packages/599695fee750ab157846886c6e69583003f22d07/1.20.1.json";
const char* const kInstallerPath = "/net/minecraftforge/forge/1.20.1-47.3.0/forge-1.20.1-47.3.0-installer.jar";

// Each test gets a fresh game directory and one local server that plays both the CDN and the
// mirrors. The switches decide per request which of the four routes answer, so a test can fail one
// source and watch the other being used.
class ForgeWorld : public ::testing::Test {
protected:
    World w;
    Peer peer;
    // Initialised from `w`, so it has to stay declared after it: members are built in declaration
    // order.
    fs::path g = w.game_dir();
    // The same bytes are served as the download and hashed for the expected digest, so the two
    // agree until `corrupt_installer` is set.
    std::string installer = read_file(java_fixture_jar("forge-installer", kInstallerSource));
    // Atomic because the server's threads read them in the handlers while the test body changes
    // them between installs.
    std::atomic<bool> cdn_vanilla{true}, cdn_installer{true}, mirror_vanilla{true}, mirror_installer{true};
    std::atomic<bool> corrupt_installer{false};

    void SetUp() override {
        // Registers one switchable GET route. The handler outlives SetUp, so it holds its own copy
        // of `body`, while `on` refers to a fixture member that lives as long as the server does.
        auto serve = [this](const char* path, std::atomic<bool>& on, std::function<std::string()> body) {
            peer.server.Get(path, [&on, body](const httplib::Request&, httplib::Response& res) {
                // Read at request time, so a switch flipped in the middle of a test applies from
                // the next download on.
                if (!on) {
                    res.status = 404;
                    return;
                }
                // The body is built for each request too, which is how `corrupt_installer` can
                // change the jar after the route was registered.
                res.set_content(body(), "application/octet-stream");
            });
        };
        auto vanilla = [] { return std::string(R"({"id":"1.20.1"})"); };
        auto jar = [this] { return corrupt_installer ? std::string("not the installer") : installer; };
        serve("/cdn/forge/1.20.1.json", cdn_vanilla, vanilla);
        serve("/cdn/forge/forge-1.20.1-47.3.0-installer.jar", cdn_installer, jar);
        // The joined path is a temporary that dies with this statement. That is fine because the
        // server stores the pattern as its own string.
        serve((std::string("/mojang") + kVanillaPath).c_str(), mirror_vanilla, vanilla);
        serve((std::string("/maven") + kInstallerPath).c_str(), mirror_installer, jar);
        peer.start();
        // Each mirror gets its own prefix on the one server, so the recorded request paths tell
        // which source was asked.
        w.host.config.sources.mojang_meta = peer.base() + "/mojang";
        w.host.config.sources.forge_maven = peer.base() + "/maven";
        // The digest is always that of the genuine jar. The text served under `corrupt_installer`
        // therefore fails the check whichever source delivers it.
        w.host.config.digests["forge_installer"] = sha256_hex(installer);
        fs::create_directories(g);
    }

    // Passes the peer as the backend address, which is where the "/cdn/forge" routes live; the
    // mirrors come from the config set in SetUp.
    std::expected<void, std::string> install(const std::string& java = "java") {
        return install_forge(w.host, w.app, g, peer.base(), java);
    }
    fs::path forge_file() const { return g / "versions/1.20.1-forge-47.3.0/1.20.1-forge-47.3.0.json"; }
    fs::path vanilla_file() const { return g / "versions/1.20.1/1.20.1.json"; }
};

// With nothing installed, both files come from the CDN, the installer runs once, and a second call
// finds the result complete.
TEST_F(ForgeWorld, FreshInstallRunsTheInstallerInTheGameDirectory) {
    ASSERT_TRUE(install()) << "installer failed";
    // The whole trace is compared, so an extra or reordered event fails too. Fetching the vanilla
    // file has no event of its own.
    EXPECT_EQ(w.sink->trace(), (std::vector<std::string>{
                                   "progress:35:Установка Forge 1.20.1...",
                                   "log:> Загрузка и установка Minecraft 1.20.1 Forge 47.3.0...",
                                   "progress:45:Загрузка Forge установщика...:forge-installer.jar",
                                   "progress:60:Выполнение Forge installer...",
                                   "log:> Запуск установки клиента Forge...",
                                   "log:> Forge 1.20.1 успешно установлен!",
                               }));
    EXPECT_EQ(read_file(g / "installer-ran.txt"),
              "--installClient " + g.string() + "\ncwd=" + g.string() + "\nprofiles={\"profiles\":{}}\n");
    EXPECT_EQ(read_file(g / "launcher_profiles.json"), R"({"profiles":{}})");
    EXPECT_EQ(read_file(vanilla_file()), R"({"id":"1.20.1"})");
    EXPECT_FALSE(fs::exists(g / "forge-installer.jar"));
    // No mirror request: the second source is asked only when the first one fails.
    EXPECT_EQ(peer.requests(), (std::vector<std::string>{"GET /cdn/forge/1.20.1.json",
                                                         "GET /cdn/forge/forge-1.20.1-47.3.0-installer.jar"}));

    // Installed: nothing is emitted or fetched again.
    peer.clear_requests();
    // Counts are compared because the sink keeps the events of the first install, unlike the peer,
    // whose requests were just cleared.
    const auto events_before = w.sink->events().size();
    ASSERT_TRUE(install());
    EXPECT_EQ(w.sink->events().size(), events_before);
    EXPECT_TRUE(peer.requests().empty());
}

TEST_F(ForgeWorld, PartialInstallsAndMirrorFallback) {
    // Only the vanilla file: it is kept; the installer comes from the mirror without a word about the CDN.
    write_file(vanilla_file(), R"({"id":"vanilla kept"})");
    // A player's existing profiles must survive; the empty list is only for a folder that has no
    // such file.
    write_file(g / "launcher_profiles.json", R"({"profiles":{"x":{}}})");
    cdn_installer = false;
    ASSERT_TRUE(install());
    EXPECT_EQ(read_file(vanilla_file()), R"({"id":"vanilla kept"})");
    EXPECT_EQ(read_file(g / "launcher_profiles.json"), R"({"profiles":{"x":{}}})");
    // The order matters: the CDN is tried first and answers 404, then the mirror. The vanilla file
    // is not requested at all.
    EXPECT_EQ(peer.requests(), (std::vector<std::string>{"GET /cdn/forge/forge-1.20.1-47.3.0-installer.jar",
                                                         std::string("GET /maven") + kInstallerPath}));
    // The three lines of an ordinary install (start, installer run, success); falling back to the
    // mirror adds none.
    EXPECT_EQ(w.sink->logs().size(), 3u);

    // Only the Forge file: the whole stage runs again, the vanilla file from Mojang's mirror.
    fs::remove(vanilla_file());
    // `cdn_installer` is still off from the first half, so now neither file can come from the CDN.
    cdn_vanilla = false;
    peer.clear_requests();
    ASSERT_TRUE(install());
    EXPECT_EQ(read_file(vanilla_file()), R"({"id":"1.20.1"})");
    // Two files with two tries each: a 404 from the CDN, then the mirror's answer.
    EXPECT_EQ(peer.requests().size(), 4u);
    EXPECT_TRUE(fs::exists(g / "installer-ran.txt"));
}

// A version file that does not parse counts as missing: the stage installs again instead of leaving
// every later launch at "Failed to parse ... version json".
TEST_F(ForgeWorld, DamagedVersionFilesAreInstalledAgain) {
    struct Case {
        const char* name;
        std::string forge, vanilla;
        bool vanilla_fetched;
    };
    // The third row is valid JSON of the wrong type, so parsing alone is not enough to accept a
    // file. Only a damaged vanilla file is downloaded again; a damaged Forge file is replaced by
    // running the installer.
    const std::vector<Case> cases = {
        {"Forge file cut short", R"({"mainClass":"Ga)", R"({"id":"1.20.1"})", false},
        {"vanilla file cut short", R"({"mainClass":"Game"})", R"({"id":"1.2)", true},
        {"Forge file not an object", "[]", R"({"id":"1.20.1"})", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(forge_file(), c.forge);
        write_file(vanilla_file(), c.vanilla);
        // Removed in each round, so finding it afterwards proves that the installer ran for this
        // case and not an earlier one.
        fs::remove(g / "installer-ran.txt");
        peer.clear_requests();
        // The sink collects events across all cases; remembering the count lets the comparison
        // below look at this round's events only.
        const size_t from = w.sink->events().size();
        ASSERT_TRUE(install());
        const auto trace = w.sink->trace();
        EXPECT_EQ(std::vector<std::string>(trace.begin() + static_cast<long>(from), trace.end()),
                  (std::vector<std::string>{
                      "progress:35:Установка Forge 1.20.1...",
                      "log:> Загрузка и установка Minecraft 1.20.1 Forge 47.3.0...",
                      "progress:45:Загрузка Forge установщика...:forge-installer.jar",
                      "progress:60:Выполнение Forge installer...",
                      "log:> Запуск установки клиента Forge...",
                      "log:> Forge 1.20.1 успешно установлен!",
                  }));
        EXPECT_TRUE(fs::exists(g / "installer-ran.txt"));
        EXPECT_EQ(read_file(forge_file()), R"({"mainClass":"Game"})");
        // An intact vanilla file has to keep its content, even though the rest of the stage runs
        // again.
        EXPECT_EQ(read_file(vanilla_file()), c.vanilla_fetched ? R"({"id":"1.20.1"})" : c.vanilla);
        const auto requests = peer.requests();
        EXPECT_EQ(std::count(requests.begin(), requests.end(), "GET /cdn/forge/1.20.1.json"),
                  c.vanilla_fetched ? 1 : 0);
    }
}

// An installation counts only with every library its Forge version file lists for this platform: a
// deleted one is installed again instead of leaving the game without a class-path entry for good.
TEST_F(ForgeWorld, AMissingLibraryIsInstalledAgain) {
    // Derived from the coordinate: dots in the group become slashes, then come name and version,
    // then "name-version.jar". So net.minecraftforge:fmlcore:1.20.1-47.3.0 ends in
    // fmlcore-1.20.1-47.3.0.jar.
    const std::string lib = "libraries/net/minecraftforge/fmlcore/1.20.1-47.3.0/fmlcore-1.20.1-47.3.0.jar";
    const std::string artifact = "libraries/cpw/mods/securejarhandler/2.1.10/securejarhandler-2.1.10.jar";
    // The second entry's name would give x/y/1/y-1.jar, which is never created, so the first case
    // passes only if the explicit path wins over the name. The macOS entry never gets a file
    // either, so that case relies on the test running on another platform.
    const std::string forge = R"({"mainClass":"Game","libraries":[
        {"name":"net.minecraftforge:fmlcore:1.20.1-47.3.0"},
        {"name":"x:y:1","downloads":{"artifact":{"path":"cpw/mods/securejarhandler/2.1.10/securejarhandler-2.1.10.jar"}}},
        {"name":"org.lwjgl:lwjgl:3.3.1:natives-macos","rules":[{"action":"allow","os":{"name":"osx"}}]}]})";
    struct Case {
        const char* name;
        std::vector<std::string> present;
        bool installs;
    };
    const std::vector<Case> cases = {
        {"every library there (another platform's need not be)", {lib, artifact}, false},
        {"a library named by its coordinate deleted", {artifact}, true},
        {"a library named by its path deleted", {lib}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(g / "libraries");
        for (const auto& p : c.present) write_file(g / p, "jar");
        write_file(forge_file(), forge);
        write_file(vanilla_file(), R"({"id":"1.20.1"})");
        fs::remove(g / "installer-ran.txt");
        peer.clear_requests();
        ASSERT_TRUE(install());
        EXPECT_EQ(fs::exists(g / "installer-ran.txt"), c.installs);
        // The vanilla file is in place, so the installer jar is the only download a repeated
        // install needs.
        EXPECT_EQ(peer.requests().size(), c.installs ? 1u : 0u);
        EXPECT_EQ(read_file(forge_file()), c.installs ? R"({"mainClass":"Game"})" : forge);
    }
}

// The steps build on each other: files and switches left by one carry over to the next unless they
// are removed or reset.
TEST_F(ForgeWorld, FailuresStopWithTheirTexts) {
    // An installer that exits 1: exact text, installer kept, nothing logged after the start line.
    write_file(g / "installer-should-fail", "");
    auto r = install();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Forge installer exited with an error");
    EXPECT_TRUE(fs::exists(g / "forge-installer.jar"));
    EXPECT_EQ(w.sink->logs().back(), "> Запуск установки клиента Forge...");

    // A Java that cannot start.
    r = install("/nonexistent/java");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(),
              "Failed to run Forge installer with '/nonexistent/java': No such file or directory (os error 2)");

    // Installers that fail the digest check on both sources: deleted, never run.
    fs::remove(g / "forge-installer.jar");
    // Both files are left over from the earlier steps and would make the checks below meaningless.
    fs::remove(g / "installer-ran.txt");
    // Both jar routes share one body, so the mirror's copy fails the digest as well.
    corrupt_installer = true;
    r = install();
    ASSERT_FALSE(r);
    EXPECT_FALSE(fs::exists(g / "forge-installer.jar"));
    EXPECT_FALSE(fs::exists(g / "installer-ran.txt"));

    // No vanilla file anywhere: the second source's curl error.
    fs::remove(vanilla_file());
    // The installer is still corrupt at this point, so getting the vanilla download's error shows
    // that this file is fetched before the jar.
    cdn_vanilla = mirror_vanilla = false;
    r = install();
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("curl failed with status ")) << r.error();
    EXPECT_NE(r.error().find("404"), std::string::npos) << r.error();
    EXPECT_FALSE(fs::exists(vanilla_file()));
}

// The swap needs both a recognised spelling of javaw.exe and a java.exe in the same folder;
// otherwise the path comes back unchanged.
TEST(ForgeInstallerJava, JavawIsSwappedForJavaBesideIt) {
    World w;
    const fs::path bin = w.root / "jdk/bin";
    write_file(bin / "java.exe", "");
    // This folder has no java.exe beside it, so its javaw.exe must be kept. The files are empty
    // because nothing here is started.
    write_file(w.root / "bare/javaw.exe", "");
    const std::pair<std::string, std::string> cases[] = {
        {(bin / "javaw.exe").string(), (bin / "java.exe").string()},
        {(bin / "JAVAW.EXE").string(), (bin / "java.exe").string()},
        {(bin / "JavaW.exe").string(), (bin / "JavaW.exe").string()},  // neither spelling to replace
        {(w.root / "bare/javaw.exe").string(), (w.root / "bare/javaw.exe").string()},
        {"/usr/bin/java", "/usr/bin/java"},
    };
    for (const auto& [java, want] : cases) EXPECT_EQ(installer_java(java), want) << java;
}

}  // namespace
}  // namespace tarnhold::test
