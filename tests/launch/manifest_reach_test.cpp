// The manifest's reach: what it may write in the game directory, and digests when it gives them.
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
          "runtime", "logs/launcher-2099-01-01.log", ".launch.lock", "support/x.tar.gz", "launcher_profiles.json",
          "assets/objects/aa/aa"})
        m.add(path, "planted");
    // A control character anywhere: a NUL would end the name at "launcher-settings.json" on disk.
    int k = 0;
    for (const std::string path :
         {std::string("launcher-settings.json\0", 23), std::string("forge-installer.jar\0", 20),
          std::string("mods/a\n> forged line.jar"), std::string("mods/tab\t.jar"), std::string("mods/del\x7f.jar")}) {
        const std::string served = "ctl" + std::to_string(k++);
        m.files[served] = "planted";
        m.manifest["files"].push_back({{"path", path}, {"url", m.peer.url("/files/" + served)}, {"size", 7}});
    }
    m.manifest["files"].push_back(
        {{"path", "mods/url.jar"}, {"url", m.peer.url("/files/mods/ok.jar\n> forged")}, {"size", 4}});
    for (const char* path : {"mods/ok.jar", "config/runtime/x.toml", "Bin/case.jar", "mods/bin/z.jar"})
        m.add(path, "fine");
    m.sync();
    EXPECT_EQ(m.fetched(),
              (std::vector<std::string>{"Bin/case.jar", "config/runtime/x.toml", "mods/bin/z.jar", "mods/ok.jar"}));
    EXPECT_FALSE(fs::exists(m.w.game_dir() / "bin"));
    EXPECT_FALSE(fs::exists(m.w.game_dir() / "launcher-settings.json"));
    EXPECT_FALSE(fs::exists(m.w.game_dir() / "logs"));
    EXPECT_FALSE(fs::exists(m.w.game_dir() / ".launch.lock"));
    EXPECT_FALSE(fs::exists(m.w.game_dir() / "forge-installer.jar"));
    EXPECT_FALSE(fs::exists(m.w.game_dir() / "assets"));
    for (const auto& line : m.w.sink->logs()) EXPECT_EQ(line.find("forged"), std::string::npos) << line;

    // On macOS the file system ignores case, so "Bin/" is bin/ there.
    EXPECT_TRUE(in_managed_area("Bin/case.jar", true));
    EXPECT_FALSE(in_managed_area("Bin/case.jar", false));
}

TEST(ManifestReach, AFileIsTheManifestsSizeOrNotThereAndNoReplyRunsPastIt) {
    ManifestWorld m;
    std::atomic<size_t> endless_sent{0};
    m.peer.server.Get("/endless", [&](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("application/octet-stream", [&](size_t, httplib::DataSink& sink) {
            const std::string chunk(64 * 1024, 'e');
            if (endless_sent > (size_t(1) << 30) || !sink.write(chunk.data(), chunk.size())) return false;
            endless_sent += chunk.size();
            return true;
        });
    });
    m.add("mods/short.jar", std::string(100, 's'), std::nullopt, 1000);
    m.add("mods/long.jar", std::string(5000, 'l'), std::nullopt, 1000);
    m.add("mods/right.jar", std::string(1000, 'r'), std::nullopt, 1000);
    m.manifest["files"].push_back({{"path", "mods/endless.jar"}, {"url", m.peer.url("/endless")}, {"size", 1000}});
    m.sync();
    const fs::path mods = m.w.game_dir() / "mods";
    EXPECT_TRUE(fs::exists(mods / "right.jar"));
    for (const char* name : {"short.jar", "long.jar", "endless.jar"}) EXPECT_FALSE(fs::exists(mods / name)) << name;
    // Stopped near the expected size, not at the server's end; no temporary longer than its file is kept.
    EXPECT_LT(endless_sent.load(), size_t(256) << 20);
    std::error_code ec;
    for (fs::recursive_directory_iterator it(m.w.game_dir(), ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file() && it->path().filename() != "right.jar") {
            EXPECT_LE(fs::file_size(it->path()), 1000u) << it->path();
        }
    const auto logs = m.w.sink->logs();
    for (const char* name : {"short.jar", "long.jar", "endless.jar"})
        EXPECT_TRUE(std::any_of(logs.begin(), logs.end(), [&](const std::string& l) {
            return l.starts_with(std::string("> Не удалось загрузить mods/") + name);
        })) << name;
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

}  // namespace
}  // namespace tarnhold
