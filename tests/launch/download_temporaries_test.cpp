// Downloads' temporary files: stale ones go, long names still download.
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

TEST(DownloadTemporaries, StaleTemporariesGoAndLongNamesStillDownload) {
    ToolWorld w;
    Peer peer([](httplib::Server& s) {
        s.Get(R"(/files/(.*))",
              [](const httplib::Request&, httplib::Response& res) { res.set_content("mod", "text/plain"); });
    });
    const fs::path dir = w.root / "mods";
    // A temporary's name is a dot, the destination's name, a dot, 16 hex digits and ".part", which
    // adds 23 bytes to the name.
    const fs::path stale = dir / ".a.jar.0123456789abcdef.part";
    const fs::path fresh = dir / ".a.jar.fedcba9876543210.part";
    const fs::path other = dir / ".b.jar.0123456789abcdef.part";
    for (const auto& p : {stale, fresh, other}) write_file(p, "half");
    const auto two_days_ago = fs::file_time_type::clock::now() - std::chrono::hours(48);
    // The age is set after the files are written, since writing would make them fresh again.
    fs::last_write_time(stale, two_days_ago);
    fs::last_write_time(other, two_days_ago);
    // The cleanup is a side effect of downloading a.jar, so only temporaries that carry this name
    // are candidates.
    ASSERT_TRUE(download_file(w.host, peer.url("/files/a.jar"), dir / "a.jar").has_value());
    EXPECT_FALSE(fs::exists(stale)) << "a day-old temporary of this destination is removed";
    EXPECT_TRUE(fs::exists(fresh)) << "a fresh one may belong to a running download";
    EXPECT_TRUE(fs::exists(other)) << "another destination's temporaries are not touched";

    // Names up to the file-system limit download; the temporary name is cut to fit.
    for (size_t len : {230u, 250u, 255u}) {
        // The name is exactly len bytes long. With the 23 extra bytes, 230 becomes 253 and still
        // fits into 255, while 250 and 255 would become 273 and 278 and must be cut.
        const std::string name = std::string(len - 4, 'm') + ".jar";
        auto r = download_file(w.host, peer.url("/files/" + name), dir / name);
        ASSERT_TRUE(r.has_value()) << len << ": " << r.error();
        EXPECT_EQ(read_file(dir / name), "mod");
    }
    // A name of two-byte letters is cut between letters, never inside one.
    std::string letters;
    while (letters.size() + 2 <= 250) letters += "ж";
    // The loop stops at 125 letters, or 250 bytes, and the suffix makes 252, so the name itself is
    // valid and only the temporary name needs cutting.
    auto r = download_file(w.host, peer.url("/files/x"), dir / (letters + ".j"));
    ASSERT_TRUE(r.has_value()) << r.error();
}

}  // namespace
}  // namespace tarnhold
