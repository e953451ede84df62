// Switching build profiles: each launch's mods/ holds the chosen profile's files and the player's own,
// the launcher's files of other profiles wait in their stores, and a switch back downloads nothing.
#include <gtest/gtest.h>

#include <map>

#include "launch/modpack.hpp"
#include "platform/crypto.hpp"
#include "support/devserver.hpp"
#include "support/http_peer.hpp"
#include "support/worlds.hpp"

namespace tarnhold::test {
namespace {

using ojson = nlohmann::ordered_json;

// Every file below a folder, by path relative to it.
std::map<std::string, std::string> profile_tree(const fs::path& dir) {
    std::map<std::string, std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        if (it->is_regular_file()) out[it->path().lexically_relative(dir).generic_string()] = read_file(it->path());
    return out;
}

std::vector<std::string> mod_names(const std::map<std::string, std::string>& tree, std::vector<std::string> extra) {
    for (const auto& [path, bytes] : tree)
        if (path.starts_with("mods/")) extra.push_back(path.substr(5));
    std::sort(extra.begin(), extra.end());
    return extra;
}

TEST(ProfileSwitch, ApexScoutApexKeepsTheModSetsApartAndTheWayBackDownloadsNothing) {
    if (!fs::exists(devserver_binary())) GTEST_SKIP() << "tarnhold-devserver is not built at " << devserver_binary();
    auto fixtures = launch_fixtures();
    ASSERT_TRUE(fixtures) << fixtures.error();
    DevServer server(*fixtures, "profiles-signing-key-0123456789ab");
    World w;
    w.host.config.backend_url = server.base();
    const fs::path g = w.game_dir();
    const auto apex = profile_tree(*fixtures / "cdn/modpacks/apex");
    const auto scout = profile_tree(*fixtures / "cdn/modpacks/scout");
    // The two share a mod name with other bytes, and a config file.
    ASSERT_TRUE(apex.contains("mods/tarnhold-core-4.0.0.jar") && scout.contains("mods/tarnhold-core-4.0.0.jar"));
    ASSERT_NE(apex.at("mods/tarnhold-core-4.0.0.jar"), scout.at("mods/tarnhold-core-4.0.0.jar"));

    write_file(g / "mods/players-own.jar", "mine");
    write_file(g / "mods/.battle-hud-1.4.2.jar.0123456789abcdef.part", "half");  // a killed older launcher's
    auto sync = [&](const char* profile) { sync_modpack(w.host, w.app, g, server.base(), profile); };
    auto expect_profile = [&](const std::map<std::string, std::string>& tree) {
        EXPECT_EQ(dir_names(g / "mods"), mod_names(tree, {"players-own.jar"}));
        for (const auto& [path, bytes] : tree) EXPECT_TRUE(read_file(g / path) == bytes) << path;
        EXPECT_EQ(read_file(g / "mods/players-own.jar"), "mine");
    };

    sync("apex");
    expect_profile(apex);
    sync("scout");
    expect_profile(scout);
    EXPECT_EQ(dir_names(g / "profiles/apex/mods"), mod_names(apex, {}));

    const size_t before = server.settled_requests().size();
    sync("apex");
    expect_profile(apex);
    const auto all = server.settled_requests();
    EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<long>(before), all.end()),
              std::vector<std::string>{"GET /api/modpack/manifest?profile=apex 200"});
}

// Two profiles served by a peer that counts the file requests.
class TwoProfiles : public ::testing::Test {
protected:
    World w;
    Peer peer;
    fs::path g = w.game_dir();
    std::map<std::string, ojson> manifests;
    std::atomic<int> file_requests{0};

    void SetUp() override {
        peer.server.Get("/api/modpack/manifest", [this](const httplib::Request& req, httplib::Response& res) {
            res.set_content(manifests[req.get_param_value("profile")].dump(), "application/json");
        });
        peer.server.Get(R"(/files/(.*))", [this](const httplib::Request& req, httplib::Response& res) {
            ++file_requests;
            res.set_content(body_of(req.matches[1].str()), "application/octet-stream");
        });
        peer.start();
        w.host.config.backend_url = peer.base();
        fs::create_directories(g / "mods");
    }
    static std::string body_of(const std::string& name) { return "<bytes of " + name + ">"; }
    void add(const std::string& profile, const std::string& path, const std::string& file) {
        manifests[profile]["files"].push_back({{"path", path},
                                               {"url", peer.url("/files/" + file)},
                                               {"size", body_of(file).size()},
                                               {"sha256", sha256_hex(body_of(file))}});
    }
    void sync(const std::string& profile) { sync_modpack(w.host, w.app, g, peer.base(), profile); }
};

TEST_F(TwoProfiles, OnlyFilesTheLauncherPutThereAreEverMoved) {
    add("one", "mods/shared.jar", "shared");
    add("one", "mods/only-one.jar", "only-one");
    add("one", "mods/replaced.jar", "replaced");
    add("two", "mods/shared.jar", "shared");
    add("two", "mods/two.jar", "two");
    // The player's own copy of a file of "two", byte for byte: up to date, but never the launcher's.
    write_file(g / "mods/two.jar", body_of("two"));

    sync("one");
    EXPECT_EQ(dir_names(g / "mods"),
              (std::vector<std::string>{"only-one.jar", "replaced.jar", "shared.jar", "two.jar"}));
    // The player puts their own file over one of the launcher's.
    write_file(g / "mods/replaced.jar", "the player's build");
    sync("two");
    EXPECT_EQ(dir_names(g / "mods"), (std::vector<std::string>{"replaced.jar", "shared.jar", "two.jar"}));
    EXPECT_EQ(read_file(g / "mods/replaced.jar"), "the player's build");
    EXPECT_EQ(dir_names(g / "profiles/one/mods"), std::vector<std::string>{"only-one.jar"});
    EXPECT_EQ(file_requests.load(), 3);  // "two.jar" was there already

    sync("one");
    // Back without a download, except the file the player had replaced (the sync's own rule).
    EXPECT_EQ(file_requests.load(), 4);
    EXPECT_EQ(dir_names(g / "mods"),
              (std::vector<std::string>{"only-one.jar", "replaced.jar", "shared.jar", "two.jar"}));
    EXPECT_EQ(read_file(g / "mods/two.jar"), body_of("two"));
    EXPECT_TRUE(dir_names(g / "profiles/one/mods").empty());

    // A damaged record vouches for nothing: nothing is moved.
    write_file(g / "profiles/installed.json", "{\"files\": [");
    sync("two");
    EXPECT_EQ(dir_names(g / "mods"),
              (std::vector<std::string>{"only-one.jar", "replaced.jar", "shared.jar", "two.jar"}));
}

// A manifest cannot write into the launcher's stores or its staging folder.
TEST_F(TwoProfiles, TheStoresAndTheStagingFolderAreOutOfTheManifestsReach) {
    add("one", "profiles/installed.json", "forged");
    add("one", "profiles/one/mods/x.jar", "forged");
    add("one", ".downloads/x.part", "forged");
    add("one", "mods/ok.jar", "ok");
    sync("one");
    EXPECT_EQ(file_requests.load(), 1);
    EXPECT_FALSE(fs::exists(g / "profiles/one"));
    EXPECT_EQ(read_file(g / "mods/ok.jar"), body_of("ok"));

    // A profile id that is not a plain name still gets a store of its own inside profiles/.
    add("../up", "mods/up.jar", "up");
    sync("../up");
    sync("one");
    const auto stores = dir_names(g / "profiles");
    ASSERT_EQ(stores.size(), 2u);
    EXPECT_EQ(stores[0], "installed.json");
    EXPECT_TRUE(stores[1].starts_with("profile-")) << stores[1];
    EXPECT_EQ(read_file(g / "profiles" / stores[1] / "mods/up.jar"), body_of("up"));
    EXPECT_FALSE(fs::exists(g / "up"));
    EXPECT_FALSE(fs::exists(g / "mods/up.jar"));
}

}  // namespace
}  // namespace tarnhold::test
