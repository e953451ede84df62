// Downloads that continue where a cut transfer stopped, against real local peers that count the bytes
// they send, with the real curl.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "launch/tools.hpp"
#include "platform/crypto.hpp"
#include "support/http_peer.hpp"
#include "support/worlds.hpp"

namespace tarnhold::test {
namespace {

std::string random_bytes(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string out(n, '\0');
    for (auto& c : out) c = static_cast<char>(rng());
    return out;
}

const std::string kBody = random_bytes(10000, 1);
const std::string kOther = random_bytes(10000, 2);

// Two sources of the same destination, a cut at 60 % on the first request to /a.
struct TwoSources {
    ServedBytes a{kBody}, b{kBody};
    Peer peer;
    TwoSources() {
        a.serve(peer.server, "/a");
        b.serve(peer.server, "/b");
        peer.start();
        a.cut_at(6000);
    }
    size_t sent() const { return a.sent() + b.sent(); }
};

TEST(ResumableDownload, ACutTransferContinuesAndAnythingElseStartsFromZero) {
    struct Case {
        std::string name;
        DownloadExpect expect;
        std::function<void(TwoSources&, ToolWorld&, const fs::path& dest)> between;  // after the cut
        std::string second;                                                          // path of the second try
        std::vector<std::string> ranges_a, ranges_b;
        std::string content = kBody;
        double max_sent = 1.1;  // times the body, 0: not checked
    };
    const std::string other_digest = sha256_hex(kOther);
    const std::vector<Case> cases = {
        {"continued", {}, nullptr, "/a", {"", "bytes=6000-"}, {}},
        {"continued with a digest", {std::nullopt, sha256_hex(kBody)}, nullptr, "/a", {"", "bytes=6000-"}, {}},
        {"a server that ignores the range: from zero",
         {},
         [](TwoSources& s, ToolWorld&, const fs::path&) { s.a.honour_ranges(false); },
         "/a",
         {"", "bytes=6000-", ""},
         {},
         kBody,
         0},
        {"a sidecar for another URL: from zero", {}, nullptr, "/b", {""}, {""}, kBody, 0},
        {"a temporary longer than the expected size: from zero", {10000 - 5000, ""}, nullptr, "/a", {"", ""}, {}, kBody,
         0},
        {"a day-old temporary: from zero",
         {},
         [](TwoSources&, ToolWorld&, const fs::path& dest) {
             fs::last_write_time(part_beside(dest), fs::file_time_type::clock::now() - std::chrono::hours(30));
         },
         "/a",
         {"", ""},
         {},
         kBody,
         0},
        {"continued bytes that fail the digest: once more from zero",
         {std::nullopt, other_digest},
         [](TwoSources& s, ToolWorld&, const fs::path&) { s.a.set_body(kOther); },
         "/a",
         {"", "bytes=6000-", ""},
         {},
         kOther,
         0},
        {"a fallback source that fails at once keeps the progress",
         {std::nullopt, sha256_hex(kBody)},
         [](TwoSources&, ToolWorld& w, const fs::path& dest) {
             auto r = download_resumable(w.host, refused_url() + "/mirror", dest, {std::nullopt, sha256_hex(kBody)});
             ASSERT_FALSE(r);
         },
         "/a",
         {"", "bytes=6000-"},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TwoSources s;
        ToolWorld w;
        const fs::path dest = w.root / "dl" / "file.bin";
        auto first = download_resumable(w.host, s.peer.url("/a"), dest, c.expect);
        ASSERT_FALSE(first);
        EXPECT_TRUE(first.error().starts_with("curl failed with status exit status: 18")) << first.error();
        EXPECT_FALSE(fs::exists(dest));
        EXPECT_EQ(fs::file_size(part_beside(dest)), 6000u);
        if (c.between) c.between(s, w, dest);

        auto second = download_resumable(w.host, s.peer.url(c.second), dest, c.expect);
        ASSERT_TRUE(second) << second.error();
        EXPECT_TRUE(read_file(dest) == c.content);
        EXPECT_EQ(s.a.ranges(), c.ranges_a);
        EXPECT_EQ(s.b.ranges(), c.ranges_b);
        EXPECT_EQ(dir_names(dest.parent_path()), std::vector<std::string>{"file.bin"});
        if (c.max_sent > 0) {
            EXPECT_LE(static_cast<double>(s.sent()), c.max_sent * static_cast<double>(kBody.size()));
        }
    }
}

// The batch download continues, restarts and drops temporaries by the same rules, each file on its own.
TEST(ResumableDownload, BatchFilesEachContinueOrStartOver) {
    ToolWorld w;
    Peer peer;
    ServedBytes cont{kBody}, deaf{kBody}, moved{kBody}, longer{kBody}, fresh{kOther};
    cont.serve(peer.server, "/cont");
    deaf.serve(peer.server, "/deaf");
    moved.serve(peer.server, "/moved");
    longer.serve(peer.server, "/longer");
    fresh.serve(peer.server, "/fresh");
    peer.start();
    const fs::path dir = w.root / "mods", staging = w.root / "staging";
    std::vector<BatchFile> files = {
        {peer.url("/cont"), dir / "cont.jar", sha256_hex(kBody), kBody.size(), staging / "cont.part"},
        {peer.url("/deaf"), dir / "deaf.jar", "", kBody.size(), staging / "deaf.part"},
        {"", dir / "moved.jar", "", kBody.size(), staging / "moved.part"},
        {peer.url("/longer"), dir / "longer.jar", "", 5000, staging / "longer.part"},
        {peer.url("/fresh"), dir / "fresh.jar", "", std::nullopt, staging / "fresh.part"},
    };
    // The first four are cut at 60 %; the third then moves to another address.
    for (auto* s : {&cont, &deaf, &moved, &longer}) s->cut_at(6000);
    std::vector<BatchFile> before(files.begin(), files.begin() + 4);
    before[2].url = peer.url("/moved");
    for (const auto& r : download_files(w.host, before, 8, [](size_t) {})) EXPECT_FALSE(r);
    for (const char* name : {"cont.part", "deaf.part", "moved.part", "longer.part"})
        EXPECT_EQ(fs::file_size(staging / name), 6000u) << name;
    deaf.honour_ranges(false);
    files[2].url = peer.url("/moved?v=2");

    std::vector<size_t> landed;
    const auto r = download_files(w.host, files, 8, [](size_t) {},
                                  [&](size_t i, const fs::path& part) {
                                      EXPECT_EQ(part, files[i].part);
                                      EXPECT_TRUE(fs::exists(part));
                                      landed.push_back(i);
                                  });
    for (size_t i = 0; i < r.size(); ++i) EXPECT_TRUE(r[i]) << i << ": " << r[i].error();
    std::sort(landed.begin(), landed.end());
    EXPECT_EQ(landed, (std::vector<size_t>{0, 1, 2, 3, 4}));
    for (const char* name : {"cont.jar", "deaf.jar", "moved.jar", "longer.jar"}) EXPECT_TRUE(read_file(dir / name) == kBody) << name;
    EXPECT_TRUE(read_file(dir / "fresh.jar") == kOther);
    EXPECT_EQ(cont.ranges(), (std::vector<std::string>{"", "bytes=6000-"}));
    EXPECT_EQ(deaf.ranges(), (std::vector<std::string>{"", "bytes=6000-", ""}));
    EXPECT_EQ(moved.ranges(), (std::vector<std::string>{"", ""}));
    EXPECT_EQ(longer.ranges(), (std::vector<std::string>{"", ""}));
    EXPECT_LE(cont.sent(), kBody.size() * 11 / 10);
    EXPECT_TRUE(dir_names(staging).empty());
}

}  // namespace
}  // namespace tarnhold::test
