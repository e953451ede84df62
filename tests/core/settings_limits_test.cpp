// Damaged settings files: one that cannot be read, and what is not a regular file of sane size.
#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <future>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "core/settings.hpp"
#include "support/worlds.hpp"

using namespace tarnhold;
namespace fs = std::filesystem;

namespace {

const std::string kTyped =
    R"({"ram_mb":"8192","java_path":"/opt/my java/bin/java","backend_url":"https://b.example","auto_connect_server":"s:1","fullscreen":true,"profile":"apex"})";

LauncherSettings typed(const HostContext& host) {
    auto s = default_settings(host.config);
    s.ram_mb = 6144;
    s.profile = "scout";
    return s;
}

// get_settings on its own thread: a read that blocks must fail the test, not hang it.
std::optional<LauncherSettings> get_settings_within(const HostContext& host, std::chrono::seconds limit,
                                                    const fs::path& fifo = {}) {
    std::packaged_task<LauncherSettings()> task([&] { return get_settings(host); });
    auto result = task.get_future();
    std::thread t(std::move(task));
    const bool done = result.wait_for(limit) == std::future_status::ready;
    if (!done && !fifo.empty()) {
        // Release the blocked reader so the thread can end.
        int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) ::close(fd);
    }
    t.join();
    if (!done) return std::nullopt;
    return result.get();
}

}  // namespace

TEST(SettingsLimits, AFileThatCannotBeReadIsKeptBeforeASaveReplacesIt) {
    test::HostWorld w;
    const fs::path file = w.game_dir() / "launcher-settings.json";
    const fs::path kept = w.game_dir() / "launcher-settings.json.unreadable";
    test::write_file(file, kTyped);
    EXPECT_EQ(get_settings(w.host), default_settings(w.host.config));

    ASSERT_TRUE(save_settings(typed(w.host), w.host).has_value());
    EXPECT_EQ(test::read_file(kept), kTyped) << "what the player typed is kept byte for byte";
    EXPECT_EQ(get_settings(w.host), typed(w.host));

    // A readable file is simply replaced; the kept copy stays as it was.
    ASSERT_TRUE(save_settings(default_settings(w.host.config), w.host).has_value());
    EXPECT_EQ(test::read_file(kept), kTyped);

    // One copy: the next unreadable file takes its place.
    test::write_file(file, "{ cut sho");
    ASSERT_TRUE(save_settings(typed(w.host), w.host).has_value());
    EXPECT_EQ(test::read_file(kept), "{ cut sho");
    int extra = 0;
    for (auto& e : fs::directory_iterator(w.game_dir())) extra += e.is_regular_file();
    EXPECT_EQ(extra, 2);
}

TEST(SettingsLimits, OnlyARegularFileOfSaneSizeIsRead) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
    };
    const std::string valid =
        R"({"ram_mb":8192,"java_path":"","backend_url":"https://b.example","auto_connect_server":"s:1","fullscreen":true})";
    const std::vector<Case> cases = {
        {"FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
        {"link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }},
        {"directory", [](const fs::path& p) { fs::create_directories(p); }},
        {"valid JSON padded past 1 MB",
         [&](const fs::path& p) { test::write_file(p, valid + std::string(1100000, ' ')); }},
        {"nested deeper than the limit",
         [](const fs::path& p) { test::write_file(p, std::string(100000, '[') + std::string(100000, ']')); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::HostWorld w;
        fs::create_directories(w.game_dir());
        const fs::path file = w.game_dir() / "launcher-settings.json";
        c.make(file);
        auto got = get_settings_within(w.host, std::chrono::seconds(60), file);
        // Every case runs even after one fails: each is its own way of wedging the read.
        if (!got.has_value()) {
            ADD_FAILURE() << "get_settings blocked";
            continue;
        }
        EXPECT_EQ(*got, default_settings(w.host.config));
    }
}

TEST(SettingsLimits, WhatIsSavedCanBeReadBackOrIsRefusedWhole) {
    test::HostWorld w;
    auto big = typed(w.host);
    ASSERT_TRUE(save_settings(big, w.host).has_value());
    big.java_path = std::string(3 * 1024 * 1024, 'j');
    auto refused = save_settings(big, w.host);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Настройки не сохранены: они занимают больше 1 МБ");
    EXPECT_EQ(get_settings(w.host), typed(w.host)) << "the stored settings stay as they were";
    // Just under the limit is stored and read back whole.
    big.java_path = std::string(900 * 1024, 'j');
    ASSERT_TRUE(save_settings(big, w.host).has_value());
    EXPECT_EQ(get_settings(w.host).java_path.size(), 900u * 1024);
}
