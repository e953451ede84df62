// Every curl run: time limits, the URL taken literally, and the cap on replies.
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

// A backend answering every request the stages send through curl, each with a minimal good reply.
void serve_every_curl_endpoint(httplib::Server& s) {
    s.Post("/api/launcher/verify-launch", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(R"({"success":true,"launchTicket":"t"})", "application/json");
    });
    s.Post("/api/auth/dev-login",
           [](const httplib::Request&, httplib::Response& res) { res.set_content("{}", "application/json"); });
    // An empty file list lets the sync succeed with the manifest request alone, which keeps the
    // number of curl runs in the tests fixed.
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
    // The index follows the order of the calls above: ticket, login, manifest and probe are 0 to
    // 3, the download is 4. Moving a call shifts the cap check, whose value is 16 * 1024 * 1024 =
    // 16777216 bytes.
    for (size_t i = 0; i < runs.size(); ++i) {
        SCOPED_TRACE(runs[i]);
        EXPECT_NE(runs[i].find("--connect-timeout "), std::string::npos);
        // curl gives up when a transfer stays below 1024 bytes a second for 60 seconds. A stalled
        // transfer thus ends, while a large file that keeps moving is not cut off by its total
        // time.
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
    // printf repeats its format for each argument, so every one gets a line and <end> closes the
    // run. Unlike a joined line this keeps argument borders visible, and the flags and the URL can
    // be compared exactly.
    w.fake_tool("curl", "printf '%s\\n' \"$@\" '<end>' >> '" + log.string() + "'\nexec /usr/bin/curl \"$@\"");

    ASSERT_TRUE(request_launch_ticket(w.host, w.app, "u", peer.url()).has_value());
    ASSERT_TRUE(dev_login(w.host, peer.url()).has_value());
    sync_modpack(w.host, w.app, w.game_dir(), peer.url(), "a{b,c}[1-3]");
    EXPECT_TRUE(probe_yggdrasil(w.host, peer.url("/yggdrasil")));
    ASSERT_TRUE(download_file(w.host, peer.url("/file"), w.root / "out/file").has_value());
    // A batch of one file, because the batch download builds its curl run apart from the single
    // download and needs the same flags.
    download_files(w.host, {{peer.url("/file"), w.root / "out/batch", ""}}, 2, [](size_t) {});

    std::vector<std::vector<std::string>> runs(1);
    std::istringstream in(read_file(log));
    for (std::string line; std::getline(in, line);) {
        if (line == "<end>")
            runs.emplace_back();
        else
            runs.back().push_back(line);
    }
    // Each <end> opens a new, empty run, so one is left over after the last marker and has to go
    // before counting.
    runs.pop_back();
    ASSERT_EQ(runs.size(), 6u) << read_file(log);
    for (const auto& run : runs) {
        SCOPED_TRACE(run.back());
        // Whole arguments are compared, so -g, which turns off curl's URL expansion, has to stand
        // on its own and exactly once; merged into a group of short flags it would not be counted.
        EXPECT_EQ(std::count(run.begin(), run.end(), "-g"), 1);
        EXPECT_EQ(std::count(run.begin(), run.end(), "-s"), 1);
    }

    // The profile reaches the backend as one request with the profile unchanged.
    size_t manifests = 0;
    for (const auto& s : peer.seen())
        if (s.path == "/api/modpack/manifest") ++manifests;
    EXPECT_EQ(manifests, 1u);
    const auto requests = peer.requests();
    // The peer records the query decoded, while the command line below carries it percent-encoded.
    // Checking both shows that the encoding is undone to exactly the profile that was passed in.
    // Run 2 is the manifest request, third in call order.
    EXPECT_EQ(std::count(requests.begin(), requests.end(), "GET /api/modpack/manifest?profile=a{b,c}[1-3]"), 1);
    EXPECT_TRUE(
        std::count(runs[2].begin(), runs[2].end(), peer.url() + "/api/modpack/manifest?profile=a%7Bb%2Cc%7D%5B1-3%5D"))
        << runs[2].back();
}

TEST(RequestLimits, OversizedRepliesAreRefusedWithTheCap) {
    ToolWorld w;
    // One MiB over the cap. Spaces are allowed around JSON, so the sized reply is valid apart from
    // its length. Declared before the peer because the handlers hold it by reference.
    const std::string big(17 * 1024 * 1024, ' ');
    Peer peer([&](httplib::Server& s) {
        // With Content-Length curl refuses in advance; chunked, the host stops reading.
        s.Post("/sized/api/launcher/verify-launch", [&](const httplib::Request&, httplib::Response& res) {
            res.set_content(big + "{}", "application/json");
        });
        s.Post("/chunked/api/launcher/verify-launch", [&](const httplib::Request&, httplib::Response& res) {
            // Sends pieces of up to 64 KiB, with no length announced. The whole body would take
            // 272 pieces and the cap is reached after 256, so the host has to count what it reads;
            // a failed write ends the provider once the client has gone.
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
            // 200000 bytes in all, far below the size cap, so the nesting rule alone can refuse
            // it.
            res.set_content(std::string(100000, '[') + std::string(100000, ']'), "application/json");
        });
    });
    // Both ways of sending must end in the same message, although the refusal happens at different
    // points of the transfer.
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

}  // namespace
}  // namespace tarnhold
