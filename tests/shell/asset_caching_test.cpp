// Which replies of the app scheme the engine may keep: only files named after their content.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <zlib.h>

#include "shell/assets.hpp"

namespace tarnhold::shell {
namespace {

// Serves a handful of packed files from an in-memory bundle and checks status and cache header for
// each address. The helper deflates each body with zlib, and the bundle entry pairs it with the
// raw length, such as 10 for "export {};". The entries point into the strings html, js and png, so
// these must outlive the server.
std::string deflated_for_caching(const std::string& raw) {
    uLongf len = compressBound(static_cast<uLong>(raw.size()));
    std::string out(len, '\0');
    compress2(reinterpret_cast<Bytef*>(out.data()), &len, reinterpret_cast<const Bytef*>(raw.data()),
              static_cast<uLong>(raw.size()), 9);
    // compress2 has overwritten len with the bytes it produced; without this cut the spare room
    // from compressBound would be packed too.
    out.resize(len);
    return out;
}

TEST(AppSchemeCaching, KeepsContentNamedAssetsAndAsksAgainForEverythingElse) {
    const std::string html = deflated_for_caching("<!doctype html>"), js = deflated_for_caching("export {};"),
                      png = deflated_for_caching("png");
    // Sorted by path, as the build packs them.
    const std::vector<EmbeddedFile> files{
        {"/assets/boot-Ab12.js", js.data(), js.size(), 10},
        {"/broken/assets/x.js", "bad", 3, 5},
        {"/index.html", html.data(), html.size(), 15},
        {"/logo.png", png.data(), png.size(), 3},
    };
    AssetServer server(AssetBundle{files.data(), files.size()});
    constexpr std::string_view kept = "max-age=31536000, immutable", asked = "no-cache";
    const struct {
        const char* uri;
        int status;
        std::string_view cache;
    } cases[] = {
        {"app://main/assets/boot-Ab12.js", 200, kept}, {"app://main/assets/boot-Ab12.js?v=1", 200, kept},
        {"app://main/index.html", 200, asked},         {"app://main/", 200, asked},
        {"app://main/logo.png", 200, asked},           {"app://main/assets/missing.js", 404, asked},
        {"app://main/broken/assets/x.js", 500, asked},
    };
    // Lying under /assets/ is not enough: missing.js answers 404 and must be asked for again, or
    // the miss could stick for 365 days.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uri);
        const Served s = server.serve(c.uri);
        EXPECT_EQ(s.status, c.status);
        EXPECT_EQ(s.cache_control, c.cache);
    }
}

}  // namespace
}  // namespace tarnhold::shell
