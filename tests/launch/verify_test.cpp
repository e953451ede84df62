// The check-and-repair of an installed game directory, against the real dev backend and its offline
// fixtures, with the real curl, tar and java: a launch installs everything, then each kind of damage
// is made, found and put right, and the game still starts afterwards.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "commands/commands.hpp"
#include "launch/java.hpp"
#include "launch/launch.hpp"
#include "launch/modpack.hpp"
#include "core/game_lock.hpp"
#include "launch/verify.hpp"
#include "core/running_games.hpp"
#include "platform/crypto.hpp"
#include "support/devserver.hpp"
#include "support/http_peer.hpp"
#include "support/worlds.hpp"

#include <unistd.h>

namespace tarnhold::test {

namespace {

using ojson = nlohmann::ordered_json;

// Drives verify_game_files through deliberately damaged game directories and compares its report,
// its events and the files on disk with what was there before the damage. The fixture tests first
// launch into a fresh World, or hold one of the things that must block a check; run_verify then
// does the check with a sink of its own, so events of different runs never mix. Preparation gate,
// World and game directory are shared by the steps of one test, so each step starts from what the
// previous one left. The last two tests need no shared backend: one goes through the command table
// against a stubbed peer, the other builds its own runtime archive.
const char* const kVerifySteve = "5d2a9e47-8c31-4f0b-b6e2-71a4c9d03f12";
constexpr const char* kVerifyKey = "verify-signing-key-0123456789abc";

// Both helpers read the static `server` and `fixtures`, so they are usable only while the shared
// backend is up. The key the class publishes as kKey is the same one machine_without_java puts in
// the host's configuration.
class VerifyGameFilesTest : public SharedDevBackend<VerifyGameFilesTest> {
public:
    static constexpr const char* kKey = kVerifyKey;

protected:
    // No Java on the machine, so the launch unpacks its own runtime; only curl and tar on the path.
    static void machine_without_java(World& w) {
        w.host.config = server->config(fixtures, kVerifyKey);
        // The only launch candidate is a path that does not exist, so the search cannot end at a
        // Java installed on the test machine.
        w.host.platform.java_paths_launch = {(w.root / "no-such-jdk/bin/java").string()};
        const fs::path tools = w.root / "tools";
        fs::create_directories(tools);
        // Links to the two tools instead of /usr/bin itself: a java lying in that folder would
        // otherwise be reachable through the path.
        for (const char* t : {"curl", "tar"}) fs::create_symlink(fs::path("/usr/bin") / t, tools / t);
        w.host.env.path = tools.string();
    }
    // The profile here must stay the one run_verify passes, or the check would look at a different
    // mod set than the launch installed.
    static LaunchGameParams verify_launch_params() {
        return {"Steve", kVerifySteve, "secret-access-token", 2048, std::nullopt, server->base(), "apex"};
    }
};

std::string sha1_of(const fs::path& p) { return sha1_file_hex(p).value(); }

// XOR with a nonzero value always changes the byte and keeps the file's length, so only a digest
// can notice it: in a 5-byte file byte 2 changes, 0x00 becoming 0x5a. A second flip of the same
// file undoes the first, so a file must be repaired before it is flipped again.
void flip_byte(const fs::path& p) {
    std::string bytes = read_file(p);
    ASSERT_FALSE(bytes.empty()) << p;
    bytes[bytes.size() / 2] ^= 0x5a;
    write_file(p, bytes);
}

// The ordered JSON type keeps keys in file order, so rewriting a version file does not reshuffle
// it.
ojson read_json_file(const fs::path& p) { return ojson::parse(read_file(p)); }
void write_json_file(const fs::path& p, const ojson& j) { write_file(p, j.dump(2)); }

// The fixtures' version files name no digests; Mojang's and Forge's carry a sha1 and a size for each
// library (and Mojang's a URL). Added here from the installed files, as the real files would have them.
void add_library_digests(const fs::path& g, const fs::path& version_file, const std::string& url_base) {
    ojson doc = read_json_file(version_file);
    for (auto& lib : doc["libraries"]) {
        std::string path;
        // The contains() tests come first because operator[] on a mutable document would insert
        // the missing keys and change entries that have no artifact.
        if (lib.contains("downloads") && lib["downloads"].contains("artifact"))
            path = lib["downloads"]["artifact"].value("path", "");
        if (path.empty()) continue;
        const fs::path file = g / "libraries" / path;
        // A listed library that was not installed stays without a digest, as there are no bytes to
        // take one from.
        if (!fs::exists(file)) continue;
        auto& artifact = lib["downloads"]["artifact"];
        artifact["sha1"] = sha1_of(file);
        artifact["size"] = fs::file_size(file);
        // With a base ending in /lib, the path a/b.jar gives /lib/a/b.jar; an empty base leaves
        // the URL empty, which marks a library that has no download of its own.
        artifact["url"] = url_base.empty() ? std::string() : url_base + "/" + path;
    }
    write_json_file(version_file, doc);
}

std::vector<Event> events_named(const RecordingSink& sink, std::string_view name) {
    std::vector<Event> out;
    for (const auto& e : sink.events())
        if (e.name == name) out.push_back(e);
    return out;
}

// The report is paired with the sink because the tests compare the two: progress events against
// the checked count, the final event against the report's JSON.
struct VerifyRun {
    std::expected<VerifyReport, std::string> report;
    std::shared_ptr<RecordingSink> sink;
};

// The AppHandle ends with this function, while the shared pointer keeps the recorded events alive
// for the caller. The gate comes from outside so that a test can hold it beforehand.
VerifyRun run_verify(World& w, PreparationGate& gate, const std::string& base) {
    auto sink = std::make_shared<RecordingSink>();
    AppHandle app(sink);
    auto r = verify_game_files(w.host, app, "apex", base, gate);
    return {std::move(r), sink};
}

// Gives one line per failure and an empty string when there are none; it is streamed into
// assertions so that a wrong count shows which files caused it.
std::string failures_text(const VerifyReport& r) {
    std::string out;
    for (const auto& f : r.failed) out += f.path + ": " + f.reason + "\n";
    return out;
}

}  // namespace

TEST_F(VerifyGameFilesTest, EachDamageIsFoundAndRepairedAndTheGameStillStarts) {
    World w;
    machine_without_java(w);
    PreparationGate gate;
    const fs::path g = w.game_dir();
    ASSERT_TRUE(launch_minecraft(w.host, w.app, verify_launch_params(), gate));
    // The launch's background work has to finish before files are read, copied and damaged, or the
    // snapshot could catch a directory that is still changing.
    w.app.wait_background_idle();
    ASSERT_TRUE(fs::exists(runtime_file_list_path(g))) << "the unpack writes the runtime's file list";

    const fs::path vanilla = g / "versions/1.20.1/1.20.1.json";
    const fs::path forge = g / "versions/1.20.1-forge-47.3.0/1.20.1-forge-47.3.0.json";
    // Read before the digests are added below. The later reinstall produces the installer's own
    // text, so this copy, not the snapshot, is what it is compared with.
    const std::string forge_as_installed = read_file(forge);
    // Vanilla libraries come from their URL (a peer serving the installed bytes); Forge's own have none
    // and come back through the installer.
    const fs::path served = make_temp_dir("verify-libs");
    // Copied while the libraries are still intact, so the peer keeps serving good bytes after the
    // installed files are damaged.
    fs::copy(g / "libraries", served, fs::copy_options::recursive);
    Peer libraries([&](httplib::Server& s) { s.set_mount_point("/lib", served.string()); });
    add_library_digests(g, vanilla, libraries.url("/lib"));
    add_library_digests(g, forge, "");
    const fs::path snapshot = make_temp_dir("verify-snapshot");
    // Taken after both version files got their digests, so it describes the state the repairs must
    // return to. copy_symlinks keeps links as links instead of copying what they point at.
    fs::copy(g, snapshot / "g", fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    auto same_as_installed = [&](const std::string& rel) {
        // The existence test makes a file that was not restored a plain false instead of an
        // attempt to read it.
        return fs::exists(g / rel) && read_file(g / rel) == read_file(snapshot / "g" / rel);
    };

    // An intact installation: everything is looked at, nothing is changed.
    auto clean = run_verify(w, gate, server->base());
    ASSERT_TRUE(clean.report) << clean.report.error();
    EXPECT_EQ(clean.report->repaired, 0u) << failures_text(*clean.report);
    EXPECT_TRUE(clean.report->failed.empty()) << failures_text(*clean.report);
    const std::size_t checked = clean.report->checked;
    EXPECT_GT(checked, 10u);
    // Only the check's own events: the console and the Play button's line stay the launch's.
    const auto all = clean.sink->events();
    const auto progress = events_named(*clean.sink, kEventVerifyProgress);
    const auto done = events_named(*clean.sink, kEventVerifyDone);
    // The two kinds together must account for the whole recording; one console line or status
    // event from the check would make the totals differ.
    EXPECT_EQ(all.size(), progress.size() + done.size());
    ASSERT_EQ(progress.size(), checked);
    for (std::size_t i = 0; i < progress.size(); ++i) {
        const ojson& p = progress[i].payload;
        // The count is asserted before the lookups because operator[] on a const JSON object
        // requires the key to exist.
        ASSERT_EQ(p.size(), 4u) << p.dump();
        // Key order is part of what is tested, and it is visible only because the payload is
        // ordered JSON; with sorted keys currentFile would come first.
        EXPECT_EQ(p.begin().key(), "step");
        // `done` counts the files finished before the current one: with 12 files the events carry
        // 0 to 11, so it stays below the total even on the last.
        EXPECT_EQ(p["done"].get<std::size_t>(), i);
        EXPECT_LT(p["done"].get<std::size_t>(), p["total"].get<std::size_t>()) << p.dump();
        EXPECT_FALSE(p["currentFile"].get<std::string>().empty());
    }
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].payload, clean.report->to_json());

    // `repaired` is an exact count, so a repair that also rewrites undamaged files fails the row.
    // An empty `restored` means there is nothing to compare with the snapshot.
    struct Damage {
        const char* what;
        std::function<void()> make;
        std::vector<std::string> restored;  // byte for byte as installed afterwards
        std::size_t repaired;
    };
    const std::string jre = "runtime/jre-17/jdk-17.0.12+7-jre";
    // The rows run in order on one directory, and each expects its own damage alone, so it relies
    // on the row before having been fully repaired. The player's mod is the exception: it stays in
    // place and must not disturb the last row's count of 3.
    const std::vector<Damage> table = {
        {"one byte of a mod with a digest",
         [&] { flip_byte(g / "mods/apex-shaders-3.0.0.jar"); },
         {"mods/apex-shaders-3.0.0.jar"},
         1},
        {"a mod of the wrong size",
         [&] { write_file(g / "mods/cinematic-sky-1.1.0.jar", "short"); },
         {"mods/cinematic-sky-1.1.0.jar"},
         1},
        {"the runtime's java deleted", [&] { fs::remove(g / jre / "bin/java"); }, {jre + "/bin/java"}, 1},
        {"one byte of the runtime's lib/modules",
         [&] { flip_byte(g / jre / "lib/modules"); },
         {jre + "/lib/modules"},
         1},
        {"a truncated vanilla library",
         [&] { fs::resize_file(g / "libraries/com/mojang/logging/1.1.1/logging-1.1.1.jar", 10); },
         {"libraries/com/mojang/logging/1.1.1/logging-1.1.1.jar"},
         1},
        {"a truncated Forge library",
         [&] { fs::resize_file(g / "libraries/cpw/mods/bootstraplauncher/1.1.2/bootstraplauncher-1.1.2.jar", 7); },
         {"libraries/cpw/mods/bootstraplauncher/1.1.2/bootstraplauncher-1.1.2.jar"},
         1},
        {"the agent changed", [&] { flip_byte(g / "bin/authlib-injector.jar"); }, {"bin/authlib-injector.jar"}, 1},
        {"the JNA copy under the 5.12.1 name replaced",
         [&] { write_file(g / "libraries/net/java/dev/jna/jna/5.12.1/jna-5.12.1.jar", "old jna"); },
         {"libraries/net/java/dev/jna/jna/5.12.1/jna-5.12.1.jar"},
         1},
        {"a player's own mod", [&] { write_file(g / "mods/my-own-mod.jar", "mine"); }, {}, 0},
        {"everything at once",
         [&] {
             flip_byte(g / "mods/tarnhold-core-4.0.0.jar");
             flip_byte(g / jre / "release");
             fs::resize_file(g / "libraries/org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1.jar", 1);
         },
         {"mods/tarnhold-core-4.0.0.jar", jre + "/release", "libraries/org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1.jar"},
         3},
    };
    // The damage is made inside the loop, not while the table is built: the lambdas only hold
    // references to `g` and `jre` until they are called.
    for (const Damage& d : table) {
        SCOPED_TRACE(d.what);
        d.make();
        auto r = run_verify(w, gate, server->base());
        ASSERT_TRUE(r.report) << r.report.error();
        EXPECT_EQ(r.report->repaired, d.repaired) << failures_text(*r.report);
        EXPECT_TRUE(r.report->failed.empty()) << failures_text(*r.report);
        for (const auto& rel : d.restored) EXPECT_TRUE(same_as_installed(rel)) << rel;
    }
    EXPECT_EQ(read_file(g / "mods/my-own-mod.jar"), "mine");

    // The backend answers for the manifest once and then fails: the repair puts right what the check found,
    // by the list it was checked against.
    {
        // Atomic because the peer's handler may run on several server threads.
        std::atomic<int> manifests{0};
        Peer once([&](httplib::Server& s) {
            s.Get(".*", [&](const httplib::Request& req, httplib::Response& res) {
                // The path is tested first, so only manifest requests are counted. The first sees
                // 0 and is passed on; the second sees 1 and gets 503, as does every later one.
                if (req.path == "/api/modpack/manifest" && manifests++ > 0) {
                    res.status = 503;
                    return;
                }
                // Other requests go to the real backend with their query, and the reply returns
                // with its status, body and content type, so the mod download itself still works.
                httplib::Client backend(server->base());
                auto got = backend.Get(req.path, req.params, httplib::Headers{});
                if (!got) {
                    res.status = 502;
                    return;
                }
                res.status = got->status;
                res.set_content(got->body, got->get_header_value("Content-Type"));
            });
        });
        // The first table row already repaired this mod, so the flip damages it anew; on an
        // unrepaired file it would have put the right byte back.
        flip_byte(g / "mods/apex-shaders-3.0.0.jar");
        const std::string usual = w.host.config.backend_url;
        // The configuration and the argument both have to name the peer, or some requests could
        // bypass the counter. The usual address returns right after the run, as the later steps
        // need a working manifest.
        w.host.config.backend_url = once.url();
        auto r = run_verify(w, gate, once.url());
        w.host.config.backend_url = usual;
        ASSERT_TRUE(r.report) << r.report.error();
        EXPECT_EQ(r.report->repaired, 1u) << failures_text(*r.report);
        EXPECT_TRUE(r.report->failed.empty()) << failures_text(*r.report);
        EXPECT_TRUE(same_as_installed("mods/apex-shaders-3.0.0.jar"));
    }

    // A damaged Forge version file: Forge is installed again, as a launch would install it.
    write_file(forge, forge_as_installed.substr(0, forge_as_installed.size() / 2));
    // The forge file now holds only the first half of its text, so it no longer parses as JSON and
    // there is no library list to check from. The reinstall counts as one repair, however many
    // files the installer writes.
    auto reinstalled = run_verify(w, gate, server->base());
    ASSERT_TRUE(reinstalled.report) << reinstalled.report.error();
    EXPECT_EQ(reinstalled.report->repaired, 1u) << failures_text(*reinstalled.report);
    EXPECT_TRUE(reinstalled.report->failed.empty()) << failures_text(*reinstalled.report);
    EXPECT_EQ(read_file(forge), forge_as_installed);

    // Nothing is left to repair, and the repaired installation starts the game.
    auto after = run_verify(w, gate, server->base());
    ASSERT_TRUE(after.report) << after.report.error();
    EXPECT_EQ(after.report->repaired, 0u) << failures_text(*after.report);
    // A repaired mod is the launcher's like any it installed: another profile's launch puts it away.
    sync_modpack(w.host, w.app, g, server->base(), "scout");
    EXPECT_FALSE(fs::exists(g / "mods/apex-shaders-3.0.0.jar"));
    EXPECT_TRUE(fs::exists(g / "profiles/apex/mods/apex-shaders-3.0.0.jar"));
    auto game = std::make_shared<RecordingSink>();
    AppHandle game_app(game);
    auto launched = launch_minecraft(w.host, game_app, verify_launch_params(), gate);
    ASSERT_TRUE(launched) << launched.error();
    game_app.wait_background_idle();
    const auto lines = game->logs();
    // The path in the log line shows that the game ran on the very runtime whose java and modules
    // were damaged and restored above.
    EXPECT_NE(
        std::find(lines.begin(), lines.end(), "> Найдена портативная Java 17: " + (g / jre / "bin/java").string()),
        lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "> Процесс игры завершился: exit status: 0 (wait status 0)"),
              lines.end());
    EXPECT_TRUE(same_as_installed("mods/apex-shaders-3.0.0.jar"));

    // The backend unreachable: what needs no network is still checked, the mods are reported unchecked.
    w.host.config.backend_url = refused_url();
    auto offline = run_verify(w, gate, w.host.config.backend_url);
    ASSERT_TRUE(offline.report) << offline.report.error();
    EXPECT_EQ(offline.report->repaired, 0u);
    // The whole mod set is reported as a single entry named "mods", not one per file; the size is
    // asserted first because the next lines index entry 0.
    ASSERT_EQ(offline.report->failed.size(), 1u) << failures_text(*offline.report);
    EXPECT_EQ(offline.report->failed[0].path, "mods");
    EXPECT_TRUE(offline.report->failed[0].reason.starts_with("Набор модов не проверен: "))
        << failures_text(*offline.report);
    EXPECT_GT(offline.report->checked, 10u);
}

// A game directory an earlier launcher filled: a runtime without a file list. Nothing is lost, the
// runtime is vouched for by its digest-checked archive, not by itself, and the list is written.
TEST_F(VerifyGameFilesTest, RuntimeWithoutFileListIsCheckedAgainstItsArchive) {
    World w;
    machine_without_java(w);
    PreparationGate gate;
    const fs::path g = w.game_dir();
    ASSERT_TRUE(launch_minecraft(w.host, w.app, verify_launch_params(), gate));
    w.app.wait_background_idle();
    const std::string jre = "runtime/jre-17/jdk-17.0.12+7-jre";
    // Kept as text, so the rebuilt list must match it exactly, including entry order and
    // formatting.
    const std::string list = read_file(runtime_file_list_path(g));

    struct Case {
        const char* what;
        bool damage;
        std::size_t repaired;
    };
    for (const Case& c : {Case{"an intact runtime", false, 0}, Case{"a runtime with a changed file", true, 1}}) {
        SCOPED_TRACE(c.what);
        // Removed for each case, since the previous run wrote it again.
        fs::remove(runtime_file_list_path(g));
        if (c.damage) flip_byte(g / jre / "lib/modules");
        auto r = run_verify(w, gate, server->base());
        ASSERT_TRUE(r.report) << r.report.error();
        // Writing the missing list is not a repair: the intact case expects 0 although the file
        // has to reappear.
        EXPECT_EQ(r.report->repaired, c.repaired) << failures_text(*r.report);
        EXPECT_TRUE(r.report->failed.empty()) << failures_text(*r.report);
        EXPECT_EQ(read_file(runtime_file_list_path(g)), list);
        // Entry 0 of the list is bin/java; its recorded digest must match the file on disk, so the
        // list describes the runtime that is really there.
        EXPECT_EQ(sha256_file_hex(g / jre / "bin/java").value(),
                  ojson::parse(list)["files"][0]["sha256"].get<std::string>());
    }
    EXPECT_TRUE(fs::exists(g / "mods/apex-shaders-3.0.0.jar"));
}

TEST_F(VerifyGameFilesTest, RefusedWhileALaunchPreparesOrAGameRuns) {
    World w;
    machine_without_java(w);
    PreparationGate gate;
    const fs::path g = w.game_dir();

    // The test enters the gate itself and so plays the part of a launch that is still preparing.
    ASSERT_TRUE(gate.try_enter());
    auto busy = run_verify(w, gate, server->base());
    gate.leave();
    ASSERT_FALSE(busy.report);
    EXPECT_EQ(busy.report.error(), kVerifyWhileBusy);
    // A refusal comes before the first progress event, so the window has no started check to clear
    // away.
    EXPECT_TRUE(busy.sink->events().empty());

    auto sink = std::make_shared<RecordingSink>();
    AppHandle app(sink);
    // The test's own process id stands for the game, as it is certain to belong to a live process.
    const auto id = app.games().add(::getpid());
    auto running = verify_game_files(w.host, app, "apex", server->base(), gate);
    app.games().ended(id);
    ASSERT_FALSE(running);
    EXPECT_EQ(running.error(), kVerifyWhileGameRuns);
    EXPECT_TRUE(sink->events().empty());
    // Nothing was launched in this World, so a mods folder could only have come from the refused
    // check.
    EXPECT_FALSE(fs::exists(g / "mods")) << "nothing was touched";

    // Another launcher process's launch or game holds the folder.
    fs::create_directories(g);
    // Taken in this same process, so the refusal depends on two acquisitions conflicting even when
    // a single process makes both.
    auto other = GameDirLock::acquire(g);
    ASSERT_TRUE(other) << other.error();
    auto held = run_verify(w, gate, server->base());
    ASSERT_FALSE(held.report);
    EXPECT_EQ(held.report.error(), kGameBusyText);
    EXPECT_FALSE(fs::exists(g / "mods")) << "nothing was touched";
    // Drops the folder lock, so that the refusal of the launch below can come only from the gate.
    other = GameDirLock{};

    // While a check runs, a launch waits its turn like any second launch.
    ASSERT_TRUE(gate.try_enter());
    EXPECT_FALSE(launch_minecraft(w.host, w.app, verify_launch_params(), gate));
    gate.leave();
}

// Through the command table: the check and the launch share one gate, and the arguments are the
// table's usual ones.
TEST(VerifyGameFilesCommand, WaitsForALaunchThatIsPreparing) {
    // These are declared before the peer and so outlive it: its handler waits on them from a
    // server thread.
    std::mutex m;
    std::condition_variable cv;
    bool release = false;
    Peer backend([&](httplib::Server& s) {
        s.Post("/api/launcher/verify-launch", [&](const httplib::Request&, httplib::Response& res) {
            std::unique_lock lk(m);
            // Waiting with the flag as predicate also covers a release that happens before the
            // handler gets here, when the notification alone would be missed.
            cv.wait(lk, [&] { return release; });
            res.set_content(R"({"error":"закрыто"})", "application/json");
        });
    });
    World w;
    w.host.config.backend_url = backend.base();
    const CommandTable table = make_command_table();
    CallContext call{w.host, w.app, nullptr};
    // The backend_url in these arguments differs from the configured one; the request awaited
    // below arrives at the configured address.
    const ojson launch_args =
        ojson::parse(R"({"params":{"username":"Steve","uuid":"u-1","access_token":"t","ram_mb":2048,
        "java_path":null,"backend_url":"http://127.0.0.1:1","profile":"apex"}})");
    // The explicit async policy matters: a deferred task would start only at get(), and the loop
    // waiting for its first request would never end.
    auto launching = std::async(std::launch::async, [&] {
        CallContext own{w.host, w.app, nullptr};
        return *table.dispatch("launch_minecraft", launch_args, own);
    });
    // The launch holds the gate once its first request has arrived.
    while (backend.requests().empty()) std::this_thread::yield();

    auto refused =
        table.dispatch("verify_game_files", ojson{{"profile", "apex"}, {"backendUrl", backend.base()}}, call);
    // Two layers: the optional tells that the table knows the command, the expected inside it
    // carries the command's own refusal.
    ASSERT_TRUE(refused.has_value());
    ASSERT_FALSE(*refused);
    EXPECT_EQ(refused->error(), kVerifyWhileBusy);
    // The gate is still held here, yet the answer is about the missing key, so arguments are
    // checked before the gate is tried.
    auto no_url = table.dispatch("verify_game_files", ojson{{"profile", "apex"}}, call);
    ASSERT_FALSE(*no_url);
    EXPECT_EQ(no_url->error(), invalid_args_text("verify_game_files", "backendUrl", "missing required key backendUrl"));

    {
        // The flag changes under the mutex the handler waits with; the scope gives the mutex up
        // before the notification.
        std::lock_guard lk(m);
        release = true;
    }
    cv.notify_all();
    // The backend's error text comes out as the launch's error. get() also waits for the launch to
    // end, so the folder test after it does not race with it.
    EXPECT_EQ(launching.get().error(), "закрыто");
    EXPECT_FALSE(fs::exists(w.game_dir() / "mods")) << "the refused check touched nothing";
}

// Runtimes carry symbolic links (legal/ of a JDK image): the list records them, and a link pointed
// elsewhere or replaced by a copy counts as damage. Offline: the archive the launch left is used.
TEST(VerifyRuntimeList, LinksAreRecordedAndRestored) {
    World w;
    const fs::path g = w.game_dir();
    const fs::path src = w.root / "archive-src";
    write_file(src / "jdk/bin/java", "#!/bin/sh\n", true);
    write_file(src / "jdk/legal/java.base/LICENSE", "license text\n");
    fs::create_directories(src / "jdk/legal/java.desktop");
    // The target is relative to the link's own folder, so it stays valid wherever the tree is
    // unpacked.
    fs::create_symlink("../java.base/LICENSE", src / "jdk/legal/java.desktop/LICENSE");
    const fs::path archive = runtime_archive_path(w.host, g);
    fs::create_directories(archive.parent_path());
    ASSERT_TRUE(run_collect({"tar", "-czf", archive.string(), "-C", src.string(), "jdk"})->status.success());
    // The digest is registered under the platform's runtime key, which makes this small hand-made
    // archive the one the unpacked tree is measured against.
    w.host.config.digests[w.host.platform.runtime_digest_key] = sha256_file_hex(archive).value();
    // Unpacked by an earlier launcher: the tree without its list.
    fs::create_directories(runtime_dir(g));
    ASSERT_TRUE(run_collect({"tar", "-xzf", archive.string(), "-C", runtime_dir(g).string()})->status.success());
    PreparationGate gate;
    const fs::path link = runtime_dir(g) / "jdk/legal/java.desktop/LICENSE";
    // No game is installed here and the backend cannot be reached, so other failures are expected;
    // only those under runtime matter to this test.
    auto runtime_failures = [](const VerifyReport& r) {
        std::string out;
        for (const auto& f : r.failed)
            if (f.path.starts_with("runtime")) out += f.path + ": " + f.reason + "\n";
        return out;
    };

    // Names under .invalid are reserved and never resolve, so the result cannot depend on the
    // network.
    auto first = run_verify(w, gate, "https://backend.invalid");
    ASSERT_TRUE(first.report) << first.report.error();
    EXPECT_EQ(first.report->repaired, 0u);
    EXPECT_EQ(runtime_failures(*first.report), "");
    const ojson list = ojson::parse(read_file(runtime_file_list_path(g)));
    // In path order the link comes third, after jdk/bin/java and the java.base licence. Its entry
    // holds the target instead of a digest.
    EXPECT_EQ(list["files"][2], (ojson{{"path", "jdk/legal/java.desktop/LICENSE"}, {"link", "../java.base/LICENSE"}}));

    struct Case {
        const char* what;
        std::function<void()> damage;
    };
    for (const Case& c : {Case{"pointed elsewhere",
                               [&] {
                                   fs::remove(link);
                                   // The new target exists, so the link is not broken; the damage
                                   // shows only when the recorded target is compared.
                                   fs::create_symlink("../../bin/java", link);
                               }},
                          Case{"replaced by a copy", [&] {
                                   // Without the removal the write would go through the link into
                                   // the java.base file. The copy has the same bytes as the
                                   // target, so comparing contents would find nothing wrong.
                                   fs::remove(link);
                                   write_file(link, "license text\n");
                               }}}) {
        SCOPED_TRACE(c.what);
        c.damage();
        auto r = run_verify(w, gate, "https://backend.invalid");
        ASSERT_TRUE(r.report) << r.report.error();
        EXPECT_EQ(r.report->repaired, 1u);
        EXPECT_EQ(runtime_failures(*r.report), "");
        // symlink_status looks at the link itself, where status would follow it. Asserted because
        // read_symlink throws when the path is not a link.
        ASSERT_TRUE(fs::is_symlink(fs::symlink_status(link)));
        EXPECT_EQ(fs::read_symlink(link), "../java.base/LICENSE");
    }
}

}  // namespace tarnhold::test
