// Downloads that continue where a cut transfer stopped, against real local peers that count the bytes
// they send, with the real curl.
#include <gtest/gtest.h>

#include <fstream>

#include <algorithm>
#include <random>

#include <csignal>
#include <sys/wait.h>

#include "launch/launch.hpp"
#include "launch/modpack.hpp"
#include "launch/tools.hpp"
#include "platform/crypto.hpp"
#include "support/devserver.hpp"
#include "support/http_peer.hpp"
#include "support/worlds.hpp"

namespace tarnhold::test {
namespace {

std::string resume_test_bytes(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string out(n, '\0');
    for (auto& c : out) c = static_cast<char>(rng());
    return out;
}

// Both bodies have the same length, so a size check cannot tell them apart; a digest can.
const std::string kBody = resume_test_bytes(10000, 1);
const std::string kOther = resume_test_bytes(10000, 2);

// Two sources of the same destination, a cut at 60 % on the first request to /a.
struct TwoSources {
    // peer is declared after a and b and is therefore destroyed before them: its handlers serve
    // their bytes and must not outlive them.
    ServedBytes a{kBody}, b{kBody};
    Peer peer;
    TwoSources() {
        a.serve(peer.server, "/a");
        b.serve(peer.server, "/b");
        peer.start();
        a.cut_at(6000);
    }
    size_t sent() const { return a.sent() + b.sent(); }
};

// Each case runs on a fresh peer and folder: a first try cut after 6000 of 10000 bytes, an
// optional change in between, then a second try that has to succeed. The Range headers show which
// way was taken: bytes=6000- means it went on, an empty entry means a request from zero.
TEST(ResumableDownload, ACutTransferContinuesAndAnythingElseStartsFromZero) {
    struct Case {
        std::string name;
        DownloadExpect expect;
        std::function<void(TwoSources&, ToolWorld&, const fs::path& dest)> between;  // after the cut
        std::string second;                                                          // path of the second try
        std::vector<std::string> ranges_a, ranges_b;
        std::string content = kBody;
        // Going on costs 6000 + 4000 = 10000 bytes, under the limit of 11000. A restart costs at
        // least 6000 + 10000 = 16000, so the cases that start from zero switch the check off.
        double max_sent = 1.1;  // times the body, 0: not checked
    };
    // For the case whose source changes its body: 6000 bytes of kBody joined with the last 4000 of
    // kOther do not match this digest, so a third request fetches the file whole.
    const std::string other_digest = sha256_hex(kOther);
    const std::vector<Case> cases = {
        {"continued", {}, nullptr, "/a", {"", "bytes=6000-"}, {}},
        {"continued with a digest", {std::nullopt, sha256_hex(kBody)}, nullptr, "/a", {"", "bytes=6000-"}, {}},
        {"a server that ignores the range: from zero",
         {},
         [](TwoSources& s, ToolWorld&, const fs::path&) { s.a.honour_ranges(false); },
         "/a",
         {"", "bytes=6000-", ""},
         {},
         kBody,
         0},
        {"a sidecar for another URL: from zero", {}, nullptr, "/b", {""}, {""}, kBody, 0},
        {"a temporary longer than the expected size: from zero",
         {kBody.size(), ""},
         [](TwoSources&, ToolWorld&, const fs::path& dest) {
             // 6000 + 5000 = 11000 bytes, more than the 10000 expected, so the second request
             // carries no Range.
             std::ofstream(part_beside(dest), std::ios::app | std::ios::binary) << std::string(5000, 'x');
         },
         "/a",
         {"", ""},
         {},
         kBody,
         0},
        {"a day-old temporary: from zero",
         {},
         [](TwoSources&, ToolWorld&, const fs::path& dest) {
             fs::last_write_time(part_beside(dest), fs::file_time_type::clock::now() - std::chrono::hours(30));
         },
         "/a",
         {"", ""},
         {},
         kBody,
         0},
        {"continued bytes that fail the digest: once more from zero",
         {std::nullopt, other_digest},
         [](TwoSources& s, ToolWorld&, const fs::path&) { s.a.set_body(kOther); },
         "/a",
         {"", "bytes=6000-", ""},
         {},
         kOther,
         0},
        {"a fallback source that fails at once keeps the progress",
         {std::nullopt, sha256_hex(kBody)},
         [](TwoSources&, ToolWorld& w, const fs::path& dest) {
             // Another URL for the same destination, and it fails before any byte arrives. The
             // temporary and its sidecar must survive that, or the second try of /a would not ask
             // for bytes=6000-.
             auto r = download_resumable(w.host, refused_url() + "/mirror", dest, {std::nullopt, sha256_hex(kBody)});
             // An ASSERT in a lambda leaves the lambda alone; the case itself goes on after it.
             ASSERT_FALSE(r);
         },
         "/a",
         {"", "bytes=6000-"},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TwoSources s;
        ToolWorld w;
        const fs::path dest = w.root / "dl" / "file.bin";
        auto first = download_resumable(w.host, s.peer.url("/a"), dest, c.expect);
        ASSERT_FALSE(first);
        // 18 is curl's code for a partial file: the transfer ended before the announced length.
        EXPECT_TRUE(first.error().starts_with("curl failed with status exit status: 18")) << first.error();
        EXPECT_FALSE(fs::exists(dest));
        EXPECT_EQ(fs::file_size(part_beside(dest)), 6000u);
        if (c.between) c.between(s, w, dest);

        auto second = download_resumable(w.host, s.peer.url(c.second), dest, c.expect);
        ASSERT_TRUE(second) << second.error();
        // Compared with == inside EXPECT_TRUE, which keeps 10000 random bytes out of the message
        // on failure.
        EXPECT_TRUE(read_file(dest) == c.content);
        EXPECT_EQ(s.a.ranges(), c.ranges_a);
        EXPECT_EQ(s.b.ranges(), c.ranges_b);
        EXPECT_EQ(dir_names(dest.parent_path()), std::vector<std::string>{"file.bin"});
        if (c.max_sent > 0) {
            EXPECT_LE(static_cast<double>(s.sent()), c.max_sent * static_cast<double>(kBody.size()));
        }
    }
}

// The batch download continues, restarts and drops temporaries by the same rules, each file on its own.
TEST(ResumableDownload, BatchFilesEachContinueOrStartOver) {
    // Five files in one batch: cont goes on at 6000, deaf ignores the Range, moved changes its
    // address, longer has too long a temporary, and fresh has none. What happens to one must not
    // touch the others.
    ToolWorld w;
    Peer peer;
    ServedBytes cont{kBody}, deaf{kBody}, moved{kBody}, longer{kBody}, fresh{kOther};
    cont.serve(peer.server, "/cont");
    deaf.serve(peer.server, "/deaf");
    moved.serve(peer.server, "/moved");
    longer.serve(peer.server, "/longer");
    fresh.serve(peer.server, "/fresh");
    peer.start();
    const fs::path dir = w.root / "mods", staging = w.root / "staging";
    // The third address stays empty here because it differs between the two batches: /moved first,
    // /moved?v=2 later.
    std::vector<BatchFile> files = {
        {peer.url("/cont"), dir / "cont.jar", sha256_hex(kBody), kBody.size(), staging / "cont.part"},
        {peer.url("/deaf"), dir / "deaf.jar", "", kBody.size(), staging / "deaf.part"},
        {"", dir / "moved.jar", "", kBody.size(), staging / "moved.part"},
        {peer.url("/longer"), dir / "longer.jar", "", kBody.size(), staging / "longer.part"},
        {peer.url("/fresh"), dir / "fresh.jar", "", std::nullopt, staging / "fresh.part"},
    };
    // The first four are cut at 60 %; the third then moves to another address.
    for (auto* s : {&cont, &deaf, &moved, &longer}) s->cut_at(6000);
    std::vector<BatchFile> before(files.begin(), files.begin() + 4);
    before[2].url = peer.url("/moved");
    for (const auto& r : download_files(w.host, before, 8, [](size_t) {})) EXPECT_FALSE(r);
    for (const char* name : {"cont.part", "deaf.part", "moved.part", "longer.part"})
        EXPECT_EQ(fs::file_size(staging / name), 6000u) << name;
    deaf.honour_ranges(false);
    // The path is the same for the server, yet the address is another string, so the 6000 bytes
    // are not continued and the request goes without a Range.
    files[2].url = peer.url("/moved?v=2");
    // Longer than its file: never continued.
    std::ofstream(staging / "longer.part", std::ios::app | std::ios::binary) << std::string(5000, 'x');

    std::vector<size_t> landed;
    // The last callback runs while the finished temporary is still in staging. Its i is the index
    // in files, not the order of finishing, hence the sort before the comparison.
    const auto r = download_files(
        w.host, files, 8, [](size_t) {},
        [&](size_t i, const fs::path& part) {
            EXPECT_EQ(part, files[i].part);
            EXPECT_TRUE(fs::exists(part));
            landed.push_back(i);
        });
    for (size_t i = 0; i < r.size(); ++i) EXPECT_TRUE(r[i]) << i << ": " << r[i].error();
    std::sort(landed.begin(), landed.end());
    EXPECT_EQ(landed, (std::vector<size_t>{0, 1, 2, 3, 4}));
    for (const char* name : {"cont.jar", "deaf.jar", "moved.jar", "longer.jar"})
        EXPECT_TRUE(read_file(dir / name) == kBody) << name;
    EXPECT_TRUE(read_file(dir / "fresh.jar") == kOther);
    EXPECT_EQ(cont.ranges(), (std::vector<std::string>{"", "bytes=6000-"}));
    EXPECT_EQ(deaf.ranges(), (std::vector<std::string>{"", "bytes=6000-", ""}));
    EXPECT_EQ(moved.ranges(), (std::vector<std::string>{"", ""}));
    EXPECT_EQ(longer.ranges(), (std::vector<std::string>{"", ""}));
    EXPECT_LE(cont.sent(), kBody.size() * 11 / 10);
    EXPECT_TRUE(dir_names(staging).empty());
}

// Waits for a state of the file system (set by another process), not for a time.
bool resume_test_until(const std::function<bool()>& state) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!state()) {
        if (std::chrono::steady_clock::now() > limit) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// nullopt stands for a missing folder as well as for one without a .part file. With several it
// takes whichever the directory lists first, so the test also waits for a.jar and b.jar to land,
// which leaves the part of c.jar.
std::optional<std::uintmax_t> staged_part_size(const fs::path& staging) {
    std::error_code ec;
    for (fs::directory_iterator it(staging, ec), end; !ec && it != end; it.increment(ec))
        if (it->path().extension() == ".part") return fs::file_size(it->path(), ec);
    return std::nullopt;
}

// The launcher killed in the middle of a sync of large files, then started again.
TEST(ModSyncResume, AKilledSyncKeepsFinishedFilesAndContinuesTheCutOne) {
    // The first sync runs in a forked child that is killed while the peer, which lives in the
    // parent, holds back the rest of c.jar; then the parent syncs the same folder. What the second
    // sync knows of the first it reads from the disk.
    World w;
    const fs::path g = w.game_dir();
    fs::create_directories(g);
    const size_t kSize = 2 * 1024 * 1024;
    const std::string bodies[] = {resume_test_bytes(kSize, 3), resume_test_bytes(kSize, 4),
                                  resume_test_bytes(kSize, 5)};
    ServedBytes done_a{bodies[0]}, done_b{bodies[1]}, cut{bodies[2]};
    // The peer stops after 1258291 of 2097152 bytes. The wait below asks for more than half,
    // 1048576, so it can be met even if curl has not yet written everything it received.
    cut.hold_at(kSize * 6 / 10);
    Peer peer;
    done_a.serve(peer.server, "/files/a.jar");
    done_b.serve(peer.server, "/files/b.jar");
    cut.serve(peer.server, "/files/c.jar");
    // Filled after the peer has started, since its addresses are needed first. The handler reads
    // it by reference at request time, and the first request comes after the fork.
    nlohmann::ordered_json manifest = {{"files", nlohmann::ordered_json::array()}};
    peer.server.Get("/api/modpack/manifest", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(manifest.dump(), "application/json");
    });
    peer.start();
    w.host.config.backend_url = peer.base();  // manifest addresses of this machine stay as they are
    for (size_t i = 0; i < 3; ++i) {
        const std::string name = std::string(1, static_cast<char>('a' + i)) + ".jar";
        manifest["files"].push_back({{"path", "mods/" + name},
                                     {"url", peer.url("/files/" + name)},
                                     {"size", kSize},
                                     {"sha256", sha256_hex(bodies[i])}});
    }
    struct ReleaseFirst {  // before the peer stops: a held reply would keep it from ending
        ServedBytes& s;
        ~ReleaseFirst() { s.release(); }
    } release_first{cut};

    // A real process, so that SIGKILL ends it with no destructor or cleanup run. The child has
    // copies of the objects but not the peer's threads, and _exit keeps it from going on with the
    // tests.
    const pid_t launcher = ::fork();
    ASSERT_GE(launcher, 0);
    if (launcher == 0) {
        sync_modpack(w.host, w.app, g, peer.base(), "apex");
        ::_exit(0);
    }
    const fs::path staging = g / kStagingDir;
    const bool mid_sync = resume_test_until([&] {
        return fs::exists(g / "mods/a.jar") && fs::exists(g / "mods/b.jar") &&
               staged_part_size(staging).value_or(0) > kSize / 2;
    });
    ::kill(launcher, SIGKILL);
    // Reaped before the checks: a failed wait leaves no child behind, and the launcher itself no
    // longer writes to the folder.
    int status = 0;
    ::waitpid(launcher, &status, 0);
    ASSERT_TRUE(mid_sync) << "the sync never reached the cut: mods " << testing::PrintToString(dir_names(g / "mods"))
                          << ", staging " << testing::PrintToString(dir_names(staging)) << ", part "
                          << staged_part_size(staging).value_or(0) << ", requests "
                          << testing::PrintToString(peer.requests());
    cut.release();
    // Measured after the kill, since bytes sent and bytes on disk may differ. The next request
    // must start here: with 1200000 bytes on disk it asks for bytes=1200000-.
    const auto have = staged_part_size(staging);
    ASSERT_TRUE(have);
    EXPECT_FALSE(fs::exists(g / "mods/c.jar"));
    // What landed is known as the launcher's even though the sync never ended: else it would pass for the
    // player's own and follow no profile switch.
    const auto record = nlohmann::json::parse(read_file(g / "profiles" / "installed.json"), nullptr, false);
    ASSERT_TRUE(record.is_object() && record.contains("files")) << record.dump();
    for (const char* landed : {"mods/a.jar", "mods/b.jar"}) EXPECT_TRUE(record["files"].contains(landed)) << landed;

    sync_modpack(w.host, w.app, g, peer.base(), "apex");
    for (size_t i = 0; i < 3; ++i)
        EXPECT_TRUE(read_file(g / manifest["files"][i]["path"].get<std::string>()) == bodies[i]) << i;
    // The finished files were not asked for again; the cut one went on from its last byte on disk.
    EXPECT_EQ(done_a.ranges().size(), 1u);
    EXPECT_EQ(done_b.ranges().size(), 1u);
    EXPECT_EQ(cut.ranges(), (std::vector<std::string>{"", "bytes=" + std::to_string(*have) + "-"}));
    // At most 2306867 bytes: the first 1258291, the rest of the file, and a margin for bytes sent
    // but lost with the killed process.
    EXPECT_LE(cut.sent(), kSize * 11 / 10);
    EXPECT_TRUE(dir_names(staging).empty());
    EXPECT_EQ(dir_names(g / "mods"), (std::vector<std::string>{"a.jar", "b.jar", "c.jar"}));
}

// A proxy in front of the dev backend whose runtime archive is cut after 60 % of its bytes once.
class CutRuntimeLaunch : public SharedDevBackend<CutRuntimeLaunch> {
public:
    static constexpr const char* kKey = "resume-signing-key-0123456789abcd";
};

// The first launch has no second source and fails with the archive cut at 60 %. The second, on the
// same machine, has to find that part, ask for the remainder, unpack the archive and run the game
// to its end.
TEST_F(CutRuntimeLaunch, TheNextLaunchContinuesTheArchiveAndReachesTheGame) {
    const std::string archive = read_file(fixtures / "cdn/runtime/jre-17-linux-x64.tar.gz");
    ASSERT_FALSE(archive.empty());
    ServedBytes runtime(archive);
    runtime.cut_at(archive.size() * 6 / 10);
    Peer proxy;
    // Registered before the catch-all routes: httplib takes the first pattern that matches, and
    // the other way round the archive would come uncut from the backend.
    runtime.serve(proxy.server, "/cdn/runtime/jre-17-linux-x64.tar.gz");
    const std::string upstream = server->base();
    // A client per request, as the proxy may answer several at once. The target is put together
    // again from path and parameters, for example /api/modpack/manifest?profile=apex; of the
    // headers, the two listed go along.
    auto forward = [upstream](const httplib::Request& req, httplib::Response& res) {
        httplib::Client client(upstream);
        std::string target = req.path;
        char sep = '?';
        for (const auto& [k, v] : req.params) {
            target += sep + k + "=" + v;
            sep = '&';
        }
        httplib::Headers headers;
        for (const char* h : {"Authorization", "Content-Type"})
            if (req.has_header(h)) headers.emplace(h, req.get_header_value(h));
        auto r = req.method == "POST" ? client.Post(target, headers, req.body, req.get_header_value("Content-Type"))
                                      : client.Get(target, headers);
        if (!r) {
            res.status = 502;
            return;
        }
        res.status = r->status;
        res.set_content(r->body, r->get_header_value("Content-Type"));
    };
    proxy.server.Get(R"(/.*)", forward);
    proxy.server.Post(R"(/.*)", forward);
    proxy.start();

    World w;
    w.host.config = server->config(fixtures, kKey);
    w.host.config.backend_url = proxy.base();
    w.host.config.sources.temurin_releases = refused_url();  // the fallback source is down
    // Neither this path nor PATH leads to a Java, so both launches depend on the runtime archive.
    w.host.platform.java_paths_launch = {(w.root / "no-such-jdk/bin/java").string()};
    const fs::path tools = w.root / "tools";
    fs::create_directories(tools);
    for (const char* t : {"curl", "tar"}) fs::create_symlink(fs::path("/usr/bin") / t, tools / t);
    w.host.env.path = tools.string();
    PreparationGate gate;
    const LaunchGameParams params{
        "Steve", "5d2a9e47-8c31-4f0b-b6e2-71a4c9d03f12", "token", 2048, std::nullopt, proxy.base(), "apex"};

    auto first = launch_minecraft(w.host, w.app, params, gate);
    ASSERT_FALSE(first);
    EXPECT_TRUE(first.error().starts_with("Не удалось загрузить среду Java 17")) << first.error();

    auto sink = std::make_shared<RecordingSink>();
    AppHandle app(sink);
    auto second = launch_minecraft(w.host, app, params, gate);
    ASSERT_TRUE(second) << second.error();
    app.wait_background_idle();
    const auto trace = sink->trace();
    EXPECT_NE(std::find(trace.begin(), trace.end(), "status:RUNNING"), trace.end());
    EXPECT_NE(std::find(trace.begin(), trace.end(), "log:> Процесс игры завершился: exit status: 0 (wait status 0)"),
              trace.end());
    // Two requests over both launches: the second begins exactly where the first was cut.
    EXPECT_EQ(runtime.ranges(),
              (std::vector<std::string>{"", "bytes=" + std::to_string(archive.size() * 6 / 10) + "-"}));
    EXPECT_LE(static_cast<double>(runtime.sent()), 1.1 * static_cast<double>(archive.size()));
}

}  // namespace
}  // namespace tarnhold::test
