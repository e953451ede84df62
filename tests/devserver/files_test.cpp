/*
 * Checks what the dev server hands out from disk: files under a CDN folder, a JSON manifest built
 * from a modpack folder, and a built front end. The fixture lays out a temporary tree, starts a
 * server on it and keeps the tree unchanged, so tests can compare replies with sizes and texts
 * they already know. Some requests go through the httplib client, others through raw_get, which
 * takes the target as text and is used where its exact spelling matters. The last two tests make
 * their own folder and options, since they need a front end or a single known file.
 */
#include "support/devserver_harness.hpp"

#include <openssl/sha.h>

namespace devserver_test {
namespace {

// A CDN folder with a secret beside it, reachable only by escaping.
class Files : public ::testing::Test {
protected:
    // GoogleTest calls this before each test on a new fixture object, so tests share no files and
    // no server. The tree is complete before the server starts.
    void SetUp() override {
        cdn = root.path() / "cdn";
        write_file(root.path() / "secret.txt", "top secret");
        // The length comes back twice below: as the full GET body and as the HEAD reply's
        // Content-Length of 300000.
        write_file(cdn / "runtime" / "jre-17-linux-x64.tar.gz", std::string(300000, 'j'));
        write_file(cdn / "forge" / "1.20.1.json", R"({"id":"1.20.1"})");
        write_file(cdn / "mirror" / "temurin" / "download" / "jdk-17.0.12+7" / "a.tar.gz", "plus");
        write_file(cdn / "modpacks" / "vanguard" / "mods" / "core.jar", std::string(1234, 'c'));
        // The space forces percent-encoding in the manifest URL, and the capital B tests the sort
        // order against core.jar.
        write_file(cdn / "modpacks" / "vanguard" / "mods" / "Battle HUD.jar", std::string(77, 'b'));
        write_file(cdn / "modpacks" / "vanguard" / "config" / "client.toml", "x = 1\n");
        write_file(cdn / "modpacks" / "vanguard" / ".hidden", "skip me");
        write_file(cdn / "modpacks" / "vanguard" / "mods" / "inside-target.jar", "inside");
        write_file(cdn / "modpacks" / "scout" / "mods" / "scout.jar", "s");
        // These links sit inside the CDN folder but resolve outside it, so a check on the request
        // path alone would let them through.
        fs::create_symlink(root.path() / "secret.txt", cdn / "escape.txt");
        fs::create_directory_symlink(root.path(), cdn / "escape-dir");
        fs::create_symlink(root.path() / "secret.txt", cdn / "modpacks" / "vanguard" / "mods" / "leak.jar");
        // The counterpart to the links above: its target stays inside the CDN folder, so it must
        // still be served.
        fs::create_symlink(cdn / "forge" / "1.20.1.json", cdn / "inside-link.json");
        // As a profile name, `escape` is an ordinary word with no dots or slashes; only resolving
        // the link shows that it leaves the folder.
        fs::create_directory_symlink(root.path(), cdn / "modpacks" / "escape");

        tarnhold::devserver::ServerOptions o;
        o.cdn_dir = cdn;
        h = std::make_unique<Harness>(o);
        ASSERT_EQ(h->start(), "");
    }

    // Members are destroyed in reverse order, so the harness goes before the folder it serves
    // from. Keep `root` declared ahead of `h`.
    TempDir root;
    fs::path cdn;
    std::unique_ptr<Harness> h;
};

TEST_F(Files, ServesFilesUnderCdn) {
    auto c = h->client();
    auto big = c.Get("/cdn/runtime/jre-17-linux-x64.tar.gz");
    ASSERT_TRUE(big);
    EXPECT_EQ(big->status, 200);
    EXPECT_EQ(big->body, std::string(300000, 'j'));
    EXPECT_EQ(big->get_header_value("Content-Type"), "application/gzip");
    auto json_file = c.Get("/cdn/forge/1.20.1.json");
    ASSERT_TRUE(json_file);
    EXPECT_EQ(json_file->body, R"({"id":"1.20.1"})");
    // The encoded "+" of a release path names the file with a plus.
    EXPECT_EQ(raw_get(h->port(), "/cdn/mirror/temurin/download/jdk-17.0.12%2B7/a.tar.gz").body, "plus");
    EXPECT_EQ(raw_get(h->port(), "/cdn/inside-link.json").status, 200);
    // HEAD must announce the size of the whole file although no body follows.
    auto head = c.Head("/cdn/runtime/jre-17-linux-x64.tar.gz");
    ASSERT_TRUE(head);
    EXPECT_EQ(head->status, 200);
    EXPECT_EQ(head->get_header_value("Content-Length"), "300000");
}

TEST_F(Files, NeverLeavesTheCdnFolder) {
    struct Case {
        // The target is kept in its encoded form: %2E%2E%2F stands for "../", %5C for a backslash
        // and %00 for a NUL byte. A 403 marks a refused spelling or a link leading out, even for
        // "/cdn/./forge/1.20.1.json", which would resolve to a real file. A 404 marks an
        // acceptable path that names no file, and a folder counts as that.
        std::string target;
        int status;
    } cases[] = {
        {"/cdn/../secret.txt", 403},
        {"/cdn/%2e%2e/secret.txt", 403},
        {"/cdn/%2E%2E%2Fsecret.txt", 403},
        {"/cdn/forge/../../secret.txt", 403},
        {"/cdn/forge/%2e%2e/%2e%2e/secret.txt", 403},
        {"/cdn//etc/passwd", 403},
        {"/cdn/./forge/1.20.1.json", 403},
        {"/cdn/forge%5C..%5C..%5Csecret.txt", 403},
        {"/cdn/forge/1.20.1.json%00.png", 403},
        {"/cdn/escape.txt", 403},
        {"/cdn/escape-dir/secret.txt", 403},
        {"/cdn/missing.jar", 404},
        {"/cdn/forge", 404},
        {"/cdn/", 404},
    };
    for (const auto& cs : cases) {
        auto r = raw_get(h->port(), cs.target);
        EXPECT_EQ(r.status, cs.status) << cs.target;
        // Checked apart from the status, because a reply with the right code could still carry the
        // file's text.
        EXPECT_EQ(r.body.find("top secret"), std::string::npos) << cs.target;
        EXPECT_TRUE(json::parse(r.body, nullptr, false)["error"].is_string()) << cs.target << ": " << r.body;
    }
}

TEST_F(Files, ManifestListsProfileFilesWithTheirSizes) {
    auto c = h->client();
    auto r = c.Get("/api/modpack/manifest?profile=vanguard");
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200);
    json files = body_of(r)["files"];
    std::vector<std::string> paths;
    for (const auto& f : files) paths.push_back(f["path"]);
    // The comparison covers order as well as content. Byte order puts "config" before "mods" and
    // "B" (0x42) before "c" (0x63). The dot file and leak.jar, which links outside, must both be
    // absent.
    EXPECT_EQ(paths, (std::vector<std::string>{"config/client.toml", "mods/Battle HUD.jar", "mods/core.jar",
                                               "mods/inside-target.jar"}));
    std::string base = "http://127.0.0.1:" + std::to_string(h->port()) + "/cdn/modpacks/vanguard/";
    for (const auto& f : files) {
        std::string path = f["path"], url = f["url"];
        // Fatal on purpose: the substr further down needs "/cdn/" to be found in the URL.
        ASSERT_TRUE(url.starts_with(base)) << url;
        EXPECT_EQ(f["size"].get<std::uintmax_t>(), fs::file_size(cdn / "modpacks" / "vanguard" / path)) << path;
        // Each URL fetches the very file, as curl would send it.
        auto got = raw_get(h->port(), url.substr(url.find("/cdn/")));
        EXPECT_EQ(got.status, 200) << url;
        EXPECT_EQ(got.body.size(), f["size"].get<std::size_t>()) << url;
    }
    // Index 1 relies on the order checked above. The space becomes %20 while the slash between
    // folders stays a slash.
    EXPECT_EQ(files[1]["url"], base + "mods/Battle%20HUD.jar");
}

TEST_F(Files, ManifestRefusesUnknownProfiles) {
    // The empty query sends no profile at all, "profile=" sends an empty one, and "..%2F.."
    // decodes to "../..". No folder for apex exists in this tree, so it stands for a well-formed
    // but unknown name.
    for (const std::string query :
         {"profile=apex", "profile=", "", "profile=..%2F..", "profile=escape", "profile=../cdn"}) {
        auto r = h->client().Get("/api/modpack/manifest?" + query);
        ASSERT_TRUE(r) << query;
        EXPECT_EQ(r->status, 404) << query;
        json j = body_of(r);
        EXPECT_TRUE(j["error"].is_string()) << query;
        // Without a `files` key, a refusal can't be mistaken for a modpack that has no files.
        EXPECT_FALSE(j.contains("files")) << query;
    }
}

TEST_F(Files, YggdrasilRootAnswers) {
    // Clients may join the root with or without a trailing slash, so both spellings must answer
    // directly with 200.
    for (const char* path : {"/yggdrasil", "/yggdrasil/"}) {
        auto r = h->client().Get(path);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 200);
        json j = body_of(r);
        EXPECT_EQ(j["meta"]["serverName"], "Tarnhold");
        EXPECT_TRUE(j["skinDomains"].is_array());
    }
}

TEST(FilesUi, ServesBuiltFrontEndBesideTheApi) {
    TempDir ui;
    write_file(ui.path() / "index.html", "<!doctype html><title>Tarnhold</title>");
    write_file(ui.path() / "assets" / "app.js", "console.log(1)");
    tarnhold::devserver::ServerOptions o;
    o.ui_dir = ui.path();
    Harness h(o);
    ASSERT_EQ(h.start(), "");
    auto c = h.client();
    auto index = c.Get("/");
    ASSERT_TRUE(index);
    EXPECT_EQ(index->status, 200);
    EXPECT_NE(index->body.find("Tarnhold"), std::string::npos);
    EXPECT_EQ(index->get_header_value("Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(c.Get("/assets/app.js")->body, "console.log(1)");
    // A missing asset must be a 404, not the index page sent in its place.
    EXPECT_EQ(c.Get("/assets/missing.js")->status, 404);
    EXPECT_EQ(raw_get(h.port(), "/assets/../../etc/passwd").status, 403);
    auto api = c.Get("/api/news");
    EXPECT_TRUE(body_of(api)["news"].is_array());
    // With a front end configured, an unknown API path must still give a JSON error and not fall
    // through to the page files.
    auto unknown_api = c.Get("/api/unknown");
    EXPECT_EQ(unknown_api->status, 404);
    EXPECT_TRUE(body_of(unknown_api)["error"].is_string());
}

TEST(FilesManifest, ManifestNamesEachFilesDigest) {
    TempDir cdn;
    write_file(cdn.path() / "modpacks/vanguard/mods/a.jar", "mod bytes");
    tarnhold::devserver::ServerOptions o;
    o.cdn_dir = cdn.path();
    Harness h(o);
    ASSERT_EQ(h.start(), "");
    auto r = h.client().Get("/api/modpack/manifest?profile=vanguard");
    ASSERT_TRUE(r);
    auto files = body_of(r)["files"];
    // Exactly one file is expected, which makes files[0] below the a.jar written above.
    ASSERT_EQ(files.size(), 1u);
    unsigned char digest[SHA256_DIGEST_LENGTH];
    const std::string bytes = "mod bytes";
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
    std::string hex;
    // Each byte becomes two lower-case digits, high half first: 0xA7 is 167, 167 >> 4 is 10 ("a")
    // and 167 & 15 is 7, giving "a7".
    for (unsigned char b : digest) {
        static const char* d = "0123456789abcdef";
        hex += d[b >> 4];
        hex += d[b & 15];
    }
    EXPECT_EQ(files[0]["sha256"], hex);
}

}  // namespace
}  // namespace devserver_test
