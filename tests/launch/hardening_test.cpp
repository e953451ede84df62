// What a killed launch, a hostile backend or a damaged file used to break: runtime unpacking, the
// manifest's reach, request limits, temporary files, and deep replies.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "launch/auth.hpp"
#include "launch/authlib.hpp"
#include "launch/java.hpp"
#include "launch/launch.hpp"
#include "launch/modpack.hpp"
#include "launch/tools.hpp"
#include "platform/crypto.hpp"
#include "platform/process.hpp"
#include "support/http_peer.hpp"
#include "support/worlds.hpp"

namespace tarnhold {
namespace {

using namespace test;

// A runtime archive holding jdk/bin/java, made with the real tar.
std::string runtime_archive(const fs::path& scratch) {
    write_file(scratch / "rt/jdk/bin/java", "#!/bin/sh\necho real\n", true);
    auto r = run_collect({"tar", "-czf", (scratch / "rt.tar.gz").string(), "-C", (scratch / "rt").string(), "."});
    if (!r || !r->status.success()) throw std::runtime_error("tar failed");
    return read_file(scratch / "rt.tar.gz");
}

bool contains_line(const std::vector<std::string>& lines, const std::string& s) {
    return std::find(lines.begin(), lines.end(), s) != lines.end();
}

TEST(RuntimeUnpack, AnInterruptedUnpackNeverCountsAsInstalled) {
    ToolWorld w;
    const std::string archive = runtime_archive(w.root / "scratch");
    Peer peer([&](httplib::Server& s) {
        s.Get("/cdn/runtime/jre-17-linux-x64.tar.gz",
              [&](const httplib::Request&, httplib::Response& res) { res.set_content(archive, "application/gzip"); });
    });
    w.host.config.backend_url = peer.url();
    w.host.config.digests[w.host.platform.runtime_digest_key] = sha256_hex(archive);
    w.root_java_paths();
    const fs::path g = w.game_dir();
    const fs::path jre = g / "runtime/jre-17";

    // tar is killed after it created an empty bin/java, as when the launcher died under it.
    w.fake_tool("tar", "mkdir -p \"$4/jdk/bin\" && : > \"$4/jdk/bin/java\" && kill -9 $$");
    auto first = ensure_effective_java(w.host, w.app, std::nullopt, "", g);
    ASSERT_FALSE(first.has_value());
    EXPECT_EQ(first.error(), "tar extraction failed");
    EXPECT_FALSE(find_executable_in_dir(jre).has_value()) << "a half-unpacked java must not be found";

    // An older run's partial folder is cleared; the next launch unpacks again with the real tar.
    write_file(runtime_staging_dir(g) / "jdk/bin/leftover", "x");
    fs::remove(w.bin / "tar");
    fs::create_symlink("/usr/bin/tar", w.bin / "tar");
    auto second = ensure_effective_java(w.host, w.app, std::nullopt, "", g);
    ASSERT_TRUE(second.has_value()) << second.error();
    EXPECT_EQ(*second, (jre / "jdk/bin/java").string());
    EXPECT_EQ(read_file(*second), "#!/bin/sh\necho real\n");
    EXPECT_FALSE(fs::exists(runtime_staging_dir(g)));
    EXPECT_FALSE(fs::exists(jre / "jdk/bin/leftover"));
    EXPECT_FALSE(contains_line(w.sink->logs(), "> Найдена портативная Java 17: " + (jre / "jdk/bin/java").string()));
}

// A manifest served by the peer; files under /files/ are served with their bytes.
struct ManifestWorld {
    ToolWorld w;
    std::map<std::string, std::string> files;
    nlohmann::json manifest = {{"files", nlohmann::json::array()}};
    Peer peer{[this](httplib::Server& s) {
        s.Get("/api/modpack/manifest", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(manifest.dump(), "application/json");
        });
        s.Get(R"(/files/(.*))", [this](const httplib::Request& req, httplib::Response& res) {
            auto it = files.find(req.matches[1].str());
            if (it == files.end())
                res.status = 404;
            else
                res.set_content(it->second, "application/octet-stream");
        });
    }};
    // Manifest addresses naming 127.0.0.1 are rewritten to the default backend's host: make that the peer.
    ManifestWorld() { w.host.config.backend_url = peer.url(); }
    void add(const std::string& path, const std::string& served, std::optional<std::string> sha256 = std::nullopt,
             std::optional<size_t> size = std::nullopt) {
        files[path] = served;
        nlohmann::json e = {
            {"path", path}, {"url", peer.url("/files/" + path)}, {"size", size.value_or(served.size())}};
        if (sha256) e["sha256"] = *sha256;
        manifest["files"].push_back(e);
    }
    std::vector<std::string> fetched() const {
        std::vector<std::string> out;
        for (const auto& s : peer.seen())
            if (s.path.starts_with("/files/")) out.push_back(s.path.substr(7));
        // Fetched several at once: no fixed order.
        std::sort(out.begin(), out.end());
        return out;
    }
    void sync() { sync_modpack(w.host, w.app, w.game_dir(), peer.url(), "vanguard"); }
};

TEST(ManifestReach, TheLaunchersOwnAreasAreNeverWritten) {
    ManifestWorld m;
    for (const char* path :
         {"runtime/jre-17/bin/java", "bin/authlib-injector.jar", "libraries/a/b.jar", "versions/1.20.1/1.20.1.json",
          "natives/lib.so", "launcher-settings.json", "forge-installer.jar", "./bin/x.jar", "mods/./../bin/y.jar",
          "runtime", "logs/launcher-2099-01-01.log"})
        m.add(path, "planted");
    for (const char* path : {"mods/ok.jar", "config/runtime/x.toml", "Bin/case.jar", "mods/bin/z.jar"})
        m.add(path, "fine");
    m.sync();
    EXPECT_EQ(m.fetched(),
              (std::vector<std::string>{"Bin/case.jar", "config/runtime/x.toml", "mods/bin/z.jar", "mods/ok.jar"}));
    EXPECT_FALSE(fs::exists(m.w.game_dir() / "bin"));
    EXPECT_FALSE(fs::exists(m.w.game_dir() / "launcher-settings.json"));
    EXPECT_FALSE(fs::exists(m.w.game_dir() / "logs"));

    // On macOS the file system ignores case, so "Bin/" is bin/ there.
    EXPECT_TRUE(in_managed_area("Bin/case.jar", true));
    EXPECT_FALSE(in_managed_area("Bin/case.jar", false));
}

TEST(ManifestReach, DigestsDecideWhenGiven) {
    ManifestWorld m;
    const fs::path g = m.w.game_dir();
    const std::string good = "the real mod";
    // Same size, other bytes on disk: fetched again because the digest differs.
    write_file(g / "mods/tampered.jar", std::string(good.size(), 'x'));
    m.add("mods/tampered.jar", good, sha256_hex(good));
    // Up to date by digest: not fetched.
    write_file(g / "mods/same.jar", good);
    m.add("mods/same.jar", good, sha256_hex(good));
    // The server sends other bytes than the digest names: nothing is put in place.
    m.add("mods/wrong.jar", "evil bytes!!", sha256_hex(good), good.size());
    // No digest: the size rule alone.
    write_file(g / "mods/nodigest.jar", std::string(good.size(), 'y'));
    m.add("mods/nodigest.jar", good);
    m.sync();
    // The wrong bytes are asked for once more before the file counts as missing.
    EXPECT_EQ(m.fetched(), (std::vector<std::string>{"mods/tampered.jar", "mods/wrong.jar", "mods/wrong.jar"}));
    EXPECT_EQ(read_file(g / "mods/tampered.jar"), good);
    EXPECT_FALSE(fs::exists(g / "mods/wrong.jar"));
    EXPECT_EQ(read_file(g / "mods/nodigest.jar"), std::string(good.size(), 'y'));
    for (const auto& e : fs::directory_iterator(g / "mods"))
        EXPECT_FALSE(e.path().filename().string().ends_with(".part")) << e.path();
}

// A backend answering every request the stages send through curl, each with a minimal good reply.
void serve_every_curl_endpoint(httplib::Server& s) {
    s.Post("/api/launcher/verify-launch", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(R"({"success":true,"launchTicket":"t"})", "application/json");
    });
    s.Post("/api/auth/dev-login",
           [](const httplib::Request&, httplib::Response& res) { res.set_content("{}", "application/json"); });
    s.Get("/api/modpack/manifest", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(R"({"files":[]})", "application/json");
    });
    s.Get("/yggdrasil",
          [](const httplib::Request&, httplib::Response& res) { res.set_content("{}", "application/json"); });
    s.Get("/file", [](const httplib::Request&, httplib::Response& res) { res.set_content("x", "text/plain"); });
}

TEST(RequestLimits, EveryCurlRunHasTimeoutsAndJsonRepliesACap) {
    ToolWorld w;
    Peer peer(serve_every_curl_endpoint);
    const fs::path log = w.root / "curl-args.txt";
    w.fake_tool("curl", "printf '%s\\n' \"$*\" >> '" + log.string() + "'\nexec /usr/bin/curl \"$@\"");

    ASSERT_TRUE(request_launch_ticket(w.host, w.app, "u", peer.url()).has_value());
    ASSERT_TRUE(dev_login(w.host, peer.url()).has_value());
    sync_modpack(w.host, w.app, w.game_dir(), peer.url(), "vanguard");
    EXPECT_TRUE(probe_yggdrasil(w.host, peer.url("/yggdrasil")));
    ASSERT_TRUE(download_file(w.host, peer.url("/file"), w.root / "out/file").has_value());

    std::vector<std::string> runs;
    std::istringstream in(read_file(log));
    for (std::string line; std::getline(in, line);) runs.push_back(line);
    ASSERT_EQ(runs.size(), 5u);
    for (size_t i = 0; i < runs.size(); ++i) {
        SCOPED_TRACE(runs[i]);
        EXPECT_NE(runs[i].find("--connect-timeout "), std::string::npos);
        EXPECT_NE(runs[i].find("--speed-limit 1024 --speed-time 60"), std::string::npos);
        // The four JSON requests are capped; the file download is not.
        EXPECT_EQ(runs[i].find("--max-filesize 16777216") != std::string::npos, i < 4);
    }
    EXPECT_NE(runs[4].find("--connect-timeout 15"), std::string::npos);
}

// curl expands {a,b} and [1-9] in a URL into many requests unless told not to.
TEST(RequestLimits, EveryCurlRunTakesTheUrlLiterally) {
    ToolWorld w;
    Peer peer(serve_every_curl_endpoint);
    // One argument a line, each run closed by a line of its own.
    const fs::path log = w.root / "curl-args.txt";
    w.fake_tool("curl", "printf '%s\\n' \"$@\" '<end>' >> '" + log.string() + "'\nexec /usr/bin/curl \"$@\"");

    ASSERT_TRUE(request_launch_ticket(w.host, w.app, "u", peer.url()).has_value());
    ASSERT_TRUE(dev_login(w.host, peer.url()).has_value());
    sync_modpack(w.host, w.app, w.game_dir(), peer.url(), "a{b,c}[1-3]");
    EXPECT_TRUE(probe_yggdrasil(w.host, peer.url("/yggdrasil")));
    ASSERT_TRUE(download_file(w.host, peer.url("/file"), w.root / "out/file").has_value());
    download_files(w.host, {{peer.url("/file"), w.root / "out/batch", ""}}, 2, [](size_t) {});

    std::vector<std::vector<std::string>> runs(1);
    std::istringstream in(read_file(log));
    for (std::string line; std::getline(in, line);) {
        if (line == "<end>")
            runs.emplace_back();
        else
            runs.back().push_back(line);
    }
    runs.pop_back();
    ASSERT_EQ(runs.size(), 6u) << read_file(log);
    for (const auto& run : runs) {
        SCOPED_TRACE(run.back());
        EXPECT_EQ(std::count(run.begin(), run.end(), "-g"), 1);
        EXPECT_EQ(std::count(run.begin(), run.end(), "-s"), 1);
    }

    // The profile reaches the backend as one request with the profile unchanged.
    size_t manifests = 0;
    for (const auto& s : peer.seen())
        if (s.path == "/api/modpack/manifest") ++manifests;
    EXPECT_EQ(manifests, 1u);
    const auto requests = peer.requests();
    EXPECT_EQ(std::count(requests.begin(), requests.end(), "GET /api/modpack/manifest?profile=a{b,c}[1-3]"), 1);
    EXPECT_TRUE(
        std::count(runs[2].begin(), runs[2].end(), peer.url() + "/api/modpack/manifest?profile=a%7Bb%2Cc%7D%5B1-3%5D"))
        << runs[2].back();
}

TEST(RequestLimits, OversizedRepliesAreRefusedWithTheCap) {
    ToolWorld w;
    const std::string big(17 * 1024 * 1024, ' ');
    Peer peer([&](httplib::Server& s) {
        // With Content-Length curl refuses in advance; chunked, the host stops reading.
        s.Post("/sized/api/launcher/verify-launch", [&](const httplib::Request&, httplib::Response& res) {
            res.set_content(big + "{}", "application/json");
        });
        s.Post("/chunked/api/launcher/verify-launch", [&](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider("application/json", [&](size_t offset, httplib::DataSink& sink) {
                if (offset >= big.size()) {
                    sink.done();
                    return true;
                }
                return sink.write(big.data() + offset, std::min<size_t>(65536, big.size() - offset));
            });
        });
        s.Post("/chunked/api/auth/dev-login", [&](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider("application/json", [&](size_t offset, httplib::DataSink& sink) {
                if (offset >= big.size()) {
                    sink.done();
                    return true;
                }
                return sink.write(big.data() + offset, std::min<size_t>(65536, big.size() - offset));
            });
        });
        s.Post("/deep/api/auth/dev-login", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(std::string(100000, '[') + std::string(100000, ']'), "application/json");
        });
    });
    for (const char* base : {"/sized", "/chunked"}) {
        SCOPED_TRACE(base);
        auto r = request_launch_ticket(w.host, w.app, "u", peer.url(base));
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error(), "Неверный ответ сервера авторизации: the reply exceeds the 16 MB limit");
    }
    auto login = dev_login(w.host, peer.url("/chunked"));
    ASSERT_FALSE(login.has_value());
    EXPECT_EQ(login.error(), "Некорректный ответ от сервера: the reply exceeds the 16 MB limit");
    auto deep = dev_login(w.host, peer.url("/deep"));
    ASSERT_FALSE(deep.has_value());
    EXPECT_EQ(deep.error(), "Некорректный ответ от сервера: JSON nested deeper than 64 levels");
}

TEST(DownloadTemporaries, StaleTemporariesGoAndLongNamesStillDownload) {
    ToolWorld w;
    Peer peer([](httplib::Server& s) {
        s.Get(R"(/files/(.*))",
              [](const httplib::Request&, httplib::Response& res) { res.set_content("mod", "text/plain"); });
    });
    const fs::path dir = w.root / "mods";
    const fs::path stale = dir / ".a.jar.0123456789abcdef.part";
    const fs::path fresh = dir / ".a.jar.fedcba9876543210.part";
    const fs::path other = dir / ".b.jar.0123456789abcdef.part";
    for (const auto& p : {stale, fresh, other}) write_file(p, "half");
    const auto two_days_ago = fs::file_time_type::clock::now() - std::chrono::hours(48);
    fs::last_write_time(stale, two_days_ago);
    fs::last_write_time(other, two_days_ago);
    ASSERT_TRUE(download_file(w.host, peer.url("/files/a.jar"), dir / "a.jar").has_value());
    EXPECT_FALSE(fs::exists(stale)) << "a day-old temporary of this destination is removed";
    EXPECT_TRUE(fs::exists(fresh)) << "a fresh one may belong to a running download";
    EXPECT_TRUE(fs::exists(other)) << "another destination's temporaries are not touched";

    // Names up to the file-system limit download; the temporary name is cut to fit.
    for (size_t len : {230u, 250u, 255u}) {
        const std::string name = std::string(len - 4, 'm') + ".jar";
        auto r = download_file(w.host, peer.url("/files/" + name), dir / name);
        ASSERT_TRUE(r.has_value()) << len << ": " << r.error();
        EXPECT_EQ(read_file(dir / name), "mod");
    }
    // A name of two-byte letters is cut between letters, never inside one.
    std::string letters;
    while (letters.size() + 2 <= 250) letters += "ж";
    auto r = download_file(w.host, peer.url("/files/x"), dir / (letters + ".j"));
    ASSERT_TRUE(r.has_value()) << r.error();
}

}  // namespace
}  // namespace tarnhold
