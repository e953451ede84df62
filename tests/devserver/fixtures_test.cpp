#include "support/devserver_harness.hpp"

#include <openssl/sha.h>
#include <sys/wait.h>

#include <cstdio>

namespace devserver_test {
namespace {

// Makes one shell word of any text by wrapping it in single quotes. A quote inside closes the
// string, adds an escaped quote and opens it again, so it's becomes 'it'\''s'. Empty text gives
// '', which is still one argument.
std::string quote(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// An exit of -1 means there is no exit code to report: the command could not be started or did not
// end normally.
struct Outcome {
    int exit = -1;
    std::string output;  // standard output and error together
};

// Runs the command through the shell and blocks until it ends. The text is shell syntax, so
// callers must quote paths themselves.
Outcome run(const std::string& command) {
    Outcome r;
    // popen captures standard output only, hence the redirection. It binds to the last command of
    // a line, so in "cd x && java ..." it covers java and not cd.
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return r;
    char buf[4096];
    // Reads until end of file before pclose, since a child with much output would otherwise block
    // on a full pipe or lose its reader.
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) r.output.append(buf, n);
    // pclose returns a wait status, not the exit code, so the macros must unpack it. On Linux an
    // exit code of 2 arrives as 512.
    int status = ::pclose(pipe);
    r.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

std::string sha256_hex(const std::string& data) {
    unsigned char md[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), md);
    // Two digits and the closing NUL. The %02x keeps a leading zero, so 0x0a becomes "0a" and 32
    // bytes always give 64 characters.
    char buf[3];
    std::string out;
    for (unsigned char b : md) {
        std::snprintf(buf, sizeof buf, "%02x", b);
        out += buf;
    }
    return out;
}

// The address written into the fixture config. The harness listens on its own port, so the tests
// cut this prefix off and send the remaining path to h.port().
constexpr const char* kBase = "http://127.0.0.1:3001";

// Reads the fixtures that the CTest set-up step built with the script into DEVSERVER_FIXTURE_OUT.
class Fixtures : public ::testing::Test {
protected:
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs against a
    // folder that was never built.
    void SetUp() override { ASSERT_TRUE(fs::is_regular_file(out / "launcher.json")) << "fixture script did not run"; }
    // Parsing without exceptions turns a damaged file into a discarded value, for which
    // is_object() is false.
    static json config() { return json::parse(read_file(out / "launcher.json"), nullptr, false); }
    static inline const fs::path out = DEVSERVER_FIXTURE_OUT;
};

TEST_F(Fixtures, EverySourceServesTheFileWhoseDigestTheConfigCarries) {
    json cfg = config();
    ASSERT_TRUE(cfg.is_object());
    EXPECT_EQ(cfg["backend_url"], kBase);
    // Both are references into `cfg`, which has to stay alive and unchanged while they are used.
    const json& src = cfg["sources"];
    const json& dig = cfg["digests"];
    for (const char* key : {"java_runtime_macos_arm64", "java_runtime_linux_x64", "forge_installer", "authlib_injector",
                            "jna", "jna_platform"}) {
        // A SHA-256 in hex has 64 digits. This catches an empty or cut-off digest before the
        // downloads are compared.
        EXPECT_EQ(dig[key].get<std::string>().size(), 64u) << key;
    }

    tarnhold::devserver::ServerOptions o;
    o.cdn_dir = out / "cdn";
    Harness h(o);
    ASSERT_EQ(h.start(), "");
    std::string base = std::string(kBase);
    // URL as the launcher builds it -> the digest it checks (empty: no digest, compared with the CDN copy).
    struct Case {
        // Several URLs share one digest: the CDN copy and the mirror that follows the upstream
        // path must deliver identical bytes. A source that is a base address gets the upstream
        // path appended, while `authlib_injector` is already a full URL.
        std::string url, digest;
    } cases[] = {
        {base + "/cdn/runtime/jre-17-macos-arm64.tar.gz", dig["java_runtime_macos_arm64"]},
        {base + "/cdn/runtime/jre-17-linux-x64.tar.gz", dig["java_runtime_linux_x64"]},
        {src["temurin_releases"].get<std::string>() + "/adoptium/temurin17-binaries/releases/download/jdk-17.0.12%2B7/"
                                                      "OpenJDK17U-jre_aarch64_mac_hotspot_17.0.12_7.tar.gz",
         dig["java_runtime_macos_arm64"]},
        {src["temurin_releases"].get<std::string>() + "/adoptium/temurin17-binaries/releases/download/jdk-17.0.12%2B7/"
                                                      "OpenJDK17U-jre_x64_linux_hotspot_17.0.12_7.tar.gz",
         dig["java_runtime_linux_x64"]},
        {base + "/cdn/forge/forge-1.20.1-47.3.0-installer.jar", dig["forge_installer"]},
        {src["forge_maven"].get<std::string>() +
             "/net/minecraftforge/forge/1.20.1-47.3.0/forge-1.20.1-47.3.0-installer.jar",
         dig["forge_installer"]},
        {base + "/cdn/bin/authlib-injector.jar", dig["authlib_injector"]},
        {src["authlib_injector"], dig["authlib_injector"]},
        {src["maven_central"].get<std::string>() + "/maven2/net/java/dev/jna/jna/5.14.0/jna-5.14.0.jar", dig["jna"]},
        {src["maven_central"].get<std::string>() +
             "/maven2/net/java/dev/jna/jna-platform/5.14.0/jna-platform-5.14.0.jar",
         dig["jna_platform"]},
    };
    for (const auto& cs : cases) {
        // The substr below removes the 21 characters of the base address and leaves a path
        // starting with "/cdn/", which holds only if this check passed.
        ASSERT_TRUE(cs.url.starts_with(base + "/cdn/")) << cs.url;
        auto r = raw_get(h.port(), cs.url.substr(base.size()));
        EXPECT_EQ(r.status, 200) << cs.url;
        EXPECT_EQ(sha256_hex(r.body), cs.digest) << cs.url;
    }
    // The config digests checked above don't cover this metadata file, so its mirror copy is
    // compared with the CDN copy byte for byte.
    auto vanilla = raw_get(h.port(), "/cdn/forge/1.20.1.json");
    auto mojang = raw_get(h.port(), src["mojang_meta"].get<std::string>().substr(base.size()) +
                                        "/v1/packages/599695fee750ab157846886c6e69583003f22d07/1.20.1.json");
    EXPECT_EQ(vanilla.status, 200);
    EXPECT_EQ(mojang.body, vanilla.body);
    EXPECT_EQ(json::parse(vanilla.body, nullptr, false)["id"], "1.20.1");

    for (const char* profile : {"scout", "vanguard", "apex"}) {
        json files = body_of(h.client().Get(std::string("/api/modpack/manifest?profile=") + profile))["files"];
        int mods = 0;
        for (const auto& f : files) {
            std::string path = f["path"];
            // The condition adds 1 or 0, so configs and other files are size-checked but not
            // counted as mods.
            mods += path.starts_with("mods/") && path.ends_with(".jar");
            EXPECT_EQ(f["size"].get<std::uintmax_t>(), fs::file_size(out / "cdn" / "modpacks" / profile / path))
                << path;
        }
        EXPECT_GE(mods, 2) << profile;
    }
}

// Digests can only match if the script's output is repeatable; a build time or a changing file
// order inside an archive would alter them. Only `digests` is compared, not the rest of the
// config.
TEST_F(Fixtures, RebuildGivesTheSameDigests) {
    TempDir again;
    Outcome r = run("bash " + quote(DEVSERVER_FIXTURE_SCRIPT) + " " + quote(again.path().string()));
    ASSERT_EQ(r.exit, 0) << r.output;
    EXPECT_EQ(json::parse(read_file(again.path() / "launcher.json"))["digests"], config()["digests"]);
}

TEST_F(Fixtures, RuntimeArchivesHoldAnExecutableJava) {
    for (const char* archive : {"jre-17-linux-x64.tar.gz", "jre-17-macos-arm64.tar.gz"}) {
        // A fresh folder for each archive, so the count of java files below belongs to that
        // archive alone.
        TempDir unpacked;
        Outcome tar = run("tar -xzf " + quote((out / "cdn" / "runtime" / archive).string()) + " -C " +
                          quote(unpacked.path().string()));
        ASSERT_EQ(tar.exit, 0) << tar.output;
        std::vector<fs::path> javas;
        for (const auto& e : fs::recursive_directory_iterator(unpacked.path())) {
            if (e.path().filename() == "java") javas.push_back(e.path());
        }
        ASSERT_EQ(javas.size(), 1u) << archive;
        // The execute bit has to survive packing and unpacking, or the launcher could not start
        // this file.
        EXPECT_NE(fs::status(javas[0]).permissions() & fs::perms::owner_exec, fs::perms::none);
        EXPECT_EQ(javas[0].parent_path().filename(), "bin");
        // Runs for both archives, so the one named for macOS must also hold a java that starts on
        // the machine running the tests.
        Outcome version = run(quote(javas[0].string()) + " -version");
        EXPECT_EQ(version.exit, 0) << version.output;
        EXPECT_TRUE(version.output.find("version \"17.") != std::string::npos ||
                    version.output.find("version \"21.") != std::string::npos)
            << version.output;
    }
}

TEST_F(Fixtures, InstallerNeedsLauncherProfilesThenWritesTheVersionFiles) {
    TempDir game;
    std::string installer = quote((out / "cdn" / "forge" / "forge-1.20.1-47.3.0-installer.jar").string());
    // The `cd` makes the temporary folder the working directory, so files written to relative
    // paths land there too.
    std::string install = "cd " + quote(game.path().string()) + " && java -jar " + installer + " --installClient " +
                          quote(game.path().string());
    // Without launcher_profiles.json the installer must fail before it creates anything under
    // `versions`.
    Outcome refused = run(install);
    EXPECT_NE(refused.exit, 0);
    EXPECT_FALSE(fs::exists(game.path() / "versions"));

    write_file(game.path() / "launcher_profiles.json", R"({"profiles":{}})");
    // The empty library list differs from the CDN's version file, so an installer that overwrote
    // this one would be noticed below.
    write_file(game.path() / "versions" / "1.20.1" / "1.20.1.json", R"({"id":"1.20.1","libraries":[]})");
    Outcome ok = run(install);
    ASSERT_EQ(ok.exit, 0) << ok.output;
    // The vanilla file the launcher placed stays as it was.
    EXPECT_EQ(read_file(game.path() / "versions" / "1.20.1" / "1.20.1.json"), R"({"id":"1.20.1","libraries":[]})");
    json forge = json::parse(read_file(game.path() / "versions" / "1.20.1-forge-47.3.0" / "1.20.1-forge-47.3.0.json"),
                             nullptr, false);
    ASSERT_TRUE(forge.is_object());
    EXPECT_EQ(forge["mainClass"], "cpw.mods.bootstraplauncher.BootstrapLauncher");
    EXPECT_TRUE(forge["arguments"]["jvm"].is_array());
    EXPECT_TRUE(forge["arguments"]["game"].is_array());
    for (const auto& lib : forge["libraries"]) {
        // Entries without `downloads` name no file to look for and are skipped.
        if (lib.contains("downloads")) {
            std::string path = lib["downloads"]["artifact"]["path"];
            EXPECT_TRUE(fs::is_regular_file(game.path() / "libraries" / path)) << path;
        }
    }
    // The full library list has to come from the CDN copy, because the version file placed in the
    // game folder lists none.
    json vanilla = json::parse(read_file(out / "cdn" / "forge" / "1.20.1.json"));
    for (const auto& lib : vanilla["libraries"]) {
        std::string path = lib["downloads"]["artifact"]["path"];
        EXPECT_TRUE(fs::is_regular_file(game.path() / "libraries" / path)) << path;
    }
    // The installer brings JNA 5.12.1; the 5.14.0 jars checked earlier are separate downloads.
    EXPECT_TRUE(fs::is_regular_file(game.path() / "libraries/net/java/dev/jna/jna/5.12.1/jna-5.12.1.jar"));
    EXPECT_TRUE(fs::is_regular_file(
        game.path() / "libraries/net/minecraftforge/fmlloader/1.20.1-47.3.0/fmlloader-1.20.1-47.3.0.jar"));
}

TEST_F(Fixtures, StandInGameReportsWhatTheLauncherPassed) {
    TempDir game;
    write_file(game.path() / "launcher_profiles.json", R"({"profiles":{}})");
    Outcome install = run("java -jar " + quote((out / "cdn" / "forge" / "forge-1.20.1-47.3.0-installer.jar").string()) +
                          " --installClient " + quote(game.path().string()));
    ASSERT_EQ(install.exit, 0) << install.output;
    fs::path lib = game.path() / "libraries";
    std::string agent = (out / "cdn" / "bin" / "authlib-injector.jar").string();
    // A colon separates class path entries on POSIX systems.
    std::string cp = (lib / "cpw/mods/bootstraplauncher/1.1.2/bootstraplauncher-1.1.2.jar").string() + ":" +
                     (lib / "net/java/dev/jna/jna/5.12.1/jna-5.12.1.jar").string();
    // Quoting only the agent path still gives one argument, as the shell joins touching pieces.
    // Java passes the text after "=" to the agent, here the Yggdrasil address. Options before the
    // main class go to the JVM, those after it to the game.
    Outcome game_run =
        run("java -Xmx3072M -Dtarnhold.launch.ticket=TICKET-123 -javaagent:" + quote(agent) +
            "=http://127.0.0.1:3001/yggdrasil -cp " + quote(cp) +
            " cpw.mods.bootstraplauncher.BootstrapLauncher --username Steve --version 1.20.1-forge-47.3.0"
            " --gameDir " +
            quote(game.path().string()) + " --uuid 5d2a9e478c314f0bb6e271a4c9d03f12 --accessToken VERY-SECRET-TOKEN");
    EXPECT_EQ(game_run.exit, 0) << game_run.output;
    for (const std::string expected :
         {"[authlib-injector stand-in] Yggdrasil API root: http://127.0.0.1:3001/yggdrasil",
          "launch ticket: TICKET-123", "java agent: -javaagent:", "uuid: 5d2a9e478c314f0bb6e271a4c9d03f12",
          "memory: -Xmx3072M", "access token: given (not shown)", "net.java.dev.jna:jna:5.12.1",
          "this is a stand-in game"}) {
        EXPECT_NE(game_run.output.find(expected), std::string::npos) << expected << "\n" << game_run.output;
    }
    // Together with the "given (not shown)" line above, this shows that the token arrived but was
    // printed to neither output stream.
    EXPECT_EQ(game_run.output.find("VERY-SECRET-TOKEN"), std::string::npos);
}

TEST(FixtureScript, RefusesBadArguments) {
    for (const std::string args : {"", "/tmp/x 'http://bad host'", "/tmp/x ftp://127.0.0.1"}) {
        Outcome r = run("bash " + quote(DEVSERVER_FIXTURE_SCRIPT) + " " + args);
        EXPECT_EQ(r.exit, 2) << args << "\n" << r.output;
    }
}

}  // namespace
}  // namespace devserver_test
