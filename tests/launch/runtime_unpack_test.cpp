// Unpacking the Java runtime: a killed unpack never counts as installed.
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

}  // namespace
}  // namespace tarnhold
