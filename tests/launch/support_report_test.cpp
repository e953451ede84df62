// The support report: after a real launch against the dev backend it holds what support needs and no
// secret; a huge game log still gives a small archive.
#include <gtest/gtest.h>

#include <set>

#include "commands/commands.hpp"
#include "commands/support_report.hpp"
#include "core/session_log.hpp"
#include "platform/crypto.hpp"
#include "platform/process.hpp"
#include "support/devserver.hpp"
#include "support/worlds.hpp"

namespace tarnhold::test {
namespace {

const char* const kReportPlayer = "5d2a9e47-8c31-4f0b-b6e2-71a4c9d03f12";  // an ACTIVE account of the dev seed
// Handed both to the dev server and to the client's config below, so the two sides agree on it.
const char* const kReportKey = "report-signing-key-0123456789abcd";

// A desktop opener that only notes what it was asked to open.
void fake_opener(const fs::path& bin, const fs::path& marker) {
    // echo ends the path with a newline, which wait_for_line takes as the sign that the marker is
    // complete. The single quotes keep a marker path with spaces in one piece.
    write_file(bin / "xdg-open", "#!/bin/sh\necho \"$1\" > '" + marker.string() + "'\n", true);
}

// Every file of an unpacked archive, by path relative to `dir`, with its text.
std::map<std::string, std::string> unpack(const fs::path& archive, const fs::path& dir) {
    // tar's -C needs a folder that already exists.
    fs::create_directories(dir);
    auto r = run_collect({"tar", "-xzf", archive.string(), "-C", dir.string()});
    if (!r || !r->status.success()) throw std::runtime_error("tar -x failed");
    std::map<std::string, std::string> files;
    // Directories are left out, so an empty folder in an archive would go unnoticed. Keys look
    // like "<top folder>/system.txt".
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file()) files[e.path().lexically_relative(dir).generic_string()] = read_file(e.path());
    return files;
}

// The opener is a separate process that may still be writing when the command returns. On a
// timeout the text found so far is returned, and the caller's comparison then fails and shows it.
std::string wait_for_line(const fs::path& marker) {
    for (int i = 0; i < 1500 && !read_file(marker).ends_with('\n'); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // up to 30 s on a busy machine
    return read_file(marker);
}

TEST(SupportReport, SecretsAreMaskedInEveryForm) {
    // Pairs of input and expected output. Only the value is replaced: text after it survives, as
    // "trailing" shows, and JSON keeps its closing quote and the fields that follow. The last two
    // rows must come back unchanged, so masking twice does no harm and ordinary log lines stay
    // whole.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Authorization: Bearer abc.DEF-123_x", "Authorization: Bearer ***"},
        {"authorization: bearer 0a1b2c trailing", "authorization: bearer *** trailing"},
        {"--username Steve --accessToken 9f8e7d --userType mojang",
         "--username Steve --accessToken *** --userType mojang"},
        {R"({"access_token":"secret-access-token","ram_mb":2048})", R"({"access_token":"***","ram_mb":2048})"},
        {"-Xmx2G -Dtarnhold.launch.ticket=deadbeef01 -cp x", "-Xmx2G -Dtarnhold.launch.ticket=*** -cp x"},
        {R"({"success":true,"launchTicket":"c0ffee"})", R"({"success":true,"launchTicket":"***"})"},
        {"> already masked: --accessToken ***", "> already masked: --accessToken ***"},
        {"[main/INFO]: Loading 42 mods, nothing secret", "[main/INFO]: Loading 42 mods, nothing secret"},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(mask_report_secrets(in), want) << in;
}

// Gets a real token and ticket from a launch, plants both in the game's own files, exports the
// report, then searches each unpacked file for them.
TEST(SupportReport, AfterALaunchItHoldsTheListedFilesAndNoSecret) {
    if (!fs::exists(devserver_binary())) GTEST_SKIP() << "tarnhold-devserver is not built at " << devserver_binary();
    auto fixtures = launch_fixtures();
    ASSERT_TRUE(fixtures) << fixtures.error();
    DevServer server(*fixtures, kReportKey);
    World w;
    w.host.config = server.config(*fixtures, kReportKey);
    // The one launch path listed does not exist, so a JDK installed on the machine can't be picked
    // from this list.
    w.host.platform.java_paths_launch = {(w.root / "no-such-jdk/bin/java").string()};
    const fs::path tools = w.root / "tools";
    fs::create_directories(tools);
    // This folder becomes the entire search path: curl and tar are the system's, while xdg-open is
    // the fake, so no real desktop window opens.
    for (const char* t : {"curl", "tar"}) fs::create_symlink(fs::path("/usr/bin") / t, tools / t);
    const fs::path opened = w.root / "opened";
    fake_opener(tools, opened);
    w.host.env.path = tools.string();
    const CommandTable table = make_command_table();
    CallContext call{w.host, w.app, nullptr};

    // A 64-digit hex digest won't turn up in a file by chance, so finding it later means a leak.
    const std::string token = sha256_hex("a session token of this test");
    nlohmann::ordered_json params = {{"username", "Steve"}, {"uuid", kReportPlayer}, {"access_token", token},
                                     {"ram_mb", 2048},      {"java_path", ""},       {"backend_url", server.base()},
                                     {"profile", "apex"}};
    auto launched = table.dispatch("launch_minecraft", {{"params", params}}, call);
    // Two layers: the outer value is absent for an unknown command, the inner one carries the
    // command's own error.
    ASSERT_TRUE(launched && *launched) << (launched ? launched->error() : "unknown command");
    // The game's output arrives from background work, so the trace is read only after that has
    // ended.
    w.app.wait_background_idle();
    std::string ticket;
    // The searched text is 15 characters long, so at + 15 is where the ticket begins; if several
    // lines match, the last one wins.
    for (const auto& line : w.sink->trace())
        if (auto at = line.find("launch ticket: "); at != std::string::npos) ticket = line.substr(at + 15);
    // Stops here when no ticket was found: find("") matches at 0 in any text, so the leak check
    // below would fail for the wrong reason.
    ASSERT_EQ(ticket.size(), 64u) << "the stand-in game did not print its ticket";

    // What the real game writes about itself, secrets included.
    const fs::path g = w.game_dir();
    // Covers three forms in one file: a launch argument with a comma right behind the token, a JVM
    // property, and a bearer header.
    write_file(g / "logs/latest.log",
               "[main/INFO]: Launching target 'forgeclient' with arguments [--accessToken " + token +
                   ", --version, 1.20.1]\n[main/INFO]: JVM flags: -Dtarnhold.launch.ticket=" + ticket +
                   " -Xmx2048M\n[Render thread/INFO]: Authorization: Bearer " + token + "\n");
    write_file(g / "crash-reports/crash-2024-05-01_10.00.00-client.txt", "old crash\n");
    write_file(g / "crash-reports/crash-2024-05-02_10.00.00-client.txt",
               "---- Minecraft Crash Report ----\nJVM Flags: -Dtarnhold.launch.ticket=" + ticket + "\n");
    // Both reports were written moments apart, so the older one is set back by 24 hours to leave
    // no doubt which is newest. Only the newer belongs in the archive.
    fs::last_write_time(
        g / "crash-reports/crash-2024-05-01_10.00.00-client.txt",
        fs::last_write_time(g / "crash-reports/crash-2024-05-02_10.00.00-client.txt") - std::chrono::hours(24));

    const nlohmann::ordered_json settings = {{"ram_mb", 2048u},
                                             {"java_path", ""},
                                             {"backend_url", server.base()},
                                             {"auto_connect_server", "127.0.0.1:25565"},
                                             {"fullscreen", false},
                                             {"profile", "apex"}};
    auto saved = table.dispatch("save_settings", {{"settings", settings}}, call);
    ASSERT_TRUE(saved && *saved) << (saved ? saved->error() : "unknown command");

    // The empty object gives no painting mode or GPU renderer, which is why system.txt is expected
    // to say "unknown" for them.
    auto r = table.dispatch("export_support_report", nlohmann::ordered_json::object(), call);
    ASSERT_TRUE(r && *r) << (r ? r->error() : "unknown command");
    const fs::path archive = (*r)->get<std::string>();
    EXPECT_EQ(archive.parent_path(), g / "support");
    EXPECT_TRUE(archive.filename().string().starts_with("tarnhold-report-")) << archive;
    EXPECT_EQ(wait_for_line(opened), (g / "support").string() + "\n");

    const auto files = unpack(archive, w.root / "unpacked");
    // Drops the 7 characters of ".tar.gz": "tarnhold-report-x.tar.gz" gives the top folder
    // "tarnhold-report-x/".
    const std::string top = archive.filename().string().substr(0, archive.filename().string().size() - 7) + "/";
    std::set<std::string> names;
    for (const auto& [name, text] : files) names.insert(name);
    const auto launch_log = session_logs(g / "logs").back().filename().string();
    const std::set<std::string> want = {
        top + "system.txt",
        top + "mods.txt",
        top + "launcher-settings.json",
        top + "launch-logs/" + launch_log,
        top + "game/latest.log",
        top + "game/crash-reports/crash-2024-05-02_10.00.00-client.txt",
    };
    // Comparing whole sets also catches an extra file, such as the older crash report.
    EXPECT_EQ(names, want);
    for (const auto& [name, text] : files) {
        EXPECT_EQ(text.find(token), std::string::npos) << "the access token in " << name;
        EXPECT_EQ(text.find(ticket), std::string::npos) << "the launch ticket in " << name;
    }
    const std::string& system = files.at(top + "system.txt");
    // Most values depend on the machine, so just their labels are checked; the last three have a
    // fixed value.
    for (const char* key : {"launcher: Tarnhold Launcher ", "os: ", "kernel: ", "cpu: ", "memory total: ",
                            "memory free: ", "free space in game directory: ", "java: ", "java version: ",
                            "painting mode: unknown", "web engine: unknown", "gpu renderer: unknown"})
        EXPECT_NE(system.find(key), std::string::npos) << key << " missing in\n" << system;
    // Each mod of the profile with its size and digest.
    for (const auto& e : fs::directory_iterator(g / "mods")) {
        const std::string line = std::to_string(fs::file_size(e.path())) + "\t" + *sha256_file_hex(e.path()) + "\t" +
                                 e.path().filename().string() + "\n";
        EXPECT_NE(files.at(top + "mods.txt").find(line), std::string::npos) << line;
    }
}

TEST(SupportReport, AHugeGameLogKeepsItsNewestLinesUnderTheCap) {
    HostWorld w;
    const fs::path bin = w.root / "bin";
    const fs::path opened = w.root / "opened";
    fake_opener(bin, opened);
    // The fake's folder comes first, so it wins over an installed xdg-open, and the system tools
    // stay reachable.
    w.host.env.path = bin.string() + ":/usr/bin:/bin";
    const fs::path g = w.game_dir();
    {
        fs::create_directories(g / "logs");
        std::ofstream log(g / "logs/latest.log", std::ios::binary);
        // 200 MB of lines that do not compress away, then the newest one.
        std::string block;
        // A line is 18 + 64 + 1 = 83 bytes, so a block is 4096 * 83 = 339,968 bytes and 617 of
        // them pass 200 MiB. gzip looks back just 32 KB, so it can't fold one block into the
        // previous one.
        for (int i = 0; i < 4096; ++i) block += "[main/INFO]: line " + sha256_hex(std::to_string(i)) + "\n";
        while (log.tellp() < 200LL * 1024 * 1024) log << block;
        // The stream closes with this scope, which puts the last bytes on file before the export
        // reads them.
        log << "[main/INFO]: the newest line\n";
    }
    const CommandTable table = make_command_table();
    CallContext call{w.host, AppHandle(), nullptr};
    auto r = table.dispatch("export_support_report", {{"paintingMode", "software"}, {"gpuRenderer", "llvmpipe"}}, call);
    ASSERT_TRUE(r && *r) << (r ? r->error() : "unknown command");
    const fs::path archive = (*r)->get<std::string>();
    EXPECT_LT(fs::file_size(archive), kSupportReportCap);
    const auto files = unpack(archive, w.root / "unpacked");
    std::uintmax_t total = 0;
    std::string latest, system;
    for (const auto& [name, text] : files) {
        total += text.size();
        // Names start with the archive's own top folder, so they are matched by their ending.
        if (name.ends_with("/game/latest.log")) latest = text;
        if (name.ends_with("/system.txt")) system = text;
    }
    // The archive size was checked above; this bounds the unpacked text as well, so good
    // compression can't hide an oversized report.
    EXPECT_LE(total, kSupportReportCap + 100);  // the cap, and the note on the cut
    // The upper limits alone would also hold for a report that left the log out.
    EXPECT_GT(latest.size(), 10u * 1024 * 1024) << "the log's newest part is kept, not dropped";
    EXPECT_TRUE(latest.ends_with("[main/INFO]: the newest line\n"));
    // The cut takes the oldest lines and puts its note in their place at the front; the end of the
    // log stays as written.
    EXPECT_TRUE(latest.starts_with("[... the first ")) << latest.substr(0, 80);
    EXPECT_NE(system.find("painting mode: software\n"), std::string::npos) << system;
    EXPECT_NE(system.find("gpu renderer: llvmpipe\n"), std::string::npos) << system;
    EXPECT_EQ(wait_for_line(opened), (g / "support").string() + "\n");
}

}  // namespace
}  // namespace tarnhold::test
