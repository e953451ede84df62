// The launch request record, the mod synchronisation and the stage sequence against a local peer.
#include <gtest/gtest.h>

#include <algorithm>

#include "commands/commands.hpp"
#include "launch/launch.hpp"
#include "launch/modpack.hpp"
#include "support/http_peer.hpp"
#include "support/java_fixtures.hpp"
#include "support/worlds.hpp"

namespace tarnhold::test {

using nlohmann::json;
namespace {

using ojson = nlohmann::ordered_json;

TEST(LaunchParams, ObjectAndArrayForms) {
    struct Case {
        const char* json;
        const char* error_part;  // null: accepted
    };
    // The array form lists username, uuid, access_token, ram_mb, java_path, backend_url, profile.
    // Six entries are enough, with the profile left out; five or eight are refused by length. The
    // object form may omit java_path and profile and ignores unknown keys such as "extra". The
    // ram_mb cases mark an unsigned 32-bit range: 0 and 4294967295 pass, while -1, 4294967296,
    // 4096.5 and the text "4096" are refused.
    const Case cases[] = {
        {R"({"username":"S","uuid":"u","access_token":"t","ram_mb":4096,"java_path":"/j","backend_url":"b","profile":"apex"})",
         nullptr},
        {R"({"username":"S","uuid":"u","access_token":"t","ram_mb":0,"backend_url":"b","extra":[1]})", nullptr},
        {R"({"username":"S","uuid":"u","access_token":"t","ram_mb":4294967295,"java_path":null,"backend_url":"b","profile":null})",
         nullptr},
        {R"(["S","u","t",4096,null,"b"])", nullptr},
        {R"(["S","u","t",4096,"/j","b","scout"])", nullptr},
        {R"(["S","u","t",4096,"/j","b",null])", nullptr},
        {R"({"username":"S","access_token":"t","ram_mb":4096,"backend_url":"b"})", "missing field `uuid`"},
        {R"({"username":"S","uuid":"u","access_token":"t","backend_url":"b"})", "missing field `ram_mb`"},
        {R"({"username":"S","uuid":"u","access_token":"t","ram_mb":4096})", "missing field `backend_url`"},
        {R"({"username":"S","uuid":"u","access_token":"t","ram_mb":"4096","backend_url":"b"})", "`ram_mb`"},
        {R"({"username":"S","uuid":"u","access_token":"t","ram_mb":-1,"backend_url":"b"})", "`ram_mb`"},
        {R"({"username":"S","uuid":"u","access_token":"t","ram_mb":4294967296,"backend_url":"b"})", "`ram_mb`"},
        {R"({"username":"S","uuid":"u","access_token":"t","ram_mb":4096.5,"backend_url":"b"})", "`ram_mb`"},
        {R"({"username":"S","uuid":7,"access_token":"t","ram_mb":4096,"backend_url":"b"})", "`uuid`"},
        {R"({"username":"S","uuid":"u","access_token":"t","ram_mb":4096,"backend_url":"b","java_path":5})",
         "`java_path`"},
        {R"({"username":"S","uuid":"u","access_token":"t","ram_mb":4096,"backend_url":"b","profile":true})",
         "`profile`"},
        {R"({"username":null,"uuid":"u","access_token":"t","ram_mb":4096,"backend_url":"b"})", "`username`"},
        {R"(["S","u","t",4096,null])", "invalid length 5"},
        {R"(["S","u","t",4096,null,"b","p","x"])", "invalid length 8"},
        {R"(["S","u","t","4096",null,"b"])", "`ram_mb`"},
        {R"("S")", "invalid type"},
    };
    for (const auto& c : cases) {
        auto r = launch_params_from_json(ojson::parse(c.json));
        if (!c.error_part) {
            EXPECT_TRUE(r) << c.json << ": " << (r ? "" : r.error());
        } else {
            // Fatal, because error() may only be read when there is no value.
            ASSERT_FALSE(r) << c.json;
            EXPECT_NE(r.error().find(c.error_part), std::string::npos) << c.json << ": " << r.error();
        }
    }
    // Taken by position: entry 0 has all seven fields, entry 3 is the six-element array with a
    // null Java path. Adding or moving cases above them shifts these indexes.
    auto full = launch_params_from_json(ojson::parse(cases[0].json));
    ASSERT_TRUE(full);
    EXPECT_EQ(full->username, "S");
    EXPECT_EQ(full->uuid, "u");
    EXPECT_EQ(full->access_token, "t");
    EXPECT_EQ(full->ram_mb, 4096u);
    EXPECT_EQ(full->java_path, "/j");
    EXPECT_EQ(full->backend_url, "b");
    EXPECT_EQ(full->profile, "apex");
    auto six = launch_params_from_json(ojson::parse(cases[3].json));
    ASSERT_TRUE(six);
    EXPECT_FALSE(six->java_path);
    EXPECT_FALSE(six->profile);
}

// The three inputs lack `params` altogether, lack the uuid inside it, and give an array that is
// too short. Each must fail while the arguments are read, before an event is sent or the game
// folder is made.
TEST(LaunchCommand, BadParamsAreRejectedBeforeAnything) {
    World w;
    CallContext call{w.host, w.app, nullptr};
    const auto table = make_command_table();
    const char* bad[] = {
        R"({})",
        R"({"params":{"username":"S","access_token":"t","ram_mb":4096,"backend_url":"b"}})",
        R"({"params":["S","u","t",4096]})",
    };
    for (const char* args : bad) {
        auto r = table.dispatch("launch_minecraft", ojson::parse(args), call);
        ASSERT_TRUE(r);
        ASSERT_FALSE(*r) << args;
        EXPECT_NE(r->error().find("`params`"), std::string::npos) << r->error();
        EXPECT_NE(r->error().find("launch_minecraft"), std::string::npos) << r->error();
    }
    EXPECT_TRUE(w.sink->events().empty());
    EXPECT_FALSE(fs::exists(w.game_dir()));
}

TEST(ManifestUrl, RewriteAndHost) {
    const std::string base = "https://b.example";
    // An address starting with http and a local host on port 3001 gets the whole base in its
    // place. In other addresses the two local host names are replaced wherever they stand, even in
    // the query or a file name, and scheme and port stay.
    const std::pair<const char*, const char*> rewrites[] = {
        {"http://localhost:3001/files/a.jar", "https://b.example/files/a.jar"},
        {"http://127.0.0.1:3001/files/a.jar", "https://b.example/files/a.jar"},
        {"http://localhost:8080/x?h=localhost", "http://api.tarnhold.net:8080/x?h=api.tarnhold.net"},
        {"https://127.0.0.1/x", "https://api.tarnhold.net/x"},
        {"https://cdn.example/localhost.jar", "https://cdn.example/api.tarnhold.net.jar"},
        {"https://cdn.example/a.jar", "https://cdn.example/a.jar"},
    };
    for (const auto& [in, want] : rewrites) EXPECT_EQ(rewrite_manifest_url(in, base, "api.tarnhold.net"), want) << in;
    // A host equal to what it replaces must not loop.
    EXPECT_EQ(rewrite_manifest_url("http://127.0.0.1:9/a", base, "127.0.0.1"), "http://127.0.0.1:9/a");

    // User name, port, path and query are cut away, the brackets of an IPv6 address stay, and a
    // missing scheme is accepted.
    const std::pair<const char*, const char*> hosts[] = {
        {"https://api.tarnhold.net", "api.tarnhold.net"},
        {"http://127.0.0.1:3001", "127.0.0.1"},
        {"https://user@h.example:8443/p?q", "h.example"},
        {"http://[::1]:3001/x", "[::1]"},
        {"h.example/x", "h.example"},
    };
    for (const auto& [url, want] : hosts) EXPECT_EQ(url_host(url), want) << url;
}

class SyncWorld : public ::testing::Test {
protected:
    World w;
    Peer peer;
    // Initialised from `w`, so it has to be declared after it.
    fs::path g = w.game_dir();
    std::string manifest = R"({"files":[]})";

    void SetUp() override {
        // The handler reads `manifest` when a request arrives, so a test can change the body
        // between two syncs.
        peer.server.Get("/api/modpack/manifest", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(manifest, "application/json");
        });
        // The bodies are 3, 2 and 5 bytes long; the sizes in the manifests below are chosen to
        // match or miss them.
        peer.file("/files/a.jar", "AAA");
        peer.file("/files/b", "BB");
        peer.file("/files/c", "CCCCC");
        peer.start();
        // Manifest addresses naming 127.0.0.1 are rewritten to the default backend's host.
        w.host.config.backend_url = peer.base();
        fs::create_directories(g);
    }
    void sync(std::string_view profile = "vanguard") { sync_modpack(w.host, w.app, g, peer.base(), profile); }
    std::string url(const std::string& path) const { return peer.base() + path; }
    // The requests so far, the files (fetched several at once, so in no fixed order) sorted after the manifest.
    std::vector<std::string> requests() const {
        auto r = peer.requests();
        // The manifest request is first and keeps its place. The check for an empty list keeps
        // begin() + 1 within range.
        if (!r.empty()) std::sort(r.begin() + 1, r.end());
        return r;
    }
};

// The expected figures follow 15 + 20 * i / n, rounded down, with i the entry's place in the
// manifest. For three entries, 1 gives 21 and 2 gives 28. Entry 0 is already on disk at 3 bytes,
// so it sends no event yet still counts.
TEST_F(SyncWorld, ProgressCountsSkippedEntries) {
    write_file(g / "mods/one.jar", "AAA");
    manifest = ojson{{"files",
                      {{{"path", "mods/one.jar"}, {"url", url("/files/a.jar")}, {"size", 3}},
                       {{"path", "mods/two.jar"}, {"url", url("/files/b")}, {"size", 2}},
                       {{"path", "mods/three.jar"}, {"url", url("/files/c")}, {"size", 5}}}}}
                   .dump();
    sync("apex");
    EXPECT_EQ(w.sink->trace(), (std::vector<std::string>{
                                   "progress:15:Синхронизация сборки [apex] с CDN...",
                                   "progress:21:Загрузка модов...:mods/two.jar",
                                   "log:> Загрузка с CDN: mods/two.jar",
                                   "progress:28:Загрузка модов...:mods/three.jar",
                                   "log:> Загрузка с CDN: mods/three.jar",
                               }));
    EXPECT_EQ(requests(),
              (std::vector<std::string>{"GET /api/modpack/manifest?profile=apex", "GET /files/b", "GET /files/c"}));
    EXPECT_EQ(read_file(g / "mods/three.jar"), "CCCCC");
}

TEST_F(SyncWorld, UnsafeAndMalformedEntriesAreSkipped) {
    // Matches its declared size of 0, so entry 8 counts as present and is not fetched; zero is a
    // real size, not a missing one.
    write_file(g / "config/empty.cfg", "");
    // Holds 3 bytes, and its entry gives the size as the text "3". A size that is not a number
    // counts as none, so the file is fetched and replaced.
    write_file(g / "mods/wrongsize.jar", "AAA");
    write_file(g / "mods/keep.jar", "not in the manifest");
    ojson files = ojson::array();
    files.push_back({{"path", "mods/a.jar"}, {"url", "http://localhost:3001/files/a.jar"}, {"size", 3}});  // 0
    // Entries 1 to 3 try to leave the game folder by a parent step, by an absolute path and by
    // parent steps placed after a folder name. Entry 4 has an empty path.
    files.push_back({{"path", "../evil.jar"}, {"url", url("/files/a.jar")}});                              // 1
    files.push_back({{"path", (w.root / "abs.jar").string()}, {"url", url("/files/a.jar")}});              // 2
    files.push_back({{"path", "mods/x/../../../evil2.jar"}, {"url", url("/files/a.jar")}});                // 3
    files.push_back({{"path", ""}, {"url", url("/files/a.jar")}});                                         // 4
    files.push_back({{"path", "mods/nourl.jar"}});                                                         // 5
    // Entries 6 and 7: one names a local file, the other begins with a dash, which curl would read
    // as an option that writes to opt-out. Neither gets a progress line.
    files.push_back({{"path", "mods/file.jar"}, {"url", "file:///etc/passwd"}});                           // 6
    files.push_back({{"path", "mods/opt.jar"}, {"url", "-o" + (w.root / "opt-out").string()}});            // 7
    files.push_back({{"path", "config/empty.cfg"}, {"url", url("/files/b")}, {"size", 0}});                // 8
    files.push_back({{"path", "config/nosize.cfg"}, {"url", url("/files/b")}});                            // 9
    files.push_back({{"path", "mods/wrongsize.jar"}, {"url", url("/files/c")}, {"size", "3"}});            // 10
    files.push_back({{"path", 5}, {"url", url("/files/a.jar")}});                                          // 11
    files.push_back("not an entry");                                                                       // 12
    // The peer has no such file and answers 404, and the negative size does not keep the entry
    // from being tried.
    files.push_back({{"path", "mods/missing.jar"}, {"url", url("/files/none")}, {"size", -4}});            // 13
    manifest = ojson{{"files", files}}.dump();

    // The local development backend's address is rewritten to the backend base (the peer).
    sync();
    // With 14 entries, place 9 gives 15 + 180 / 14 = 27 and place 13 gives 33. The final count is
    // 1 of 4 because only entries 0, 9, 10 and 13 were attempted; skipped ones are left out.
    // Progress lines keep the manifest's order though the files are fetched in parallel.
    EXPECT_EQ(w.sink->trace(), (std::vector<std::string>{
                                   "progress:15:Синхронизация сборки [vanguard] с CDN...",
                                   "progress:15:Загрузка модов...:mods/a.jar",
                                   "log:> Загрузка с CDN: mods/a.jar",
                                   "progress:27:Загрузка модов...:config/nosize.cfg",
                                   "log:> Загрузка с CDN: config/nosize.cfg",
                                   "progress:29:Загрузка модов...:mods/wrongsize.jar",
                                   "log:> Загрузка с CDN: mods/wrongsize.jar",
                                   "progress:33:Загрузка модов...:mods/missing.jar",
                                   "log:> Загрузка с CDN: mods/missing.jar",
                                   "log:> Не удалось загрузить mods/missing.jar: curl failed with status exit "
                                   "status: 22: The requested URL returned error: 404",
                                   "log:> Сборка загружена не полностью: не удалось загрузить 1 из 4 файлов. Игра "
                                   "запустится без них.",
                               }));
    // The missing file is asked for twice: once more after its first failure.
    EXPECT_EQ(requests(),
              (std::vector<std::string>{"GET /api/modpack/manifest?profile=vanguard", "GET /files/a.jar",
                                        "GET /files/b", "GET /files/c", "GET /files/none", "GET /files/none"}));
    EXPECT_EQ(read_file(g / "mods/a.jar"), "AAA");
    EXPECT_EQ(read_file(g / "config/nosize.cfg"), "BB");
    EXPECT_EQ(read_file(g / "mods/wrongsize.jar"), "CCCCC");
    EXPECT_EQ(read_file(g / "mods/keep.jar"), "not in the manifest");
    // Both folders are checked: the absolute path points into the root, while the parent steps of
    // entries 1 and 3 lead to the folder above the game.
    for (const char* outside : {"evil.jar", "evil2.jar", "abs.jar"}) {
        EXPECT_FALSE(fs::exists(w.root / outside)) << outside;
        EXPECT_FALSE(fs::exists(g.parent_path() / outside)) << outside;
    }
    for (const char* never : {"mods/missing.jar", "mods/file.jar", "mods/opt.jar", "mods/nourl.jar"})
        EXPECT_FALSE(fs::exists(g / never)) << never;
    EXPECT_FALSE(fs::exists(w.root / "opt-out"));

    // Unchanged sizes are not fetched again; an entry without a size always is.
    peer.clear_requests();
    // mods/a.jar now has its declared 3 bytes and drops out. The other two downloads have no
    // usable size and are fetched again, and the missing file is again tried twice.
    sync();
    EXPECT_EQ(requests(), (std::vector<std::string>{"GET /api/modpack/manifest?profile=vanguard", "GET /files/b",
                                                    "GET /files/c", "GET /files/none", "GET /files/none"}));
}

// The launch goes on without a usable manifest, but says in one line that the mods were not checked; an
// empty list is a profile without files and says nothing.
TEST_F(SyncWorld, UnusableManifestIsSaidInOneLine) {
    // An empty reason marks the one body that is accepted silently. The list must be an array: a
    // string, an object or a bare top-level array counts as no list.
    const std::pair<std::string, std::string> cases[] = {
        {"<html>404</html>", "неверный ответ сервера: [json.exception.parse_error.101]"},
        {"{}", "в ответе сервера нет списка файлов"},
        {R"({"files":[]})", ""},
        {R"({"files":"x"})", "в ответе сервера нет списка файлов"},
        {R"({"files":{"a":1}})", "в ответе сервера нет списка файлов"},
        {"[1,2]", "в ответе сервера нет списка файлов"},
        {"{\"files\":[{\"path\":\"\xff\"}]}", "ответ сервера не в UTF-8"},
        {"", "неверный ответ сервера: [json.exception.parse_error.101]"},
    };
    for (const auto& [body, reason] : cases) {
        SCOPED_TRACE(body);
        World fresh;
        manifest = body;
        sync_modpack(fresh.host, fresh.app, g, peer.base(), "scout");
        std::vector<std::string> want = {"progress:15:Синхронизация сборки [scout] с CDN..."};
        const auto trace = fresh.sink->trace();
        if (reason.empty()) {
            EXPECT_EQ(trace, want);
        } else {
            ASSERT_EQ(trace.size(), 2u);
            EXPECT_EQ(trace[0], want[0]);
            // Only the beginning is compared, since the JSON library's own message may follow the
            // reason.
            EXPECT_TRUE(trace[1].starts_with("log:> Набор модов не проверен: " + reason)) << trace[1];
        }
    }
    // No backend at all (connection refused: curl exits non-zero).
    World offline;
    // curl reports a refused connection with exit status 7.
    sync_modpack(offline.host, offline.app, g, "http://127.0.0.1:9", "");
    EXPECT_EQ(offline.sink->trace(),
              (std::vector<std::string>{"progress:15:Синхронизация сборки [] с CDN...",
                                        "log:> Набор модов не проверен: сервер не ответил (curl: exit status: 7)"}));
}

// A backend that accepts the launcher and has nothing else: the launch runs up to the Forge stage.
class StageWorld : public ::testing::Test {
protected:
    World w;
    PreparationGate preparation;  // shared by every launch of a test, as the command table shares its own
    Peer peer;
    std::mutex gate_m;
    std::condition_variable gate_cv;
    bool hold_verify = false;

    void SetUp() override {
        // While hold_verify is set the ticket request gets no answer, which keeps a launch inside
        // its preparation for as long as a test needs.
        peer.server.Post("/api/launcher/verify-launch", [this](const httplib::Request&, httplib::Response& res) {
            std::unique_lock lk(gate_m);
            gate_cv.wait(lk, [this] { return !hold_verify; });
            res.set_content(R"({"success":true,"launchTicket":"T"})", "application/json");
        });
        peer.start();
        w.host.config.backend_url = peer.base();
        // The peer has no routes for these addresses, so downloads from them fail and a launch
        // ends at the Forge stage.
        w.host.config.sources = {peer.base() + "/mojang", peer.base() + "/forge", peer.base() + "/central",
                                 peer.base() + "/temurin", peer.base() + "/agent.jar"};
    }
    void release_verify() {
        {
            // The flag changes under the lock, so a handler about to wait cannot miss the change.
            // notify_all() is needed because two launches may be held at once.
            std::lock_guard lk(gate_m);
            hold_verify = false;
        }
        gate_cv.notify_all();
    }
    // The backend address here names localhost:3001, yet the tests look for the requests at the
    // peer, which is the configured backend. with_profile = false leaves the key out, which is
    // different from passing null.
    static ojson params(const ojson& profile, bool with_profile = true) {
        ojson p = {{"username", "Steve"}, {"uuid", "0f8c-11aa"},    {"access_token", "tok"},
                   {"ram_mb", 4096},      {"java_path", "/bin/sh"}, {"backend_url", "http://localhost:3001/"}};
        if (with_profile) p["profile"] = profile;
        return p;
    }
};

TEST_F(StageWorld, StagesRunInOrderUntilForgeFailsWithoutIdle) {
    struct Case {
        ojson profile;
        bool present;
        const char* name;
    };
    // A missing and a null profile both become "vanguard", but an empty string stays empty and is
    // sent as "profile=".
    const Case cases[] = {
        {nullptr, false, "vanguard"}, {nullptr, true, "vanguard"}, {"", true, ""}, {"apex", true, "apex"}};
    for (const auto& c : cases) {
        World run;
        run.host.config = w.host.config;
        peer.clear_requests();
        auto p = launch_params_from_json(params(c.profile, c.present));
        ASSERT_TRUE(p);
        // The launches share one gate and run one after the other, so each finds it free again.
        auto r = launch_minecraft(run.host, run.app, *p, preparation);
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().starts_with("curl failed with status ")) << r.error();
        // The whole trace is compared, so a status event after DOWNLOADING or a line after the
        // Forge one would fail the test; the failure itself is told only by the returned error.
        EXPECT_EQ(run.sink->trace(), (std::vector<std::string>{
                                         "progress:5:Проверка официального лаунчера...",
                                         "log:> Цифровая подпись лаунчера подтверждена (Тикет сессии получен).",
                                         "status:DOWNLOADING",
                                         "log:> Используется указанная вручную Java: /bin/sh",
                                         "log:> Выбрана среда Java: /bin/sh",
                                         std::string("progress:15:Синхронизация сборки [") + c.name + "] с CDN...",
                                         // The peer has no manifest: an empty 404 reply.
                                         "log:> Набор модов не проверен: неверный ответ сервера: "
                                         "[json.exception.parse_error.101] parse error at line 1, column 1: syntax "
                                         "error while parsing value - unexpected end of input; expected '[', '{', or "
                                         "a literal",
                                         "log:> Загрузка authlib-injector для авторизации скинов...",
                                         "progress:35:Установка Forge 1.20.1...",
                                         "log:> Загрузка и установка Minecraft 1.20.1 Forge 47.3.0...",
                                     }));
        const auto reqs = peer.requests();
        ASSERT_GE(reqs.size(), 2u);
        EXPECT_EQ(reqs[0], "POST /api/launcher/verify-launch");
        EXPECT_EQ(reqs[1], std::string("GET /api/modpack/manifest?profile=") + c.name);
        for (const char* sub : {"mods", "config", "bin", "natives", "resourcepacks", "assets", "versions", "libraries"})
            EXPECT_TRUE(fs::is_directory(run.game_dir() / sub)) << sub;
    }
}

TEST_F(StageWorld, GameDirectoryFailureStopsAfterTheTicket) {
    // A regular file where a folder is needed makes creating the game folder fail with ENOTDIR,
    // number 20. The trace then stops after the ticket, before the DOWNLOADING status.
    write_file(w.home / ".local", "a file where a folder belongs");
    auto p = launch_params_from_json(params("apex"));
    auto r = launch_minecraft(w.host, w.app, *p, preparation);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Not a directory (os error 20)");
    EXPECT_EQ(w.sink->trace(),
              (std::vector<std::string>{"progress:5:Проверка официального лаунчера...",
                                        "log:> Цифровая подпись лаунчера подтверждена (Тикет сессии получен)."}));
}

TEST_F(StageWorld, SecondLaunchDuringPreparationIsRefused) {
    // Set before the thread starts, so the first launch is certain to be held.
    hold_verify = true;
    auto p = launch_params_from_json(params("apex"));
    // Starts out as success, so the ASSERT_FALSE after the join also shows that the thread stored
    // a result.
    std::expected<void, std::string> first;
    // The loop after it waits for the ticket request to reach the peer. From then on the first
    // launch is known to be preparing, and the second call cannot win the race.
    std::thread t([&] { first = launch_minecraft(w.host, w.app, *p, preparation); });
    while (peer.requests().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));

    World second;
    second.host.config = w.host.config;
    auto r = launch_minecraft(second.host, second.app, *p, preparation);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Игра уже готовится к запуску. Дождитесь окончания подготовки.");
    // The refusal shows only in the returned error: the second world gets no event and the peer
    // still has just the first launch's request.
    EXPECT_TRUE(second.sink->events().empty());
    EXPECT_EQ(peer.requests().size(), 1u);

    release_verify();
    t.join();
    ASSERT_FALSE(first);  // no Forge anywhere; what matters is that it ran
    // Once the first call has returned, the next one is accepted.
    World third;
    third.host.config = w.host.config;
    (void)launch_minecraft(third.host, third.app, *p, preparation);
    ASSERT_FALSE(third.sink->events().empty());
    EXPECT_EQ(third.sink->trace().front(), "progress:5:Проверка официального лаунчера...");
}

// The command table owns its gate: a second launch through the same table waits its turn, one through
// another table (another launcher process) is not this table's business.
TEST_F(StageWorld, TheCommandTableRefusesASecondLaunchWhileItsFirstPrepares) {
    hold_verify = true;
    const auto table = make_command_table();
    const ojson args = {{"params", params("apex")}};
    CallContext first_call{w.host, w.app, nullptr};
    // Stays empty until dispatch returns, so a thread that never finished its call differs from
    // one that failed.
    std::optional<CommandResult> first;
    std::thread t([&] { first = table.dispatch("launch_minecraft", args, first_call); });
    while (peer.requests().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));

    World second;
    second.host.config = w.host.config;
    CallContext second_call{second.host, second.app, nullptr};
    auto refused = table.dispatch("launch_minecraft", args, second_call);
    ASSERT_TRUE(refused && !*refused);
    EXPECT_EQ(refused->error(), "Игра уже готовится к запуску. Дождитесь окончания подготовки.");

    World other;
    other.host.config = w.host.config;
    CallContext other_call{other.host, other.app, nullptr};
    std::optional<CommandResult> elsewhere;
    // The temporary table lives until dispatch has returned, and it brings its own gate.
    std::thread u([&] { elsewhere = make_command_table().dispatch("launch_minecraft", args, other_call); });
    // A progress event proves that this launch was let in while the first one was still held.
    ASSERT_TRUE(other.sink->wait_for([](const Event& e) { return e.name == kEventProgress; }));

    release_verify();
    t.join();
    u.join();
    // Neither finds Forge; what matters is that both ran instead of being turned away.
    ASSERT_TRUE(first && !first->has_value());
    ASSERT_TRUE(elsewhere && !elsewhere->has_value());
    // Both launches are expected to fail, so the texts are compared with the refusal to tell a
    // failed run from one turned away.
    EXPECT_NE(first->error(), refused->error());
    EXPECT_NE(elsewhere->error(), refused->error());
}

}  // namespace
}  // namespace tarnhold::test
