/*
 * Checks where the game directory lies on each platform and how ensure_game_dirs creates its
 * folders. The location cases are plain path computations, while the others work on a fresh
 * HostWorld on disk. Together they separate an obstacle inside the game directory, which is
 * tolerated, from one at or above it, which ends the call with the system's error text.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include "core/game_dir.hpp"
#include "support/worlds.hpp"

using namespace tarnhold;

TEST(GameDir, LocationPerPlatformAndEnvironment) {
    // The second field matters on Linux only: /data/xdg moves the directory there and changes
    // nothing on macOS. With neither value set, both platforms fall back to a relative path.
    const Environment with_home{"/home/p", std::nullopt, ""};
    const Environment with_xdg{"/home/p", "/data/xdg", ""};
    const Environment no_home{std::nullopt, std::nullopt, ""};
    EXPECT_EQ(Platform::macos_arm64().game_dir(with_home), "/home/p/Library/Application Support/tarnhold");
    EXPECT_EQ(Platform::macos_arm64().game_dir(with_xdg), "/home/p/Library/Application Support/tarnhold");
    EXPECT_EQ(Platform::linux_x64().game_dir(with_home), "/home/p/.local/share/tarnhold");
    EXPECT_EQ(Platform::linux_x64().game_dir(with_xdg), "/data/xdg/tarnhold");
    EXPECT_EQ(Platform::macos_arm64().game_dir(no_home), ".tarnhold");
    EXPECT_EQ(Platform::linux_x64().game_dir(no_home), ".tarnhold");
}

TEST(GameDir, SomethingInTheWayIsLeftAloneAndTheRestIsCreated) {
    test::HostWorld w;
    test::write_file(w.game_dir() / "versions", "not a folder");
    auto r = ensure_game_dirs(w.host);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(*r, w.game_dir());
    EXPECT_EQ(test::read_file(w.game_dir() / "versions"), "not a folder");
    EXPECT_TRUE(std::filesystem::is_directory(w.game_dir() / "libraries"));
    EXPECT_TRUE(ensure_game_dirs(w.host).has_value()) << "a second call finds everything in place";
}

TEST(GameDir, FirstFailureStopsWithTheSystemsText) {
    test::HostWorld w;
    std::filesystem::create_directories(w.root / "home/.local/share");
    if (::geteuid() != 0) {
        // Read and execute without write lets lookups through but blocks creating the game
        // directory inside, which gives error 13.
        std::filesystem::permissions(w.root / "home/.local/share",
                                     std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
        auto r = ensure_game_dirs(w.host);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error(), "Permission denied (os error 13)");
        // Write permission has to come back before the next step can put a file in this folder.
        std::filesystem::permissions(w.root / "home/.local/share", std::filesystem::perms::owner_all);
    }
    // Permission bits don't stop root; a file in a parent's place stops everyone.
    test::write_file(w.game_dir(), "file");
    auto r = ensure_game_dirs(w.host);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "Not a directory (os error 20)");
}
