// A full disk is named as such, with the folder, wherever a download or an unpack runs out of room;
// other write failures keep their own text.
#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <thread>

#include "core/game_dir.hpp"
#include "core/settings.hpp"
#include "launch/modpack.hpp"
#include "launch/tools.hpp"
#include "platform/process.hpp"
#include "support/http_peer.hpp"
#include "support/small_disk.hpp"
#include "support/worlds.hpp"

namespace tarnhold::test {
namespace {

std::string noise(size_t n) {
    std::mt19937 rng(7);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(rng());
    return s;
}

TEST(FullDisk, DownloadsUnpacksAndModsSaySoWithTheFolder) {
    SmallDisk disk("512k");
    if (!disk.available()) GTEST_SKIP() << "no mount namespace for a small tmpfs here";
    const std::string big = noise(2 * 1024 * 1024);
    // In the mod sync both files download at once: the big one waits until the small one has landed,
    // so that the small one never meets a disk the big one already filled.
    fs::path land_first;
    Peer peer([&](httplib::Server& s) {
        s.Get("/big", [&](const httplib::Request&, httplib::Response& res) {
            for (int i = 0; i < 1000 && !land_first.empty() && !fs::exists(land_first); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            res.set_content(big, "application/octet-stream");
        });
        s.Get("/small", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("<small>", "application/octet-stream");
        });
    });
    ToolWorld w;
    const fs::path full = disk.path() / "downloads";

    // download_file: a disk that fills up, and a folder that cannot be written for another reason.
    auto r = download_file(w.host, peer.url("/big"), full / "runtime.tar.gz");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Недостаточно места на диске: " + full.string());
    EXPECT_TRUE(dir_names(full).empty()) << "the partial file must go";
    write_file(w.root / "a-file", "");
    r = download_file(w.host, peer.url("/small"), w.root / "a-file" / "x.jar");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("curl failed with status exit status: 23: ")) << r.error();

    // tar: the archive lies elsewhere, the unpacked tree does not fit.
    const fs::path src = w.root / "src";
    write_file(src / "jre/lib/modules", big);
    const fs::path archive = w.root / "jre.tar.gz";
    auto packed = run_collect({"tar", "-czf", archive.string(), "-C", src.string(), "."});
    ASSERT_TRUE(packed && packed->status.success());
    const fs::path unpack = disk.path() / "jre-17";
    fs::create_directories(unpack);
    auto x = extract_tar_gz(w.host, archive, unpack);
    ASSERT_FALSE(x);
    EXPECT_EQ(x.error(), "Недостаточно места на диске: " + unpack.string());

    // Mod sync: the file that does not fit is listed with the reason; the one that fits lands.
    fs::remove_all(disk.path() / "downloads");
    fs::remove_all(unpack);
    const fs::path g = disk.path() / "game";
    fs::create_directories(g / "mods");
    const nlohmann::ordered_json manifest = {{"files",
                                              {{{"path", "mods/small.jar"}, {"url", peer.url("/small")}},
                                               {{"path", "mods/big.jar"}, {"url", peer.url("/big")}}}}};
    peer.server.Get("/api/modpack/manifest", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(manifest.dump(), "application/json");
    });
    w.host.config.backend_url = peer.base();  // the manifest's local addresses stay the peer's
    land_first = g / "mods/small.jar";
    sync_modpack(w.host, w.app, g, peer.base(), "apex");
    const auto logs = w.sink->logs();
    EXPECT_NE(std::find(logs.begin(), logs.end(),
                        "> Не удалось загрузить mods/big.jar: Недостаточно места на диске: " + (g / "mods").string()),
              logs.end());
    EXPECT_EQ(read_file(g / "mods/small.jar"), "<small>");
    EXPECT_FALSE(fs::exists(g / "mods/big.jar"));

    // The settings file, on a disk that something else filled; the stored file stays as it was.
    HostContext settings_host = w.host;
    settings_host.env.home = disk.path() / "player";
    const fs::path settings_dir = settings_host.platform.game_dir(settings_host.env);
    auto first = save_settings(LauncherSettings{}, settings_host);
    ASSERT_TRUE(first) << first.error();
    const std::string stored = read_file(settings_dir / "launcher-settings.json");
    write_file(disk.path() / "filler", big);
    LauncherSettings changed;
    changed.ram_mb = 8192;
    auto saved = save_settings(changed, settings_host);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), "Недостаточно места на диске: " + settings_dir.string());
    EXPECT_EQ(read_file(settings_dir / "launcher-settings.json"), stored);
}

// A disk without room for one more folder entry: the game directory's folders cannot be made.
TEST(FullDisk, TheGameDirectorySaysSoWithTheFolder) {
    SmallDisk disk("1m,nr_inodes=4");
    if (!disk.available()) GTEST_SKIP() << "no mount namespace for a small tmpfs here";
    HostWorld w;
    w.host.env.home = disk.path() / "home";
    auto r = ensure_game_dirs(w.host);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("Недостаточно места на диске: " + disk.path().string())) << r.error();
}

}  // namespace
}  // namespace tarnhold::test
