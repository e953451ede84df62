// Mod sync with several downloads at once: the events are those of one download after another, in
// manifest order; failures, duplicates and cut transfers end as they would one by one.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "launch/launch.hpp"
#include "launch/modpack.hpp"
#include "platform/text.hpp"
#include "support/devserver.hpp"
#include "support/http_peer.hpp"
#include "support/java_fixtures.hpp"
#include "support/worlds.hpp"

namespace tarnhold::test {

using nlohmann::json;
namespace {

using ojson = nlohmann::ordered_json;

// The events one download after another sends for a manifest, given which entries need fetching.
std::vector<std::string> expected_trace(const std::string& profile, const ojson& files,
                                        const std::function<bool(size_t, const ojson&)>& needs_fetch) {
    std::vector<std::string> out = {"progress:15:Синхронизация сборки [" + profile + "] с CDN..."};
    const size_t n = files.size();
    for (size_t i = 0; i < n; ++i) {
        if (!needs_fetch(i, files[i])) continue;
        const auto pct = 15 + static_cast<unsigned>(static_cast<float>(i) / static_cast<float>(n) * 20.0f);
        const std::string path = files[i].at("path").get<std::string>();
        out.push_back("progress:" + std::to_string(pct) + ":Загрузка модов...:" + path);
        out.push_back("log:> Загрузка с CDN: " + path);
    }
    return out;
}

// Temporaries outside the staging folder, where the game or the player would meet them. (Cut transfers
// stay in the staging folder, to be continued.)
std::vector<fs::path> leftover_parts(const fs::path& dir) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (it->path() == dir / kStagingDir) it.disable_recursion_pending();
        if (it->path().filename().string().ends_with(".part")) out.push_back(it->path());
    }
    return out;
}

TEST(ModpackSyncDev, ManyFilesAgainstASlowBackendGiveTheSequentialEvents) {
    if (!fs::exists(devserver_binary())) GTEST_SKIP() << "tarnhold-devserver is not built at " << devserver_binary();
    // A profile of 40 files in two folders, some already in the game directory.
    const fs::path root = run_scoped_dir("l2-sync-cdn");
    const fs::path pack = root / "cdn/modpacks/many";
    std::mt19937 rng(7);
    std::map<std::string, std::string> bytes;
    for (int i = 0; i < 40; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, i % 5 == 4 ? "config/c%02d.toml" : "mods/m%02d.jar", i);
        std::string b(1000 + 997 * static_cast<size_t>(i), '\0');
        for (auto& c : b) c = static_cast<char>(rng());
        write_file(pack / name, b);
        bytes[name] = b;
    }
    DevServer server(root, "sync-signing-key-0123456789abcdef", {"--latency-ms", "20"});
    World w;
    w.host.config.backend_url = server.base();
    const fs::path g = w.game_dir();
    write_file(g / "mods/m00.jar", bytes["mods/m00.jar"]);                           // up to date
    write_file(g / "mods/m07.jar", std::string(bytes["mods/m07.jar"].size(), 'x'));  // same size, other bytes
    write_file(g / "mods/m13.jar", "short");                                         // other size
    write_file(g / "mods/m38.jar", bytes["mods/m38.jar"]);                           // up to date
    write_file(g / "mods/local-only.jar", "kept");

    auto manifest_run = run_collect({"curl", "-s", server.base() + "/api/modpack/manifest?profile=many"});
    ASSERT_TRUE(manifest_run && manifest_run->status.success());
    const ojson files = ojson::parse(manifest_run->out).at("files");
    ASSERT_EQ(files.size(), 40u);
    const auto want = expected_trace("many", files, [&](size_t, const ojson& e) {
        const fs::path local = g / e.at("path").get<std::string>();
        return !fs::exists(local) || file_sha256(local) != e.at("sha256").get<std::string>();
    });
    ASSERT_EQ(want.size(), 1u + 2 * 38);

    const size_t before = server.settled_requests().size();
    sync_modpack(w.host, w.app, g, server.base(), "many");
    EXPECT_EQ(w.sink->trace(), want);
    for (const auto& [name, b] : bytes) EXPECT_EQ(read_file(g / name), b) << name;
    EXPECT_EQ(read_file(g / "mods/local-only.jar"), "kept");
    EXPECT_TRUE(leftover_parts(g).empty());
    // One request per fetched file, besides the manifest.
    const auto all = server.settled_requests();
    EXPECT_EQ(all.size() - before, 1u + 38);

    // Everything in place now: the second sync only asks for the manifest.
    auto warm = std::make_shared<RecordingSink>();
    sync_modpack(w.host, AppHandle(warm), g, server.base(), "many");
    EXPECT_EQ(warm->trace(), (std::vector<std::string>{"progress:15:Синхронизация сборки [many] с CDN..."}));
    EXPECT_EQ(server.settled_requests().size(), all.size() + 1);
}

// A peer whose file replies wait at a gate, to see how many transfers run at once and which events
// have been sent meanwhile.
class GatedSync : public ::testing::Test {
protected:
    World w;
    Peer peer;
    fs::path g = w.game_dir();
    ojson manifest = {{"files", ojson::array()}};
    std::mutex m;
    std::condition_variable cv;
    int in_flight = 0, most = 0;
    bool open = false;

    void SetUp() override {
        // More server threads than the launcher may use, so that one transfer too many would be seen.
        peer.server.new_task_queue = [] { return new httplib::ThreadPool(24); };
        peer.server.Get("/api/modpack/manifest", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(manifest.dump(), "application/json");
        });
        peer.server.Get(R"(/files/(.*))", [this](const httplib::Request& req, httplib::Response& res) {
            std::unique_lock lk(m);
            most = std::max(most, ++in_flight);
            cv.notify_all();
            cv.wait_for(lk, std::chrono::seconds(60), [&] { return open; });
            --in_flight;
            res.set_content("bytes of " + req.matches[1].str(), "application/octet-stream");
        });
        peer.start();
        w.host.config.backend_url = peer.base();
        fs::create_directories(g);
    }
    void add(const std::string& path) {
        manifest["files"].push_back({{"path", path}, {"url", peer.base() + "/files/" + path}});
    }
};

TEST_F(GatedSync, TwelveAtOnceAndEachFilesEventsWhenItsTurnComes) {
    static_assert(kModSyncParallel == 12);
    for (int i = 0; i < 20; ++i) add("mods/f" + std::to_string(100 + i) + ".jar");
    const auto all_events = expected_trace("vanguard", manifest["files"], [](size_t, const ojson&) { return true; });

    std::thread sync([&] { sync_modpack(w.host, w.app, g, peer.base(), "vanguard"); });
    bool all_at_once = false;
    std::vector<std::string> while_gated;
    {
        std::unique_lock lk(m);
        all_at_once = cv.wait_for(lk, std::chrono::seconds(60), [&] { return in_flight == 12; });
        while_gated = w.sink->trace();
        open = true;
    }
    cv.notify_all();
    sync.join();

    ASSERT_TRUE(all_at_once);
    // No transfer had ended, so only the first twelve files had had their turn.
    EXPECT_EQ(while_gated, std::vector<std::string>(all_events.begin(), all_events.begin() + 1 + 2 * 12));
    EXPECT_EQ(w.sink->trace(), all_events);
    EXPECT_EQ(most, 12);
    for (int i = 0; i < 20; ++i) {
        const std::string name = "mods/f" + std::to_string(100 + i) + ".jar";
        EXPECT_EQ(read_file(g / name), "bytes of " + name);
    }
}

class EdgeSync : public ::testing::Test {
protected:
    World w;
    Peer peer;
    fs::path g = w.game_dir();
    ojson manifest = {{"files", ojson::array()}};

    void SetUp() override {
        peer.server.Get("/api/modpack/manifest", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(manifest.dump(), "application/json");
        });
        for (const char* name : {"a", "one", "four", "five", "six", "seven"})
            peer.file(std::string("/files/") + name, std::string("<") + name + ">");
        // Promises 1000 bytes, sends 10 and hangs up.
        peer.server.Get("/files/cut", [](const httplib::Request&, httplib::Response& res) {
            res.set_content_provider(1000, "application/octet-stream",
                                     [](size_t offset, size_t, httplib::DataSink& sink) {
                                         if (offset == 0) sink.write("0123456789", 10);
                                         return false;
                                     });
        });
        peer.start();
        w.host.config.backend_url = peer.base();
        fs::create_directories(g);
    }
    void add(const std::string& path, const std::string& file, std::optional<size_t> size = std::nullopt) {
        ojson e = {{"path", path}, {"url", peer.base() + "/files/" + file}};
        if (size) e["size"] = *size;
        manifest["files"].push_back(e);
    }
    void sync() { sync_modpack(w.host, w.app, g, peer.base(), "apex"); }
};

TEST_F(EdgeSync, FailuresDuplicatesAndNestedPathsEndAsOneAfterAnother) {
    add("mods/a.jar", "a");              // 0 fetched
    add("mods/missing.jar", "nothing");  // 1 404: ignored
    add("mods/cut.jar", "cut");          // 2 cut short: never counts as there
    add("mods/dup.jar", "one", 5);       // 3 fetched ("<one>", 5 bytes)
    add("mods/dup.jar", "four", 5);      // 4 up to date after 3: skipped, as one by one
    add("mods/twice.jar", "four");       // 5 fetched
    add("mods/twice.jar", "five", 6);    // 6 "<four>" is 6 bytes: skipped
    add("mods/last.jar", "five");        // 7 fetched
    add("mods/last.jar", "six", 99);     // 8 fetched again; 5 bytes are not the 99 it names: not kept
    add("config/x", "seven");            // 9 a file...
    add("config/x/y.toml", "a");         // 10 ...so this one cannot land
    add("MODS/A.JAR", "six");            // 11 another file on Linux
    sync();
    auto want = expected_trace("apex", manifest["files"], [](size_t i, const ojson&) { return i != 4 && i != 6; });
    // After two tries each, the files that never landed are listed, then counted.
    want.insert(
        want.end(),
        {"log:> Не удалось загрузить mods/missing.jar: curl failed with status exit status: 22: The requested URL "
         "returned error: 404",
         "log:> Не удалось загрузить mods/cut.jar: curl failed with status exit status: 18: transfer closed with "
         "990 bytes remaining to read",
         "log:> Не удалось загрузить mods/last.jar: Size mismatch for " + peer.base() +
             "/files/six: expected 99 bytes, got 5",
         // Fetched in the staging folder; only the move into place finds the file where a folder should be.
         "log:> Не удалось загрузить config/x/y.toml: Failed to move the download to " +
             path_to_text(g / "config/x/y.toml") + ": " + os_error_text(ENOTDIR),
         "log:> Сборка загружена не полностью: не удалось загрузить 4 из 10 файлов. Игра запустится без них."});
    EXPECT_EQ(w.sink->trace(), want);
    EXPECT_EQ(read_file(g / "mods/a.jar"), "<a>");
    EXPECT_FALSE(fs::exists(g / "mods/missing.jar"));
    EXPECT_FALSE(fs::exists(g / "mods/cut.jar"));
    EXPECT_EQ(read_file(g / "mods/dup.jar"), "<one>");
    EXPECT_EQ(read_file(g / "mods/twice.jar"), "<four>");
    EXPECT_EQ(read_file(g / "mods/last.jar"), "<five>");
    EXPECT_EQ(read_file(g / "config/x"), "<seven>");
    EXPECT_FALSE(fs::exists(g / "config/x/y.toml"));
    EXPECT_EQ(read_file(g / "MODS/A.JAR"), "<six>");
    EXPECT_TRUE(leftover_parts(g).empty());
}

TEST_F(EdgeSync, ACurlThatCannotFetchLeavesEveryFileItsTurnAndNothingHalfMade) {
    // The manifest request works; the batch run dies at once, as a curl without --parallel would.
    const fs::path tools = w.root / "tools";
    write_file(
        tools / "curl",
        "#!/bin/sh\nfor a in \"$@\"; do [ \"$a\" = --parallel ] && { echo 'curl: option --parallel: is unknown' >&2; "
        "exit 2; }; done\nexec /usr/bin/curl \"$@\"\n",
        true);
    w.host.env.path = tools.string() + ":/usr/bin:/bin";
    for (int i = 0; i < 12; ++i) add("mods/m" + std::to_string(10 + i) + ".jar", "a");
    sync();
    auto want = expected_trace("apex", manifest["files"], [](size_t, const ojson&) { return true; });
    for (int i = 0; i < 12; ++i)
        want.push_back("log:> Не удалось загрузить mods/m" + std::to_string(10 + i) +
                       ".jar: curl failed with status exit status: 2: curl: option --parallel: is unknown");
    want.push_back(
        "log:> Сборка загружена не полностью: не удалось загрузить 12 из 12 файлов. Игра запустится без них.");
    EXPECT_EQ(w.sink->trace(), want);
    EXPECT_FALSE(fs::exists(g / "mods/m10.jar"));
    EXPECT_TRUE(leftover_parts(g).empty());
}

// Each file that still fails after its second try gets its own line, then one summary line; a file
// that fails once and then arrives is not mentioned. The launch's own events stay as they were.
TEST_F(EdgeSync, FailedFilesAreTriedAgainThenListedWithTheReason) {
    std::atomic<int> flaky_calls{0}, missing_calls{0};
    Peer bad;
    bad.server.Get("/404", [&](const httplib::Request&, httplib::Response& res) {
        ++missing_calls;
        res.status = 404;
    });
    bad.server.Get("/500", [](const httplib::Request&, httplib::Response& res) { res.status = 500; });
    bad.server.Get("/flaky", [&](const httplib::Request&, httplib::Response& res) {
        if (flaky_calls++ == 0) {
            res.status = 503;
            return;
        }
        res.set_content("<flaky>", "application/octet-stream");
    });
    // Sends a little, then nothing more until the test is over.
    std::mutex stall_m;
    std::condition_variable stall_cv;
    bool stall_over = false;
    bad.server.Get("/stall", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content_provider(1000, "application/octet-stream", [&](size_t offset, size_t, httplib::DataSink& sink) {
            if (offset == 0) sink.write("0123456789", 10);
            std::unique_lock lk(stall_m);
            stall_cv.wait(lk, [&] { return stall_over; });
            return false;
        });
    });
    struct EndStall {
        std::mutex& m;
        std::condition_variable& cv;
        bool& over;
        ~EndStall() {
            std::lock_guard lk(m);
            over = true;
            cv.notify_all();
        }
    } end_stall{stall_m, stall_cv, stall_over};
    bad.start();
    // The same curl, giving up on a stalled transfer after 2 s instead of a minute.
    write_file(w.root / "tools/curl",
               "#!/bin/sh\nfor a; do shift; [ \"$prev\" = --speed-time ] && a=2; set -- \"$@\" \"$a\"; prev=$a; done\n"
               "exec /usr/bin/curl \"$@\"\n",
               true);
    w.host.env.path = (w.root / "tools").string() + ":" + w.host.env.path;
    struct Case {
        std::string path, url, sha256, reason;  // reason: the start of the listed reason, empty when it lands
    };
    const std::vector<Case> cases = {
        {"mods/ok.jar", peer.base() + "/files/a", "", ""},
        {"mods/404.jar", bad.url("/404"), "", "curl failed with status exit status: 22: "},
        {"mods/500.jar", bad.url("/500"), "", "curl failed with status exit status: 22: "},
        {"mods/cut.jar", peer.base() + "/files/cut", "", "curl failed with status exit status: 18: "},
        {"mods/digest.jar", peer.base() + "/files/one", std::string(64, '0'), "SHA-256 digest mismatch for "},
        {"mods/flaky.jar", bad.url("/flaky"), "", ""},
        {"mods/stall.jar", bad.url("/stall"), "", "curl failed with status exit status: 28: "},
    };
    for (const auto& c : cases) {
        ojson e = {{"path", c.path}, {"url", c.url}};
        if (!c.sha256.empty()) e["sha256"] = c.sha256;
        manifest["files"].push_back(e);
    }
    sync();
    const auto trace = w.sink->trace();
    auto want = expected_trace("apex", manifest["files"], [](size_t, const ojson&) { return true; });
    ASSERT_GE(trace.size(), want.size());
    EXPECT_EQ(std::vector<std::string>(trace.begin(), trace.begin() + static_cast<long>(want.size())), want);
    std::vector<std::string> tail(trace.begin() + static_cast<long>(want.size()), trace.end());
    size_t listed = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        if (c.reason.empty()) {
            EXPECT_TRUE(fs::is_regular_file(g / c.path));
            continue;
        }
        EXPECT_FALSE(fs::exists(g / c.path));
        ASSERT_LT(listed, tail.size());
        const std::string line = "log:> Не удалось загрузить " + c.path + ": " + c.reason;
        EXPECT_TRUE(tail[listed].starts_with(line)) << tail[listed];
        ++listed;
    }
    ASSERT_EQ(tail.size(), listed + 1);
    EXPECT_EQ(tail.back(),
              "log:> Сборка загружена не полностью: не удалось загрузить 5 из 7 файлов. Игра запустится без них.");
    EXPECT_EQ(missing_calls.load(), 2);
    EXPECT_EQ(flaky_calls.load(), 2);
    EXPECT_EQ(read_file(g / "mods/flaky.jar"), "<flaky>");
    EXPECT_TRUE(leftover_parts(g).empty());
}

}  // namespace
}  // namespace tarnhold::test
