// The preparation before Play against the real dev backend (through a counting peer where files are
// counted, refused or held): it leaves the launch only the warm launch's work, gives way to a launch at
// a file boundary, keeps what it finished when the CDN fails, and asks nothing on a metered network.
#include <gtest/gtest.h>

#include <random>

#include "commands/commands.hpp"
#include "core/game_lock.hpp"
#include "launch/launch.hpp"
#include "launch/prepare.hpp"
#include "launch/verify.hpp"
#include "support/devserver.hpp"
#include "support/forwarding_peer.hpp"
#include "support/worlds.hpp"

namespace tarnhold::test {

using pjson = nlohmann::ordered_json;
namespace {

const char* const kPrepSteve = "5d2a9e47-8c31-4f0b-b6e2-71a4c9d03f12";  // an ACTIVE account of the dev seed
// Has to stay above kModSyncParallel, which a static_assert below checks, and within two digits
// for mod_name. The failure test writes out 14, 20 and 7 as literals, so they change with this
// number.
constexpr int kPrepFiles = 20;

class Prepare : public SharedDevBackend<Prepare> {
public:
    static constexpr const char* kKey = "prepare-signing-key-0123456789ab";

protected:
    // Shared ownership, because start_prepare_game returns while its work goes on; the launch and
    // the file check get a plain reference to the same gate. GoogleTest builds a new fixture
    // object for each test, so no stop request carries over.
    std::shared_ptr<PreparationGate> gate = std::make_shared<PreparationGate>();

    // A machine without Java, its backend `base`.
    static void javaless_machine(World& w, const std::string& base) {
        w.host.config = server->config(fixtures, kKey);
        w.host.config.backend_url = base;
        w.host.platform.java_paths_launch = {(w.root / "no-such-jdk/bin/java").string()};
        const fs::path tools = w.root / "tools";
        fs::create_directories(tools);
        // PATH becomes a folder with links to these two tools and no java, so a Java in /usr/bin
        // is not found through it. A test that needs another tool has to link it here.
        for (const char* t : {"curl", "tar"}) fs::create_symlink(fs::path("/usr/bin") / t, tools / t);
        w.host.env.path = tools.string();
    }
    static std::string system_java() { return fs::canonical("/usr/bin/java").string(); }

    // A profile of kPrepFiles mods of 64 KiB each, mods/mod-01.jar ... mods/mod-20.jar.
    static std::string mod_profile(const std::string& name) {
        // The files go into the fixtures that the tests share, so they must be written before the
        // preparation starts, and two tests with the same name would share a modpack.
        const fs::path dir = fixtures / "cdn/modpacks" / name / "mods";
        fs::create_directories(dir);
        std::mt19937 rng(static_cast<unsigned>(std::hash<std::string>()(name)));
        for (int i = 1; i <= kPrepFiles; ++i) {
            std::string bytes(64 * 1024, '\0');
            for (auto& b : bytes) b = static_cast<char>(rng());
            write_file(dir / mod_name(i), bytes);
        }
        return name;
    }
    // Two digits with a leading zero: order by name is order by number (mod-02 before mod-10), and
    // the failure test can cut the number out at a fixed place.
    static std::string mod_name(int i) {
        char name[32];
        std::snprintf(name, sizeof name, "mod-%02d.jar", i);
        return name;
    }
    // The form in which the peer keeps a request: method and path, no status. The dev server's own
    // log, read in the first test, has the status at the end, as in GET /yggdrasil 200.
    static std::string mod_get(const std::string& profile, int i) {
        return "GET /cdn/modpacks/" + profile + "/mods/" + mod_name(i);
    }

    static LaunchGameParams params(const std::string& base, const std::string& profile,
                                   std::optional<std::string> java = std::nullopt) {
        return {"Steve", kPrepSteve, "secret-access-token", 2048, std::move(java), base, profile};
    }

    // start_prepare_game answers before the work is done, so its end is seen through the sink. An
    // end of another kind does not match: a preparation that fails while Done is awaited gives
    // false after the 300 seconds.
    static bool ended_with(RecordingSink& sink, std::string_view name) {
        return sink.wait_for([&](const Event& e) { return e.name == name; }, std::chrono::seconds(300));
    }
};

// The events of a launch from its first up to "RUNNING".
std::vector<std::string> launch_trace(const std::vector<std::string>& trace) {
    std::vector<std::string> out;
    for (const auto& t : trace) {
        out.push_back(t);
        // RUNNING itself stays in the result. Without it the whole trace comes back, which is why
        // the caller checks the last entry before it compares two traces.
        if (t == "status:RUNNING") break;
    }
    return out;
}

// A missing folder sets ec and gives an empty list, the same as an empty folder, so a staging
// folder that was never made counts as nothing left.
std::vector<std::string> leftovers(const fs::path& staging) {
    std::vector<std::string> out;
    std::error_code ec;
    for (fs::directory_iterator it(staging, ec), end; !ec && it != end; it.increment(ec))
        out.push_back(it->path().filename().string());
    return out;
}

// One machine and one gate go through four runs in turn: a full preparation, the first launch, a
// warm launch and a preparation with nothing to fetch. Each has its own sink, and the server's log
// is sliced from where the run in question began.
TEST_F(Prepare, ThenPlayMakesOnlyTheWarmRequestsAndSendsTheWarmEvents) {
    World w;
    javaless_machine(w, server->base());
    const fs::path g = w.game_dir();

    // Java (downloaded and unpacked), the mods, the agent, Forge and JNA, with nothing on the console.
    ASSERT_EQ(start_prepare_game(w.host, w.app, {"apex", server->base(), std::nullopt}, gate), std::nullopt);
    ASSERT_TRUE(ended_with(*w.sink, kEventPrepareDone));
    const auto prepared = w.sink->events();
    // Counted from the fixture, not written as a number. The payload counts files of the modpack:
    // Java, the agent, Forge and JNA are prepared too but do not appear in it.
    size_t mod_files = 0;
    for (const auto& e : fs::recursive_directory_iterator(fixtures / "cdn/modpacks/apex"))
        mod_files += e.is_regular_file();
    EXPECT_EQ(prepared.back().payload, (pjson{{"fetched", mod_files}, {"checked", 0}}));
    std::vector<std::string> steps;
    for (const auto& e : prepared) {
        EXPECT_TRUE(e.name.starts_with("prepare:")) << e.name;
        // Neighbouring events of one step fold into one entry: Java, Java, Моды gives Java, Моды.
        // A step that came back later would be listed a second time and fail the comparison.
        if (e.name == kEventPrepareProgress && (steps.empty() || steps.back() != e.payload["step"]))
            steps.push_back(e.payload["step"]);
    }
    EXPECT_EQ(steps, (std::vector<std::string>{"Java", "Моды", "Агент скинов", "Forge", "Ресурсы игры", "JNA"}));
    EXPECT_TRUE(fs::exists(g / "runtime/jre-17/jdk-17.0.12+7-jre/bin/java"));
    // The acquired lock is a temporary and is released with this statement, so the launch below
    // can take the folder.
    EXPECT_TRUE(GameDirLock::acquire(g)) << "the preparation kept the folder's lock";

    const size_t from = server->settled_requests().size();
    auto first = std::make_shared<RecordingSink>();
    AppHandle first_app(first);
    ASSERT_TRUE(launch_minecraft(w.host, first_app, params(server->base(), "apex"), *gate));
    first_app.wait_background_idle();
    const auto all = server->settled_requests();
    // The list is complete: a single request for a mod, the runtime or the agent would fail it.
    // What is left is the ticket, the manifest and /yggdrasil.
    EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<long>(from), all.end()),
              (std::vector<std::string>{"POST /api/launcher/verify-launch 200",
                                        "GET /api/modpack/manifest?profile=apex 200", "GET /yggdrasil 200"}));

    // A warm launch for comparison: the same events, in the same order.
    auto warm = std::make_shared<RecordingSink>();
    AppHandle warm_app(warm);
    ASSERT_TRUE(launch_minecraft(w.host, warm_app, params(server->base(), "apex"), *gate));
    warm_app.wait_background_idle();
    const auto after_prepare = launch_trace(first->trace());
    ASSERT_EQ(after_prepare.back(), "status:RUNNING");
    EXPECT_EQ(after_prepare, launch_trace(warm->trace()));
    EXPECT_NE(std::find(first->trace().begin(), first->trace().end(), "status:IDLE"), first->trace().end());

    // With nothing to do a preparation asks for the manifest only.
    const size_t idle_from = server->settled_requests().size();
    auto again = std::make_shared<RecordingSink>();
    ASSERT_EQ(start_prepare_game(w.host, AppHandle(again), {"apex", server->base(), std::nullopt}, gate), std::nullopt);
    ASSERT_TRUE(ended_with(*again, kEventPrepareDone));
    EXPECT_EQ(again->events().back().payload, (pjson{{"fetched", 0}, {"checked", mod_files}}));
    const auto idle = server->settled_requests();
    EXPECT_EQ(std::vector<std::string>(idle.begin() + static_cast<long>(idle_from), idle.end()),
              (std::vector<std::string>{"GET /api/modpack/manifest?profile=apex 200"}));
}

// The peer holds the reply for the last file of the first run, the launch arrives meanwhile, and
// the reply is let go once the stop request is seen. This order makes the split exact: files up to
// kRun belong to the preparation, the rest to the launch.
TEST_F(Prepare, PlayDuringAPreparationStopsItAtAFileBoundaryAndFetchesNothingTwice) {
    ForwardingPeer cdn(server->base());
    World w;
    javaless_machine(w, cdn.base());
    const std::string profile = mod_profile("prep-stop");
    const fs::path g = w.game_dir();
    // Files go kModSyncParallel at a time; the last of the first run waits until the launch has arrived.
    constexpr int kRun = static_cast<int>(kModSyncParallel);
    // With no file beyond the first run the launch would have nothing left to fetch, and the
    // boundary could not be seen.
    static_assert(kRun < kPrepFiles);
    cdn.hold("/cdn/modpacks/prep-stop/mods/" + mod_name(kRun));
    ASSERT_EQ(start_prepare_game(w.host, w.app, {profile, cdn.base(), system_java()}, gate), std::nullopt);
    ASSERT_TRUE(cdn.wait_held());

    auto play = std::make_shared<RecordingSink>();
    AppHandle play_app(play);
    std::expected<void, std::string> launched = std::unexpected(std::string("not run"));
    // Lets the waiting loop end if the launch returns without asking for a stop; otherwise the
    // test would spin forever.
    std::atomic<bool> launch_returned{false};
    std::thread launch([&] {
        launched = launch_minecraft(w.host, play_app, params(cdn.base(), profile, system_java()), *gate);
        launch_returned = true;
    });
    // The launch asks the preparation to stop and waits for the gate; it is never turned away.
    while (!gate->stop_flag().load() && !launch_returned) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Read before the release, so it tells what the launch did while the file was still held. It
    // is asserted after the join, because leaving the test with a thread not yet joined would end
    // the whole program.
    const bool asked_to_stop = gate->stop_flag().load();
    EXPECT_TRUE(play->events().empty());
    cdn.release();
    launch.join();
    ASSERT_TRUE(asked_to_stop) << (launched ? "" : launched.error());
    ASSERT_TRUE(launched) << launched.error();
    play_app.wait_background_idle();
    ASSERT_TRUE(ended_with(*w.sink, kEventPrepareStopped));

    // The files begun were finished by the preparation; the launch began right after them, with the
    // ticket, and fetched only the rest. No file twice, nothing half-written.
    const auto seen = cdn.requests();
    const auto ticket = std::find(seen.begin(), seen.end(), "POST /api/launcher/verify-launch");
    ASSERT_NE(ticket, seen.end());
    for (int i = 1; i <= kPrepFiles; ++i) {
        EXPECT_EQ(cdn.count(mod_get(profile, i)), 1u) << mod_name(i);
        const auto at = std::find(seen.begin(), seen.end(), mod_get(profile, i));
        // Checks both directions: file kRun must lie before the ticket and file kRun + 1 after it.
        EXPECT_EQ(at < ticket, i <= kRun) << mod_name(i);
        EXPECT_EQ(fs::file_size(g / "mods" / mod_name(i)), 64u * 1024) << mod_name(i);
    }
    std::vector<std::string> fetched_by_launch;
    for (const auto& l : play->logs())
        if (l.starts_with("> Загрузка с CDN: "))
            fetched_by_launch.push_back(l.substr(std::string("> Загрузка с CDN: ").size()));
    std::vector<std::string> rest;
    for (int i = kRun + 1; i <= kPrepFiles; ++i) rest.push_back("mods/" + mod_name(i));
    EXPECT_EQ(fetched_by_launch, rest);
    EXPECT_EQ(leftovers(g / ".downloads"), std::vector<std::string>{});
    EXPECT_NE(std::find(play->trace().begin(), play->trace().end(), "status:RUNNING"), play->trace().end());
}

TEST_F(Prepare, PlayDuringTheJavaDownloadCutsItShortAndGoesOnAtOnce) {
    ForwardingPeer cdn(server->base());
    World w;
    javaless_machine(w, cdn.base());
    const std::string archive = "/cdn/runtime/" + w.host.platform.runtime_archive_name;
    // One request is held, not the path: the launch's own request for the same archive has to get
    // its reply, or the wait below would run out.
    cdn.hold(archive);  // the preparation's request for the runtime gets no reply
    ASSERT_EQ(start_prepare_game(w.host, w.app, {"scout", cdn.base(), std::nullopt}, gate), std::nullopt);
    ASSERT_TRUE(cdn.wait_held());

    auto play = std::make_shared<RecordingSink>();
    AppHandle play_app(play);
    std::expected<void, std::string> launched = std::unexpected(std::string("not run"));
    std::mutex m;
    std::condition_variable cv;
    bool returned = false;
    std::thread launch([&] {
        auto r = launch_minecraft(w.host, play_app, params(cdn.base(), "scout"), *gate);
        std::lock_guard lk(m);
        launched = std::move(r);
        returned = true;
        cv.notify_all();
    });
    bool in_time;
    {
        // The launch fetches the runtime itself while the preparation's request still hangs.
        std::unique_lock lk(m);
        // The held reply is released after this wait, whatever its result. A launch that hung on
        // the preparation's download would fail here after 240 seconds, and the release then lets
        // the join end.
        in_time = cv.wait_for(lk, std::chrono::seconds(240), [&] { return returned; });
    }
    cdn.release();
    launch.join();
    ASSERT_TRUE(in_time) << "the launch waited for the preparation's download";
    ASSERT_TRUE(launched) << launched.error();
    play_app.wait_background_idle();
    ASSERT_TRUE(ended_with(*w.sink, kEventPrepareStopped));
    EXPECT_EQ(cdn.count("GET " + archive), 2u);
    EXPECT_NE(std::find(play->trace().begin(), play->trace().end(), "status:RUNNING"), play->trace().end());
}

// verify_game_files stands where the launch stood: it gets the same gate, asks for the stop and
// waits. Over both runs each mod is requested once, so the check fetches what the preparation had
// not begun.
TEST_F(Prepare, AFileCheckDuringAPreparationTakesOverLikeALaunch) {
    ForwardingPeer cdn(server->base());
    World w;
    javaless_machine(w, cdn.base());
    const std::string profile = mod_profile("prep-check");
    cdn.hold("/cdn/modpacks/prep-check/mods/mod-02.jar");
    ASSERT_EQ(start_prepare_game(w.host, w.app, {profile, cdn.base(), system_java()}, gate), std::nullopt);
    ASSERT_TRUE(cdn.wait_held());
    std::expected<VerifyReport, std::string> report = std::unexpected(std::string("not run"));
    std::atomic<bool> returned{false};
    std::thread check([&] {
        report = verify_game_files(w.host, AppHandle(), profile, cdn.base(), *gate);
        returned = true;
    });
    while (!gate->stop_flag().load() && !returned) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    cdn.release();
    check.join();
    ASSERT_TRUE(report) << report.error();
    EXPECT_EQ(report->failed.size(), 0u);
    ASSERT_TRUE(ended_with(*w.sink, kEventPrepareStopped));
    for (int i = 1; i <= kPrepFiles; ++i) EXPECT_EQ(cdn.count(mod_get(profile, i)), 1u) << mod_name(i);
}

TEST_F(Prepare, FailedHalfwayKeepsTheFirstFilesAndTheLaunchFetchesOnlyTheRest) {
    ForwardingPeer cdn(server->base());
    World w;
    javaless_machine(w, cdn.base());
    const std::string profile = mod_profile("prep-fail");
    const fs::path g = w.game_dir();
    std::atomic<bool> refusing{true};
    // The answer is a status, with 0 to let the request through. "/mods/mod-" is 10 characters
    // long, so the two digits begin at at + 10: mod-07.jar gives 7 and a 503, mod-06.jar gives 6
    // and passes. Paths without that part, such as the manifest's, pass too.
    cdn.refuse([&](const std::string& path) {
        const auto at = path.find("/mods/mod-");
        return refusing && at != std::string::npos && std::stoi(path.substr(at + 10, 2)) >= 7 ? 503 : 0;
    });
    ASSERT_EQ(start_prepare_game(w.host, w.app, {profile, cdn.base(), system_java()}, gate), std::nullopt);
    ASSERT_TRUE(ended_with(*w.sink, kEventPrepareFailed));
    // 20 - 6 = 14, the mods 07 to 20. The failures are counted together in one reason.
    EXPECT_EQ(w.sink->events().back().payload, (pjson{{"reason", "Не удалось загрузить 14 из 20 файлов сборки"}}));
    for (int i = 1; i <= kPrepFiles; ++i) EXPECT_EQ(fs::exists(g / "mods" / mod_name(i)), i < 7) << mod_name(i);
    EXPECT_EQ(leftovers(g / ".downloads"), std::vector<std::string>{});

    refusing = false;
    cdn.peer.clear_requests();
    ASSERT_TRUE(launch_minecraft(w.host, w.app, params(cdn.base(), profile, system_java()), *gate));
    w.app.wait_background_idle();
    for (int i = 1; i <= kPrepFiles; ++i) {
        EXPECT_EQ(cdn.count(mod_get(profile, i)), i < 7 ? 0u : 1u) << mod_name(i);
        EXPECT_EQ(fs::file_size(g / "mods" / mod_name(i)), 64u * 1024) << mod_name(i);
    }
}

// The command is refused in turn for a metered network, bad arguments, a held folder and a running
// preparation. The first three leave the request log empty, so those checks come before any
// traffic.
TEST_F(Prepare, CommandAnswersAtOnceAndAsksNothingOnAMeteredNetwork) {
    ForwardingPeer cdn(server->base());
    World w;
    javaless_machine(w, cdn.base());
    const std::string profile = mod_profile("prep-command");
    const auto table = make_command_table();
    bool metered = true;
    w.host.network_metered = [&] { return metered; };
    CallContext call{w.host, w.app};
    const pjson args = {{"profile", profile}, {"backendUrl", cdn.base()}, {"javaPath", system_java()}};
    auto run = [&](const pjson& a) { return *table.dispatch("prepare_game", a, call); };

    // A refusal is a normal answer with started false and a reason; errors are kept for bad
    // arguments.
    EXPECT_EQ(*run(args), (pjson{{"started", false}, {"reason", "metered"}}));
    EXPECT_EQ(cdn.requests(), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(w.game_dir()));

    metered = false;
    const struct {
        pjson args;
        std::string error;
    } bad[] = {
        {{{"profile", profile}},
         "invalid args `backendUrl` for command `prepare_game`: missing required key backendUrl"},
        {{{"profile", 7}, {"backendUrl", cdn.base()}},
         "invalid args `profile` for command `prepare_game`: expected a string"},
        {{{"profile", profile}, {"backendUrl", cdn.base()}, {"javaPath", 1}},
         "invalid args `javaPath` for command `prepare_game`: expected a string"},
    };
    for (const auto& c : bad) EXPECT_EQ(run(c.args).error(), c.error) << c.args.dump();

    // Another launcher's game holds the folder.
    fs::create_directories(w.game_dir());
    {
        auto held = GameDirLock::acquire(w.game_dir());
        ASSERT_TRUE(held) << held.error();
        EXPECT_EQ(*run(args), (pjson{{"started", false}, {"reason", "game_running"}}));
    }
    EXPECT_EQ(cdn.requests(), std::vector<std::string>{});

    // Keeps the first preparation under way, so that the second call surely meets it; without the
    // hold it could have ended already.
    cdn.hold("/cdn/modpacks/prep-command/mods/mod-01.jar");
    EXPECT_EQ(*run(args), (pjson{{"started", true}}));
    ASSERT_TRUE(cdn.wait_held());
    EXPECT_EQ(*run(args), (pjson{{"started", false}, {"reason", "busy"}}));
    cdn.release();
    ASSERT_TRUE(ended_with(*w.sink, kEventPrepareDone));
    EXPECT_EQ(w.sink->events().back().payload, (pjson{{"fetched", kPrepFiles}, {"checked", 0}}));
    for (const auto& e : w.sink->events()) EXPECT_TRUE(e.name.starts_with("prepare:")) << e.name;
}

}  // namespace
}  // namespace tarnhold::test
