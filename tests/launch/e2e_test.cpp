// A whole launch, in process, from a bare HOME to a running stand-in game against the real dev
// backend and its offline fixtures, with the real curl, tar and java.
#include <gtest/gtest.h>

#include <regex>

#include "launch/assets.hpp"
#include "launch/launch.hpp"
#include "platform/crypto.hpp"
#include "support/devserver.hpp"
#include "support/http_peer.hpp"
#include "support/java_fixtures.hpp"
#include "support/worlds.hpp"

namespace tarnhold::test {

using nlohmann::json;
namespace {

const char* const kSteve = "5d2a9e47-8c31-4f0b-b6e2-71a4c9d03f12";  // an ACTIVE account of the dev seed

class EndToEnd : public SharedDevBackend<EndToEnd> {
public:
    // bare_machine signs with this key unless told otherwise; RefusedTicketCreatesNothing passes a
    // different one to be turned away.
    static constexpr const char* kKey = "e2e-signing-key-0123456789abcdef";

protected:
    PreparationGate gate;

    // A machine without Java: no known installations and a search path holding only curl and tar.
    static void bare_machine(World& w, const std::string& signing_key = kKey) {
        // Replaces the whole configuration, so it has to come before any setting a test wants to
        // change in it.
        w.host.config = server->config(fixtures, signing_key);
        w.host.platform.java_paths_launch = {(w.root / "no-such-jdk/bin/java").string()};
        const fs::path tools = w.root / "tools";
        fs::create_directories(tools);
        // Linking the two tools one by one keeps the rest of /usr/bin off the search path, where a
        // system Java would be found and the runtime download skipped.
        for (const char* t : {"curl", "tar"}) fs::create_symlink(fs::path("/usr/bin") / t, tools / t);
        w.host.env.path = tools.string();
    }

    // Without a Java path the launcher has to find or fetch one itself. The 2048 megabytes
    // reappear as -Xmx2048M in the game's own report.
    static LaunchGameParams params(std::optional<std::string> java = std::nullopt) {
        return {"Steve", kSteve, "secret-access-token", 2048, std::move(java), server->base(), "apex"};
    }

    static size_t profile_file_count() {
        size_t n = 0;
        for (const auto& e : fs::recursive_directory_iterator(fixtures / "cdn/modpacks/apex"))
            if (e.is_regular_file()) ++n;
        return n;
    }

    // Resolves the links behind /usr/bin/java to the actual binary. canonical throws if the path
    // does not exist, so the tests that use it need an installed Java.
    static std::string real_java() { return fs::canonical("/usr/bin/java").string(); }

    // The fixtures' asset objects, each once.
    static std::vector<AssetObject> asset_objects() {
        auto objects = parse_asset_index(read_file(fixtures / "cdn/assets/indexes/5.json"));
        return objects ? *objects : std::vector<AssetObject>{};
    }
};

// The assets' own progress runs beside the installer, so whether it shows depends on which ends first:
// taken out of the trace, each value strictly between the installer's 60 and JNA's 85, never falling.
std::vector<std::string> without_asset_progress(const std::vector<std::string>& head) {
    const std::string prefix = "progress:";
    const std::string step = std::string(":") + std::string(kAssetsStep);
    std::vector<std::string> out;
    int last = 60;
    for (const auto& t : head) {
        if (t.starts_with(prefix) && t.find(step) != std::string::npos) {
            const int value = std::stoi(t.substr(prefix.size()));
            EXPECT_GT(value, 60) << t;
            EXPECT_LT(value, 85) << t;
            EXPECT_GE(value, last) << t;
            last = value;
            continue;
        }
        out.push_back(t);
    }
    return out;
}

// The events a launch sends before "RUNNING", with the Java stage's own lines folded into "<java>".
std::vector<std::string> command_trace(const std::vector<std::string>& trace, std::string& java_lines) {
    // The lines of the Java stage are set aside because their number can vary; the caller receives
    // them in java_lines and checks them on its own.
    std::vector<std::string> out;
    bool in_java = false;
    for (const auto& t : trace) {
        if (t == "status:DOWNLOADING") {
            out.push_back(t);
            out.push_back("<java>");
            in_java = true;
            continue;
        }
        // The line naming the chosen Java ends the folded part but is kept itself, because it
        // falls through to the push_back below.
        if (t.starts_with("log:> Выбрана среда Java: ")) in_java = false;
        if (in_java) {
            java_lines += t + "\n";
            continue;
        }
        out.push_back(t);
        // Output of the running game comes after this event and is checked separately, so the list
        // ends here, with RUNNING included.
        if (t == "status:RUNNING") break;
    }
    return out;
}

bool contains(const std::vector<std::string>& v, const std::string& s) {
    return std::find(v.begin(), v.end(), s) != v.end();
}

TEST_F(EndToEnd, BareHomeToRunningGameThenWarmLaunchMakesThreeRequests) {
    World w;
    bare_machine(w);
    const fs::path g = w.game_dir();
    const std::string base = server->base();
    const size_t before = server->settled_requests().size();

    auto r = launch_minecraft(w.host, w.app, params(), gate);
    ASSERT_TRUE(r) << r.error();
    w.app.wait_background_idle();
    const auto trace = w.sink->trace();

    std::string java_lines;
    const auto head = without_asset_progress(command_trace(trace, java_lines));
    const auto objects = asset_objects();
    ASSERT_GT(objects.size(), 100u);
    std::uint64_t asset_bytes = 0;
    for (const AssetObject& o : objects) asset_bytes += o.size;
    char megabytes[32];
    std::snprintf(megabytes, sizeof megabytes, "%.1f МБ", static_cast<double>(asset_bytes) / (1024.0 * 1024.0));
    // Java 17 had to come from the backend: progress 8 (download) then 12 (unpacking).
    EXPECT_NE(java_lines.find("progress:8:"), std::string::npos) << java_lines;
    EXPECT_LT(java_lines.find("progress:8:"), java_lines.find("progress:12:")) << java_lines;
    const std::string java = (g / "runtime/jre-17/jdk-17.0.12+7-jre/bin/java").string();

    std::vector<std::string> want = {
        "progress:5:Проверка официального лаунчера...",
        "log:> Цифровая подпись лаунчера подтверждена (Тикет сессии получен).",
        "status:DOWNLOADING",
        "<java>",
        "log:> Выбрана среда Java: " + java,
        "progress:15:Синхронизация сборки [apex] с CDN...",
    };
    std::vector<std::string> mods;
    for (const auto& e : fs::recursive_directory_iterator(fixtures / "cdn/modpacks/apex"))
        if (e.is_regular_file())
            mods.push_back(e.path().lexically_relative(fixtures / "cdn/modpacks/apex").generic_string());
    std::sort(mods.begin(), mods.end());
    ASSERT_EQ(mods.size(), profile_file_count());
    for (size_t i = 0; i < mods.size(); ++i) {
        const auto pct = 15 + static_cast<unsigned>(static_cast<float>(i) / static_cast<float>(mods.size()) * 20.0f);
        want.push_back("progress:" + std::to_string(pct) + ":Загрузка модов...:" + mods[i]);
        want.push_back("log:> Загрузка с CDN: " + mods[i]);
    }
    // Linux: 6 fixed JVM texts + agent + 4 Forge JVM texts + -cp and the path + main class + 10 Forge game texts + 18.
    want.insert(want.end(),
                {
                    "log:> Загрузка authlib-injector для авторизации скинов...",
                    "progress:35:Установка Forge 1.20.1...",
                    "log:> Загрузка и установка Minecraft 1.20.1 Forge 47.3.0...",
                    "log:> Загрузка ресурсов игры: " + std::to_string(objects.size()) + " файлов, " + megabytes,
                    "progress:45:Загрузка Forge установщика...:forge-installer.jar",
                    "progress:60:Выполнение Forge installer...",
                    "log:> Запуск установки клиента Forge...",
                    "log:> Forge 1.20.1 успешно установлен!",
                    "log:> Загрузка JNA 5.14.0 (macOS stability fix)...",
                    "progress:85:Подготовка аргументов запуска...",
                    "log:> Yggdrasil подключен: " + base + "/yggdrasil",
                    "progress:100:Запуск игры...",
                    "log:> Запуск Minecraft Forge 1.20.1 с 42 аргументами...",
                    "status:RUNNING",
                });
    EXPECT_EQ(head, want);

    // What the stand-in game saw.
    const std::string P = "log:[Tarnhold stand-in game] ";
    for (const std::string& line : std::vector<std::string>{
             P + "player: Steve, uuid: 5d2a9e478c314f0bb6e271a4c9d03f12",
             P + "java agent: -javaagent:" + (g / "bin/authlib-injector.jar").string() + "=" + base + "/yggdrasil",
             P + "authlib-injector loaded: yes, Yggdrasil " + base + "/yggdrasil",
             P + "access token: given (not shown)",
             P + "game dir: " + g.string(),
             P + "assets dir: " + (g / "assets").string() + ", language: ru_ru (in the assets)",
             std::string("log:[ERR] [Tarnhold stand-in game] this is a stand-in game: no world will load"),
         })
        EXPECT_TRUE(contains(trace, line)) << line;
    const std::regex ticket("log:\\[Tarnhold stand-in game\\] launch ticket: [0-9a-f]{16,}");
    EXPECT_TRUE(
        std::any_of(trace.begin(), trace.end(), [&](const std::string& t) { return std::regex_match(t, ticket); }));
    EXPECT_TRUE(std::any_of(trace.begin(), trace.end(),
                            [&](const std::string& t) { return t.starts_with(P + "memory: -Xmx2048M"); }));
    // JNA 5.14.0 is loaded under the 5.12.1 names the libraries use.
    EXPECT_TRUE(
        contains(trace, P + "class path: " + (g / "libraries/net/java/dev/jna/jna/5.14.0/jna-5.14.0.jar").string() +
                            " -> net.java.dev.jna:jna:5.14.0 (Tarnhold stand-in)"));
    const auto end_line =
        std::find(trace.begin(), trace.end(), "log:> Процесс игры завершился: exit status: 0 (wait status 0)");
    ASSERT_NE(end_line, trace.end());
    EXPECT_NE(std::find(end_line, trace.end(), "status:IDLE"), trace.end());
    EXPECT_EQ(std::count(trace.begin(), trace.end(), "status:IDLE"), 1);
    // The access token never reaches the log.
    for (const auto& t : trace) EXPECT_EQ(t.find("secret-access-token"), std::string::npos) << t;
    EXPECT_GT(server->settled_requests().size(), before + 3);
    // Every object in place and whole, each asked for once; the first start speaks Russian.
    for (const AssetObject& o : objects) {
        const fs::path file = g / "assets/objects" / o.hash.substr(0, 2) / o.hash;
        EXPECT_EQ(sha1_file_hex(file).value_or(""), o.hash) << o.name;
    }
    std::map<std::string, int> asked;
    for (const auto& req : server->settled_requests())
        if (req.starts_with("GET /cdn/assets/")) ++asked[req];
    EXPECT_EQ(asked.size(), objects.size() + 1);
    for (const auto& [req, n] : asked) EXPECT_EQ(n, 1) << req;
    EXPECT_EQ(read_file(g / "options.txt"), "lang:ru_ru\n");

    // Warm launch: nothing changed, so only the ticket, the manifest and the skin-server probe; no asset
    // is asked for, and the player's own options stay.
    write_file(g / "options.txt", "lang:en_us\nfov:0.5\n");
    const size_t warm_from = server->settled_requests().size();
    auto warm = std::make_shared<RecordingSink>();
    AppHandle warm_app(warm);
    r = launch_minecraft(w.host, warm_app, params(), gate);
    ASSERT_TRUE(r) << r.error();
    warm_app.wait_background_idle();
    const auto all = server->settled_requests();
    const std::vector<std::string> warm_requests(all.begin() + static_cast<long>(warm_from), all.end());
    EXPECT_EQ(warm_requests,
              (std::vector<std::string>{"POST /api/launcher/verify-launch 200",
                                        "GET /api/modpack/manifest?profile=apex 200", "GET /yggdrasil 200"}));
    std::string warm_java;
    EXPECT_EQ(command_trace(warm->trace(), warm_java),
              (std::vector<std::string>{
                  "progress:5:Проверка официального лаунчера...",
                  "log:> Цифровая подпись лаунчера подтверждена (Тикет сессии получен).",
                  "status:DOWNLOADING",
                  "<java>",
                  "log:> Выбрана среда Java: " + java,
                  "progress:15:Синхронизация сборки [apex] с CDN...",
                  "progress:85:Подготовка аргументов запуска...",
                  "log:> Yggdrasil подключен: " + base + "/yggdrasil",
                  "progress:100:Запуск игры...",
                  "log:> Запуск Minecraft Forge 1.20.1 с 42 аргументами...",
                  "status:RUNNING",
              }));
    EXPECT_EQ(warm_java, "log:> Найдена портативная Java 17: " + java + "\n");
    EXPECT_EQ(read_file(g / "options.txt"), "lang:en_us\nfov:0.5\n");
}

TEST_F(EndToEnd, RefusedTicketCreatesNothing) {
    World w;
    // Only the signing key differs from the other tests, so the refusal comes from the backend's
    // signature check, and the error is the backend's own text.
    bare_machine(w, "a-key-the-backend-does-not-know!");
    auto r = launch_minecraft(w.host, w.app, params(), gate);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Неверная цифровая подпись лаунчера");
    EXPECT_EQ(w.sink->trace(), (std::vector<std::string>{
                                   "progress:5:Проверка официального лаунчера...",
                                   "log:❌ Ошибка авторизации лаунчера: Неверная цифровая подпись лаунчера",
                                   "status:IDLE",
                               }));
    // The ticket is requested before any folder is made, so a refused launch leaves the home
    // untouched.
    EXPECT_TRUE(fs::is_empty(w.home));
}

TEST_F(EndToEnd, ForgeInstallerFailureKeepsTheInstaller) {
    World w;
    bare_machine(w);
    // The stand-in installer, like the real one, refuses a game directory without a profile file.
    fs::create_directories(w.game_dir() / "launcher_profiles.json");
    // The directory made above occupies the path where the installer expects a file, which makes
    // it fail. An installed Java is passed in, so the launch gets as far as the installer.
    auto r = launch_minecraft(w.host, w.app, params(real_java()), gate);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Forge installer exited with an error");
    // The downloaded installer stays in the game directory after the failure.
    EXPECT_TRUE(fs::is_regular_file(w.game_dir() / "forge-installer.jar"));
    const auto trace = w.sink->trace();
    EXPECT_EQ(trace.back(), "log:> Запуск установки клиента Forge...");
    // Unlike a refused ticket, this failure sends no IDLE event; the caller learns of it from the
    // returned error alone.
    EXPECT_FALSE(contains(trace, "status:IDLE"));
}

// A version file that does not parse (a cut-short download, an HTML page) is installed again, so the
// next Play works instead of failing at "Failed to parse Forge version json" for good.
TEST_F(EndToEnd, VersionFileThatIsNotJsonIsInstalledAgain) {
    World w;
    bare_machine(w);
    const fs::path forge = w.game_dir() / "versions/1.20.1-forge-47.3.0/1.20.1-forge-47.3.0.json";
    // The file exists under the right name but holds HTML, so a check for mere existence would
    // take Forge as installed.
    write_file(forge, "<!doctype html>");
    auto r = launch_minecraft(w.host, w.app, params(real_java()), gate);
    ASSERT_TRUE(r) << r.error();
    w.app.wait_background_idle();
    const auto trace = w.sink->trace();
    EXPECT_TRUE(contains(trace, "log:> Forge 1.20.1 успешно установлен!"));
    EXPECT_TRUE(contains(trace, "status:RUNNING"));
    EXPECT_TRUE(contains(trace, "log:[Tarnhold stand-in game] player: Steve, uuid: 5d2a9e478c314f0bb6e271a4c9d03f12"));
    // The bad content has been replaced by valid JSON, so the next launch does not have to install
    // Forge again for this reason.
    EXPECT_TRUE(nlohmann::json::accept(read_file(forge)));
}

}  // namespace
}  // namespace tarnhold::test
