/*
 * Exercises the round trip of launcher-settings.json: what get_settings accepts, what it falls
 * back to, and what save_settings writes or refuses. Most tests put a file into a fresh HostWorld
 * or save one, then read it back through get_settings and sometimes as raw bytes. Reading is
 * lenient, as a damaged file yields the defaults, while saving is strict and returns an error
 * text. Backend addresses are normalized on both paths.
 */
#include <gtest/gtest.h>

#include "core/game_dir.hpp"
#include "core/settings.hpp"
#include "support/worlds.hpp"

using namespace tarnhold;

namespace {
// Everything after ram_mb except profile, without the outer braces, so a case can spoil a single
// value and leave the rest valid.
const char* kValidRest =
    R"("java_path":"","backend_url":"https://b.example","auto_connect_server":"s:1","fullscreen":true)";
}

// The comparison fixes key order, two-space indentation and the absence of a final newline.
TEST(Settings, DefaultsWrittenByteForByte) {
    test::HostWorld w;
    auto d = get_settings(w.host);
    EXPECT_EQ(d, default_settings(w.host.config));
    EXPECT_FALSE(std::filesystem::exists(w.game_dir())) << "reading must create nothing";
    ASSERT_TRUE(save_settings(d, w.host).has_value());
    EXPECT_EQ(test::read_file(w.game_dir() / "launcher-settings.json"),
              "{\n"
              "  \"ram_mb\": 4096,\n"
              "  \"java_path\": \"\",\n"
              "  \"backend_url\": \"https://backend.example\",\n"
              "  \"auto_connect_server\": \"mc.example:25565\",\n"
              "  \"fullscreen\": false,\n"
              "  \"profile\": \"vanguard\"\n"
              "}");
    // Saving creates the whole folder layout, not just the settings file.
    for (auto sub : kGameSubdirs) EXPECT_TRUE(std::filesystem::is_directory(w.game_dir() / sub)) << sub;
    // No temporary file is left behind.
    int files = 0;
    for (auto& e : std::filesystem::directory_iterator(w.game_dir())) files += e.is_regular_file();
    EXPECT_EQ(files, 1);
}

// One bad field discards the whole file: the case with a quoted ram_mb has a usable profile, apex,
// and still gives the default one. 4294967296 is one more than a 32-bit unsigned value can hold. A
// null profile is damage, although a missing profile is accepted.
TEST(Settings, DamagedFilesGiveTheCompleteDefaults) {
    const std::string cases[] = {
        "",
        "not json",
        std::string("{\"ram_mb\":1,") + kValidRest + "} trailing",
        std::string("{\"ram_mb\":\"4096\",") + kValidRest + ",\"profile\":\"apex\"}",
        std::string("{\"ram_mb\":-5,") + kValidRest + "}",
        std::string("{\"ram_mb\":1.5,") + kValidRest + "}",
        std::string("{\"ram_mb\":4294967296,") + kValidRest + "}",
        R"({"ram_mb":1,"java_path":"","backend_url":"https://b.example","fullscreen":true})",
        R"({"ram_mb":1,"java_path":"","backend_url":"https://b.example","auto_connect_server":"s","fullscreen":"yes"})",
        std::string("{\"ram_mb\":1,") + kValidRest + ",\"profile\":null}",
        "[1,2]",
        std::string("{\"ram_mb\":1,\"java_path\":\"\xff\",") +
            R"("backend_url":"x","auto_connect_server":"s","fullscreen":true})",
    };
    for (const auto& text : cases) {
        test::HostWorld w;
        test::write_file(w.game_dir() / "launcher-settings.json", text);
        EXPECT_EQ(get_settings(w.host), default_settings(w.host.config)) << text;
    }
}

TEST(Settings, AcceptedFormsAndTheNextSaveDropsUnknownKeys) {
    test::HostWorld w;
    const auto file = w.game_dir() / "launcher-settings.json";
    test::write_file(
        file, R"({"fullscreen":false,"extra":[1],"auto_connect_server":"s:2","backend_url":"https://b.example/",)"
              R"("java_path":"/opt/java","ram_mb":3072})");
    // Key order is free, the unknown key is ignored, the absent profile becomes vanguard and the
    // address loses its trailing slash in memory only.
    auto s = get_settings(w.host);
    EXPECT_EQ(s.ram_mb, 3072u);
    EXPECT_EQ(s.java_path, "/opt/java");
    EXPECT_EQ(s.backend_url, "https://b.example");
    EXPECT_EQ(s.profile, "vanguard");
    EXPECT_NE(test::read_file(file).find("https://b.example/"), std::string::npos) << "reading never rewrites";
    ASSERT_TRUE(save_settings(s, w.host).has_value());
    EXPECT_EQ(test::read_file(file).find("extra"), std::string::npos);
}

TEST(Settings, SanitizeBackendUrl) {
    const Config c = test::example_config();
    // Outer whitespace goes first, including the UTF-8 no-break and em spaces, then trailing
    // slashes; if nothing is left, as with ////, the configured default is used. The localhost
    // match is case-sensitive and looks anywhere in the text, so my.localhost.dev is replaced
    // while LOCALHOST stays.
    const std::pair<std::string, std::string> cases[] = {
        {"  https://a.example/api///  ", "https://a.example/api"},
        {"https://a.example/x/y", "https://a.example/x/y"},
        {"http://localhost:3001/", c.backend_url},
        {"http://127.0.0.1", c.backend_url},
        {"https://my.localhost.dev", c.backend_url},
        {"http://LOCALHOST:3001", "http://LOCALHOST:3001"},
        {"////", c.backend_url},
        {" \t ", c.backend_url},
        {"\xC2\xA0https://a.example\xE2\x80\x83", "https://a.example"},
        {"", c.backend_url},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(sanitize_backend_url(in, c), out) << in;
}

TEST(Settings, SaveStoresOtherFieldsAsReceivedAndReportsDirectoryErrors) {
    test::HostWorld w;
    // Only the local address changes on the way through. The spaces in java_path survive, and an
    // empty profile stays empty, since the default is for a missing key.
    LauncherSettings s{512, "  spaced  ", "http://127.0.0.1:3001", "", true, ""};
    ASSERT_TRUE(save_settings(s, w.host).has_value());
    auto back = get_settings(w.host);
    EXPECT_EQ(back.ram_mb, 512u);
    EXPECT_EQ(back.java_path, "  spaced  ");
    EXPECT_EQ(back.backend_url, w.host.config.backend_url);
    EXPECT_EQ(back.profile, "");

    test::HostWorld blocked;
    // A file in place of a parent folder makes creating the directories fail, and the save must
    // hand that error on.
    test::write_file(blocked.root / "home/.local", "a file where a folder belongs");
    auto r = save_settings(s, blocked.host);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "Not a directory (os error 20)");
}

TEST(Settings, SaveRefusesAbsurdMemoryAndNonHttpAddressesKeepingTheFile) {
    const std::string ram = "Память для игры должна быть от 512 до 65536 МБ";
    const std::string url = "Адрес сервера должен начинаться с http:// или https://";
    struct Case {
        std::string name;
        std::uint32_t ram_mb;
        std::string backend_url;
        std::string error;  // empty: accepted
    };
    const std::vector<Case> cases = {
        {"no memory", 0, "https://b.example", ram},
        {"just below the floor", 511, "https://b.example", ram},
        {"the floor", 512, "https://b.example", ""},
        {"the ceiling", 65536, "https://b.example", ""},
        {"just above the ceiling", 65537, "https://b.example", ram},
        {"largest u32", 0xFFFFFFFFu, "https://b.example", ram},
        {"any text", 4096, "not a url", url},
        {"file scheme", 4096, "file:///etc/passwd", url},
        {"ftp scheme", 4096, "ftp://b.example", url},
        {"scheme alone", 4096, "https://", url},
        {"option-like text", 4096, "-K/etc/passwd", url},
        {"plain http", 4096, "http://b.example:3001", ""},
        {"scheme in capitals", 4096, "HTTPS://B.example", ""},
        {"empty means the default", 4096, "", ""},
        {"local address means the default", 4096, "http://localhost:3001", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::HostWorld w;
        // Differs from the settings saved below in nearly every field, so even a partial overwrite
        // would show.
        const LauncherSettings before{6144, "/opt/java", "https://kept.example", "s:1", false, "apex"};
        ASSERT_TRUE(save_settings(before, w.host).has_value());
        const std::string stored = test::read_file(w.game_dir() / "launcher-settings.json");
        // Without this check, two failed reads would compare as equal empty strings and the test
        // for an untouched file would prove nothing.
        ASSERT_FALSE(stored.empty());

        LauncherSettings s{c.ram_mb, "", c.backend_url, "s:1", true, "scout"};
        auto r = save_settings(s, w.host);
        const std::string after = test::read_file(w.game_dir() / "launcher-settings.json");
        if (c.error.empty()) {
            ASSERT_TRUE(r.has_value()) << r.error();
            EXPECT_EQ(get_settings(w.host).ram_mb, c.ram_mb);
        } else {
            ASSERT_FALSE(r.has_value());
            EXPECT_EQ(r.error(), c.error);
            // A refused save must leave the earlier file identical byte for byte, so validation
            // has to come before any write to it.
            EXPECT_EQ(after, stored);
        }
    }
}
