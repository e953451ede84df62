// Downloads, tar extraction and the developer sign-in against a real local peer with real curl/tar.
#include <cerrno>

#include <gtest/gtest.h>

#include "commands/commands.hpp"
#include "launch/tools.hpp"
#include "platform/crypto.hpp"
#include "platform/process.hpp"
#include "platform/text.hpp"
#include "support/http_peer.hpp"
#include "support/worlds.hpp"

namespace tarnhold {
namespace {

using namespace test;

// Control bytes show that the transfer is binary-exact. The "-" after \x03 ends the escape, where
// a hex digit would be read as part of it. A zero byte would cut the string short, since it is
// built from a C string.
const std::string kPayload = "jar-bytes-\x01\x02\x03-end";

void download_routes(httplib::Server& s) {
    s.Get("/file",
          [](const httplib::Request&, httplib::Response& r) { r.set_content(kPayload, "application/octet-stream"); });
    s.Get("/empty",
          [](const httplib::Request&, httplib::Response& r) { r.set_content("", "application/octet-stream"); });
    // Two hops, /redirect to /hop to /file, the second with status 301, so following a single
    // redirect is not enough.
    s.Get("/redirect", [](const httplib::Request&, httplib::Response& r) { r.set_redirect("/hop"); });
    s.Get("/hop", [](const httplib::Request&, httplib::Response& r) { r.set_redirect("/file", 301); });
    // Announces 1000 bytes, sends 500, then drops the connection.
    s.Get("/partial", [](const httplib::Request&, httplib::Response& r) {
        r.set_content_provider(1000, "application/octet-stream", [](size_t offset, size_t, httplib::DataSink& sink) {
            // The first call has offset 0 and sends 500 bytes. The next has offset 500 and returns
            // false, which makes httplib give up on the response, so curl is left waiting for the
            // other half.
            if (offset > 0) return false;
            std::string half(500, 'x');
            sink.write(half.data(), half.size());
            return true;
        });
    });
}

TEST(DownloadFile, FetchesFollowsAndNeverLeavesAHalfFileAtTheDestination) {
    Peer peer(download_routes);
    struct Case {
        std::string name, path;
        bool existing;                 // a previous file sits at the destination
        std::string content_or_error;  // content on success, error prefix on failure
        // Also decides the expected outcome: empty means success. content_or_error can't do that,
        // as the empty-body row succeeds with empty content.
        std::string error_suffix;
    };
    // curl exits with 22 for an HTTP error it was told to fail on and with 18 for a transfer
    // shorter than announced. The failing rows run with and without an old file, to show that it
    // survives.
    const std::vector<Case> cases = {
        {"missing folders created", "/file", false, kPayload, ""},
        {"redirect chain followed", "/redirect", false, kPayload, ""},
        {"existing file replaced", "/file", true, kPayload, ""},
        {"empty body gives empty file", "/empty", false, "", ""},
        {"404 is a failure", "/missing", false, "curl failed with status exit status: 22: curl: (22)",
         "The requested URL returned error: 404"},
        {"404 keeps the old file", "/missing", true, "curl failed with status ", "error: 404"},
        {"cut-off transfer", "/partial", false, "curl failed with status exit status: 18: ", "bytes remaining to read"},
        {"cut-off keeps the old file", "/partial", true, "curl failed with status ", "bytes remaining to read"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new world for each row, so leftovers of one download can't affect the folder listing
        // of the next.
        ToolWorld w;
        const fs::path dest = w.root / "dl" / "a" / "b" / "file.jar";
        if (c.existing) write_file(dest, "old");
        auto r = download_file(w.host, peer.url(c.path), dest);
        const bool expect_ok = c.error_suffix.empty();
        // ASSERT rather than EXPECT, because the branches below read either the file or r.error(),
        // and the wrong one would be meaningless.
        ASSERT_EQ(r.has_value(), expect_ok) << (r ? "" : r.error());
        if (expect_ok) {
            EXPECT_EQ(read_file(dest), c.content_or_error);
        } else {
            EXPECT_TRUE(r.error().starts_with(c.content_or_error)) << r.error();
            EXPECT_TRUE(r.error().ends_with(c.error_suffix)) << r.error();
            if (c.existing) {
                EXPECT_EQ(read_file(dest), "old");
            }
        }
        // Besides the destination only a cut transfer's temporary and its sidecar stay, to be continued.
        std::vector<std::string> want;
        // The names are in sorted order, with the leading dot before "f", so file.jar goes last.
        // The cut-off row with an old file expects all three names; the 404 row without one
        // expects an empty folder.
        if (c.path == "/partial") want = {".file.jar.part", ".file.jar.part.json"};
        if (expect_ok || c.existing) want.push_back("file.jar");
        EXPECT_EQ(dir_names(dest.parent_path()), want);
    }
}

TEST(DownloadFile, DigestDecidesWhetherTheFileIsPutInPlace) {
    Peer peer(download_routes);
    struct Case {
        // key is the name a digest is configured under, and digest is the value stored for it.
        std::string name, key, digest;
        bool existing;
        std::string error_prefix;  // empty: success
    };
    // Two rows have an empty digest for different reasons: the upper-case one is filled in by the
    // loop, while "unknown" stays empty so that nothing is configured for it.
    const std::vector<Case> cases = {
        {"matching digest", "blob", sha256_hex(kPayload), false, ""},
        {"upper-case configured digest", "blob", "", false, ""},
        {"mismatch", "blob", sha256_hex("other"), false, "SHA-256 digest mismatch for "},
        {"mismatch keeps the old file", "blob", sha256_hex("other"), true, "SHA-256 digest mismatch for "},
        {"no digest configured", "unknown", "", false, "No SHA-256 digest configured for unknown"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ToolWorld w;
        std::string digest = c.digest;
        // The payload's real digest in capitals, which must still match. toupper needs a value in
        // the unsigned char range, hence the inner cast.
        if (c.name == "upper-case configured digest")
            for (char ch : sha256_hex(kPayload))
                digest += static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        // An empty digest adds no entry at all, so the lookup finds nothing rather than an empty
        // string.
        if (!digest.empty()) w.host.config.digests[c.key] = digest;
        const fs::path dest = w.root / "dl" / "agent.jar";
        if (c.existing) write_file(dest, "old");
        auto r = download_file_checked(w.host, peer.url("/file"), dest, c.key);
        if (c.error_prefix.empty()) {
            ASSERT_TRUE(r) << r.error();
            EXPECT_EQ(read_file(dest), kPayload);
        } else {
            ASSERT_FALSE(r);
            EXPECT_TRUE(r.error().starts_with(c.error_prefix)) << r.error();
            // After a refusal the destination exists only if the old file was there before.
            EXPECT_EQ(fs::exists(dest), c.existing);
            if (c.existing) {
                EXPECT_EQ(read_file(dest), "old");
            }
        }
        // Unlike a cut transfer, a digest mismatch leaves no temporary behind: the folder holds
        // agent.jar or nothing.
        const bool present = c.error_prefix.empty() || c.existing;
        EXPECT_EQ(dir_names(dest.parent_path()),
                  present ? std::vector<std::string>{"agent.jar"} : std::vector<std::string>{});
    }
}

TEST(Tools, MissingToolsAndNonHttpUrls) {
    ToolWorld w(std::vector<std::string>{});  // nothing on the search path
    // Taken from the same errno the failed start yields, so the test does not depend on the
    // system's wording.
    const std::string enoent = os_error_text(ENOENT);
    auto dl = download_file(w.host, "http://127.0.0.1:9/x", w.root / "x");
    ASSERT_FALSE(dl);
    // Each of the three callers puts its own words before the same system error, so each text is
    // compared in full.
    EXPECT_EQ(dl.error(), "Failed to execute curl: " + enoent);
    auto login = dev_login(w.host, "http://127.0.0.1:9");
    ASSERT_FALSE(login);
    EXPECT_EQ(login.error(), "Curl error: " + enoent);
    fs::create_directories(w.root / "out");
    // a.tar.gz was never written either, yet the error names the tool: tar can't be started, so
    // the archive is not looked at.
    auto tar = extract_tar_gz(w.host, w.root / "a.tar.gz", w.root / "out");
    ASSERT_FALSE(tar);
    EXPECT_EQ(tar.error(), "Failed to run tar extraction: " + enoent);

    // Refused before curl is even looked for: no "Failed to execute curl" here.
    for (std::string url : {"-K/etc/passwd", "file:///etc/passwd", "ftp://host/x", " http://host/x", ""}) {
        // curl would read "-K/etc/passwd" as an option naming a config file, and a file: URL would
        // copy a local file. A leading space and an empty string are refused as well.
        SCOPED_TRACE(url);
        auto r = download_file(w.host, url, w.root / "y");
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), non_http_url_error(url));
    }
    auto bad_login = dev_login(w.host, "--config=/etc/x");
    ASSERT_FALSE(bad_login);
    // The error quotes the URL with the login path already joined on, so it is the final URL that
    // gets checked, not the base as given.
    EXPECT_EQ(bad_login.error(), non_http_url_error("--config=/etc/x/api/auth/dev-login"));
    // The scheme is matched without regard to case.
    EXPECT_TRUE(is_http_url("HTTPS://host"));
}

TEST(Tools, TarExtractsAndReportsCorruptArchives) {
    ToolWorld w;
    write_file(w.root / "src" / "jdk" / "bin" / "java", "#!/bin/sh\n", true);
    // Packing "." from inside src makes the entries start at jdk, so they unpack as
    // out/jdk/bin/java with no src folder.
    auto made = run_collect({"tar", "-czf", (w.root / "good.tar.gz").string(), "-C", (w.root / "src").string(), "."});
    ASSERT_TRUE(made && made->status.success());
    // Plain text has no gzip header, so tar starts but exits with a failure. That gives a
    // different message from the one for a tar that can't be run.
    write_file(w.root / "bad.tar.gz", "this is not gzip");

    fs::create_directories(w.root / "out");
    ASSERT_TRUE(extract_tar_gz(w.host, w.root / "good.tar.gz", w.root / "out"));
    EXPECT_TRUE(fs::exists(w.root / "out" / "jdk" / "bin" / "java"));
    EXPECT_TRUE(fs::exists(w.root / "good.tar.gz"));  // the archive stays

    auto bad = extract_tar_gz(w.host, w.root / "bad.tar.gz", w.root / "out");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "tar extraction failed");
}

// One peer plays three backends, told apart by the first part of the path, which each test row
// puts in its base URL.
void login_routes(httplib::Server& s) {
    s.Post("/ok/api/auth/dev-login", [](const httplib::Request&, httplib::Response& r) {
        r.set_content(R"({"token":"dev-token","user":{"username":"dev","role":"ADMIN"}})", "application/json");
    });
    s.Post("/denied/api/auth/dev-login", [](const httplib::Request&, httplib::Response& r) {
        r.status = 401;
        r.set_content(R"({"error":"Dev login disabled"})", "application/json");
    });
    s.Post("/html/api/auth/dev-login", [](const httplib::Request&, httplib::Response& r) {
        // An HTML page such as a gateway in front of the backend might send; it is the body that
        // can't be parsed as JSON.
        r.status = 502;
        r.set_content("<html><body>Bad Gateway</body></html>", "text/html");
    });
}

TEST(DevLogin, RepliesErrorsAndRequestForm) {
    Peer peer(login_routes);
    struct Case {
        std::string name, base;
        std::string result_json;   // expected reply on success
        std::string error_prefix;  // expected error start on failure
    };
    // The 401 row succeeds: a reply counts as long as its body is JSON, whatever the status, and
    // the caller gets the error object. The HTML row fails in the parser, and the last one before
    // there is any reply.
    const std::vector<Case> cases = {
        {"double slash joined once", peer.url("/ok//"),
         R"({"token":"dev-token","user":{"username":"dev","role":"ADMIN"}})", ""},
        {"401 JSON body resolves", peer.url("/denied"), R"({"error":"Dev login disabled"})", ""},
        {"HTML body", peer.url("/html"), "", "Некорректный ответ от сервера: [json.exception.parse_error"},
        {"nothing listening", refused_url(), "", "Сервер бэкенда недоступен"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ToolWorld w;
        auto r = dev_login(w.host, c.base);
        if (c.error_prefix.empty()) {
            ASSERT_TRUE(r) << r.error();
            // A JSON type that sorts its keys would print "role" before "username" and fail this
            // comparison.
            EXPECT_EQ(r->dump(), c.result_json);  // key order kept as the backend sent it
        } else {
            ASSERT_FALSE(r);
            EXPECT_TRUE(r.error().starts_with(c.error_prefix)) << r.error();
        }
    }
    const auto seen = peer.seen();
    // Four rows but three requests, as the refused address is not this peer's.
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].method, "POST");
    // The base was "/ok//", so both trailing slashes were dropped before the path was joined on.
    EXPECT_EQ(seen[0].path, "/ok/api/auth/dev-login");
    EXPECT_EQ(seen[0].body, "{}");
    EXPECT_EQ(seen[0].headers.find("Content-Type")->second, "application/json");
}

// The built command-line runner, with its own HOME and a PATH that holds only curl.
TEST(InvokeBinary, DevLoginAndDetectJavaFromTheCommandLine) {
    const fs::path invoke = fs::path(TARNHOLD_BUILD_DIR) / "tarnhold-invoke";
    if (!fs::exists(invoke)) GTEST_SKIP() << "tarnhold-invoke not built";
    Peer peer(login_routes);
    ToolWorld w;
    ProcessOptions opts;
    opts.env = std::vector<std::string>{"HOME=" + (w.root / "home").string(), "PATH=" + w.bin.string()};

    // The raw strings close around the URL, giving {"backendUrl":"<peer>/ok"} as a single argument
    // with no shell quoting involved.
    auto login = run_collect({invoke.string(), "dev_login", R"({"backendUrl":")" + peer.url("/ok") + R"("})"}, opts);
    ASSERT_TRUE(login);
    EXPECT_TRUE(login->status.success()) << login->err;
    // The runner prints its reply as JSON on standard output, with the command's value under
    // "result".
    EXPECT_EQ(nlohmann::json::parse(login->out)["result"]["token"], "dev-token");

    auto detect = run_collect({invoke.string(), "detect_java"}, opts);
    ASSERT_TRUE(detect);
    EXPECT_TRUE(detect->status.success()) << detect->err;
    // Worked out from the machine the test runs on: the first listed path that exists, or plain
    // "java" if none does. The test therefore passes with or without an installed JDK.
    std::string expected = "java";
    for (const auto& p : Platform::native().java_paths_detect)
        if (fs::exists(p)) {
            expected = p;
            break;
        }
    EXPECT_EQ(nlohmann::json::parse(detect->out)["result"], expected);
    // The folder is looked up through w.host.env, so this holds only if the runner's HOME leads to
    // the same game directory.
    EXPECT_TRUE(fs::is_directory(Platform::native().game_dir(w.host.env) / "libraries"));
}

}  // namespace
}  // namespace tarnhold
