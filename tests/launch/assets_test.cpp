// The game's assets against two real local hosts, the backend's CDN and the resources host, that count
// every request and byte: what is asked for, from where, and what lands.
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <random>
#include <set>
#include <sys/stat.h>

#include "launch/assets.hpp"
#include "launch/forge.hpp"
#include "launch/launch.hpp"
#include "launch/verify.hpp"
#include "platform/crypto.hpp"
#include "platform/text.hpp"
#include "support/http_peer.hpp"
#include "support/worlds.hpp"

namespace tarnhold::test {

using nlohmann::json;
namespace {

// One game asset: its key in the index, its bytes, and the lower-case SHA-1 of those bytes. The
// digest is the identity everywhere: it gives the path on both hosts and the file's place in the
// store.
struct Object {
    std::string name, body, hash;
};

// A host of asset files by path, with faults on demand.
class AssetHost {
public:
    AssetHost() {
        // As many workers as the launcher opens connections: each keeps its connection for the next file.
        peer.server.new_task_queue = [] { return new httplib::ThreadPool(kAssetParallel + 8); };
        // One catch-all route, so a request for a path nobody put here still reaches serve and is
        // counted. The task queue and the route are set before the peer starts listening.
        peer.server.Get(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) { serve(req, res); });
        peer.start();
    }
    void put(const std::string& path, std::string body) {
        std::lock_guard lk(m_);
        files_[path] = std::move(body);
    }
    // The fault stays for every later request. The reply keeps its length and only the bytes
    // change, so a size check passes and only the digest tells.
    void wrong(const std::string& path) {
        std::lock_guard lk(m_);
        wrong_.insert(path);
    }
    // The next reply of `path` ends after `bytes` bytes of the body.
    void cut_once(const std::string& path, size_t bytes) {
        // Worker threads read the same maps while a sync runs, hence the lock. The first request
        // for the path takes the entry away, so a repeat gets the body whole.
        std::lock_guard lk(m_);
        cut_[path] = bytes;
    }
    // Counts requests, not successes: a path answered with 404 counts as well.
    size_t asked(const std::string& path) const {
        std::lock_guard lk(m_);
        auto it = asked_.find(path);
        return it == asked_.end() ? 0 : it->second;
    }
    size_t requests() const {
        std::lock_guard lk(m_);
        size_t n = 0;
        for (const auto& [p, k] : asked_) n += k;
        return n;
    }
    // One entry for each request of the path, in order of arrival. A request without a Range
    // header leaves an empty string, so the list also shows which requests started from the
    // beginning.
    std::vector<std::string> ranges(const std::string& path) const {
        std::lock_guard lk(m_);
        auto it = ranges_.find(path);
        return it == ranges_.end() ? std::vector<std::string>{} : it->second;
    }
    // Body bytes that were handed over to the connection, without headers. The counter is atomic,
    // so reading it needs no lock.
    size_t bytes_sent() const { return sent_; }
    std::string base() const { return peer.base(); }

private:
    void serve(const httplib::Request& req, httplib::Response& res) {
        std::string body;
        long long cut = -1;
        {
            // The lock covers the bookkeeping and the copy of the body, and is released before
            // anything is sent. Transfers to several connections can then run side by side.
            std::lock_guard lk(m_);
            // Counted before the lookup, so a request that ends in 404 is seen by asked() and
            // requests() too.
            ++asked_[req.path];
            ranges_[req.path].push_back(req.get_header_value("Range"));
            auto it = files_.find(req.path);
            if (it == files_.end()) {
                res.status = 404;
                return;
            }
            body = it->second;
            // Same length, other content: the declared size stays right while the digest cannot
            // match.
            if (wrong_.contains(req.path)) body.assign(body.size(), 'x');
            if (auto c = cut_.find(req.path); c != cut_.end()) {
                cut = static_cast<long long>(c->second);
                cut_.erase(c);
            }
        }
        // The full size is announced even when the reply will be cut, which is what makes the
        // client see an incomplete transfer. The provider runs after serve has returned, so it
        // owns its copy of the body. For a Range request the library calls it with offsets inside
        // the full body, so "bytes=500-" starts at offset 500.
        res.set_content_provider(body.size(), "application/octet-stream",
                                 [this, body, cut](size_t offset, size_t length, httplib::DataSink& sink) {
                                     // At most 4096 bytes a call, never past the end of the body;
                                     // the library calls again with the next offset until the
                                     // length is covered.
                                     size_t end = std::min(offset + std::min<size_t>(length, 4096), body.size());
                                     if (cut >= 0) {
                                         // Returning false breaks off the reply. With a cut of
                                         // 500, the first call at offset 0 sends bytes 0 to 499,
                                         // and the second, at offset 500, ends here.
                                         if (offset >= static_cast<size_t>(cut)) return false;
                                         end = std::min(end, static_cast<size_t>(cut));
                                     }
                                     if (!sink.write(body.data() + offset, end - offset)) return false;
                                     // Added only after the write succeeded. This runs outside m_
                                     // on several workers at once, so the counter has to be
                                     // atomic.
                                     sent_ += end - offset;
                                     return true;
                                 });
    }

    Peer peer;
    mutable std::mutex m_;
    std::map<std::string, std::string> files_;
    std::set<std::string> wrong_;
    std::map<std::string, size_t> cut_;
    std::map<std::string, size_t> asked_;
    std::map<std::string, std::vector<std::string>> ranges_;
    std::atomic<size_t> sent_{0};
};

// Every file below `dir`, relative to it.
std::vector<std::string> leftover_files(const fs::path& dir) {
    // A missing directory sets the error code, which ends the loop at once and gives an empty
    // list. Tests can therefore compare with an empty vector whether or not the directory was ever
    // created.
    std::vector<std::string> out;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file()) out.push_back(it->path().lexically_relative(dir).string());
    return out;
}

// The two-level layout of the asset store: a digest "ab12..." gives "/ab/ab12...".
std::string object_path(const std::string& hash) { return "/" + hash.substr(0, 2) + "/" + hash; }

// A machine with a backend and a resources host that both hold the assets, and a vanilla version file
// naming their index.
struct AssetWorld {
    // Members are initialised in the order they are declared: g needs w, and assets needs g, so
    // this order must stay.
    World w;
    AssetHost backend, resources;
    std::vector<Object> objects;  // distinct
    std::string index;
    fs::path g = w.game_dir();
    fs::path assets = g / "assets";

    // With false the backend holds nothing and answers 404 to everything, the index included; the
    // resources host always has the full set.
    explicit AssetWorld(bool backend_has_assets = true) {
        // A fixed seed: sizes and bytes are the same on every run, so a failure can be repeated.
        std::mt19937 rng(5);
        json entries = json::object();
        for (int i = 0; i < 40; ++i) {
            // Bodies of 1200 to 10199 bytes. Some need several 4096-byte chunks, and all are
            // longer than the 500 bytes at which a test cuts one.
            std::string body(1200 + (rng() % 9000), '\0');
            for (auto& c : body) c = static_cast<char>(rng());
            const std::string name = "minecraft/sounds/step" + std::to_string(i) + ".ogg";
            objects.push_back({name, body, sha1_hex_of(body)});
        }
        // A text object with non-ASCII content beside the 40 binary ones. It makes 41 distinct
        // objects, the number the log line is checked for.
        objects.push_back({"minecraft/lang/ru_ru.json", R"({"language.name": "Русский"})",
                           sha1_hex_of(R"({"language.name": "Русский"})")});
        for (const auto& o : objects) entries[o.name] = {{"hash", o.hash}, {"size", o.body.size()}};
        // One object under two names.
        entries["minecraft/sounds/step0_again.ogg"] = entries["minecraft/sounds/step0.ogg"];
        // Dumped once: the same text is served, hashed and measured, so digest and size in the
        // version file fit it exactly. It lists 42 names for 41 digests.
        index = json{{"objects", entries}}.dump();
        const std::string index_sha1 = sha1_hex_of(index);

        for (const auto& o : objects) {
            resources.put(object_path(o.hash), o.body);
            // The backend keeps objects under its CDN prefix, the resources host at the root, so
            // the same digest has a different path on each host.
            if (backend_has_assets) backend.put("/cdn/assets/objects" + object_path(o.hash), o.body);
        }
        if (backend_has_assets) backend.put("/cdn/assets/indexes/5.json", index);
        resources.put("/packages/" + index_sha1 + "/5.json", index);

        // Sends the launcher to the local host for whatever the backend does not deliver.
        w.host.config.sources.resources = resources.base();
        write_file(vanilla_version_file(g), json{{"id", "1.20.1"},
                                                 {"assetIndex",
                                                  {{"id", "5"},
                                                   {"sha1", index_sha1},
                                                   {"size", index.size()},
                                                   {"totalSize", 1},
                                                   {"url", resources.base() + "/packages/" + index_sha1 + "/5.json"}}}}
                                                .dump());
    }

    // The product's own hash function reads files, so the body goes through a temporary one.
    // value() throws if hashing fails, which fails the test instead of giving an empty digest.
    static std::string sha1_hex_of(const std::string& body) {
        TempDir t{"sha1"};
        write_file(t.path() / "f", body);
        return sha1_file_hex(t.path() / "f").value();
    }

    // The index reference is read from the version file on each call, as the files stand at that
    // moment. Calling it twice shows the cold and the warm behaviour on one game directory.
    AssetSyncSummary sync() {
        auto ref = game_asset_index(g);
        EXPECT_TRUE(ref);
        return sync_game_assets(w.host, w.app, g, backend.base(), *ref);
    }
    fs::path file_of(const Object& o) const { return asset_object_file(assets, o.hash); }
    // Compares bytes, not mere presence. A missing file reads as empty text, and no object here
    // has an empty body, so it counts as not whole.
    bool all_whole() const {
        for (const auto& o : objects)
            if (read_file_or_empty(file_of(o)) != o.body) return false;
        return true;
    }
    static std::string read_file_or_empty(const fs::path& p) {
        std::error_code ec;
        return fs::exists(p, ec) ? read_file(p) : std::string();
    }
    std::vector<std::string> logs() const { return w.sink->logs(); }
};

TEST(AssetIndexRef, OnlyAnIndexThatStaysInItsFolderAndNamesASha1) {
    const std::string sha1(40, 'a');
    struct Case {
        json asset_index;
        bool usable;
    };
    // An id becomes a file name, so climbing paths, a leading dot and line breaks are refused. The
    // digest must be hexadecimal in either case, and a size must be present and not negative.
    const std::vector<Case> cases = {
        {{{"id", "5"}, {"sha1", sha1}, {"size", 10}, {"url", "https://x/5.json"}}, true},
        {{{"id", "5"}, {"sha1", "ABCDEF" + sha1.substr(6)}, {"size", 10}, {"url", "https://x/5.json"}}, true},
        {{{"id", "../../launcher-settings"}, {"sha1", sha1}, {"size", 10}, {"url", "https://x"}}, false},
        {{{"id", ".hidden"}, {"sha1", sha1}, {"size", 10}, {"url", "https://x"}}, false},
        {{{"id", "5\n> forged"}, {"sha1", sha1}, {"size", 10}, {"url", "https://x"}}, false},
        {{{"id", "5"}, {"sha1", "not-a-digest"}, {"size", 10}, {"url", "https://x"}}, false},
        {{{"id", "5"}, {"sha1", sha1}, {"size", -1}, {"url", "https://x"}}, false},
        {{{"id", "5"}, {"sha1", sha1}, {"url", "https://x"}}, false},
        {"5", false},
    };
    for (const auto& c : cases) {
        const auto ref = asset_index_ref(json{{"assetIndex", c.asset_index}});
        EXPECT_EQ(ref.has_value(), c.usable) << c.asset_index.dump();
        // The digest comes out in lower case whatever the file holds, so "ABCDEF..." becomes
        // "abcdef..." and can be compared with a computed one.
        if (ref) EXPECT_EQ(ref->sha1, ascii_lower(c.asset_index["sha1"].get<std::string>()));
    }
    // A version file without an assetIndex member gives no reference.
    EXPECT_FALSE(asset_index_ref(json{{"id", "1.20.1"}}));
}

TEST(AssetIndex, EachObjectOnceAndNothingThatIsNotADigest) {
    const std::string a(40, 'a'), b(40, 'b');
    // Five names, two results: "one" and "same" share a digest, "path" has no digest, and
    // "bad-size" gives its size as text. An object of size 0 is kept. Unusable entries are dropped
    // without refusing the rest.
    const auto objects = parse_asset_index(json{{"objects",
                                                 {{"one", {{"hash", a}, {"size", 3}}},
                                                  {"same", {{"hash", a}, {"size", 3}}},
                                                  {"two", {{"hash", b}, {"size", 0}}},
                                                  {"path", {{"hash", "../../../etc/x"}, {"size", 3}}},
                                                  {"bad-size", {{"hash", std::string(40, 'c')}, {"size", "3"}}}}}}
                                               .dump());
    ASSERT_TRUE(objects);
    ASSERT_EQ(objects->size(), 2u);
    // The JSON object is dumped with its names sorted, "one" before "two", so digest a is met
    // first.
    EXPECT_EQ((*objects)[0].hash, a);
    EXPECT_EQ((*objects)[1].hash, b);
    // A document that is no object, or that breaks off, is refused as a whole instead of passing
    // for an index without objects.
    EXPECT_FALSE(parse_asset_index("[1,2]"));
    EXPECT_FALSE(parse_asset_index("{\"objects\": "));
}

TEST(GameAssets, ColdFetchesEachObjectOnceFromTheBackendAndWarmAsksNothing) {
    AssetWorld a;
    const auto cold = a.sync();
    EXPECT_TRUE(a.all_whole());
    EXPECT_EQ(read_file(asset_index_file(a.assets, "5")), a.index);
    EXPECT_EQ(cold.fetched, a.objects.size());
    EXPECT_EQ(cold.failed, 0u);
    EXPECT_EQ(cold.problem, "");
    for (const auto& o : a.objects) EXPECT_EQ(a.backend.asked("/cdn/assets/objects" + object_path(o.hash)), 1u);
    // One request for each of the 41 objects and one for the index. The object listed under two
    // names must not add a 43rd.
    EXPECT_EQ(a.backend.requests(), a.objects.size() + 1);
    EXPECT_EQ(a.resources.requests(), 0u);
    const auto logs = a.logs();
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_TRUE(logs[0].starts_with("> Загрузка ресурсов игры: 41 файл, ")) << logs[0];
    // Nothing may stay behind in the download area once every file has reached its final place.
    EXPECT_EQ(leftover_files(a.g / ".downloads"), std::vector<std::string>{});

    const auto warm = a.sync();
    // The second run finds everything on disk: the request count has not moved, the index
    // included, and no new log line appears.
    EXPECT_EQ(warm.present, a.objects.size());
    EXPECT_EQ(warm.fetched, 0u);
    EXPECT_EQ(a.backend.requests(), a.objects.size() + 1);
    EXPECT_EQ(a.resources.requests(), 0u);
    EXPECT_EQ(a.logs().size(), 1u);
}

TEST(GameAssets, TheStandardStoreIsReusedUnchangedAndOnlyTheRestIsFetched) {
    AssetWorld a;
    const fs::path store = a.w.home / ".minecraft/assets/objects";
    std::set<std::string> in_store;
    // Every second object: indexes 0 to 40 give 21 of the 41.
    for (size_t i = 0; i < a.objects.size(); i += 2) {
        const auto& o = a.objects[i];
        write_file(store / o.hash.substr(0, 2) / o.hash, o.body);
        in_store.insert(o.hash);
    }
    // One of them damaged, of the right size.
    const Object& damaged = a.objects[2];
    // The size is still right, so only hashing the file can keep it out. Its digest stays in
    // in_store, which is why the counts below correct by one.
    write_file(store / damaged.hash.substr(0, 2) / damaged.hash, std::string(damaged.body.size(), 'z'));

    const auto summary = a.sync();
    EXPECT_TRUE(a.all_whole());
    EXPECT_EQ(summary.reused, in_store.size() - 1);
    // With 21 in the store and one of them damaged, 20 are reused and 41 - 21 + 1 = 21 are
    // fetched.
    EXPECT_EQ(summary.fetched, a.objects.size() - in_store.size() + 1);
    for (const auto& o : a.objects) {
        const bool from_store = in_store.contains(o.hash) && o.hash != damaged.hash;
        EXPECT_EQ(a.backend.asked("/cdn/assets/objects" + object_path(o.hash)), from_store ? 0u : 1u) << o.name;
    }
    // The store keeps exactly what it held, the damaged file too.
    EXPECT_EQ(read_file(store / damaged.hash.substr(0, 2) / damaged.hash), std::string(damaged.body.size(), 'z'));
    EXPECT_EQ(read_file(store / a.objects[0].hash.substr(0, 2) / a.objects[0].hash), a.objects[0].body);
    EXPECT_NE(
        std::find(a.logs().begin(), a.logs().end(),
                  "> Из хранилища Minecraft взято " + std::to_string(in_store.size() - 1) + " файлов ресурсов игры"),
        a.logs().end());
}

TEST(GameAssets, ABackendWithoutAssetsIsAskedOnceAndTheResourcesHostGivesTheRest) {
    AssetWorld a(false);
    const auto summary = a.sync();
    EXPECT_TRUE(a.all_whole());
    // The 404 for the index settles that the backend has no assets, so its 41 objects are not
    // tried there one by one.
    EXPECT_EQ(summary.fetched, a.objects.size());
    EXPECT_EQ(a.backend.requests(), 1u);  // the index, once
    EXPECT_EQ(a.backend.asked("/cdn/assets/indexes/5.json"), 1u);
    for (const auto& o : a.objects) EXPECT_EQ(a.resources.asked(object_path(o.hash)), 1u);
}

TEST(GameAssets, AnObjectWrongOrCutAtTheBackendComesWholeFromTheResourcesHost) {
    AssetWorld a;
    const Object& wrong = a.objects[3];
    const Object& cut = a.objects[5];
    // The cut at 500 must fall inside the body, or the transfer would simply complete.
    ASSERT_GT(cut.body.size(), 1000u);
    a.backend.wrong("/cdn/assets/objects" + object_path(wrong.hash));
    a.backend.cut_once("/cdn/assets/objects" + object_path(cut.hash), 500);

    const auto summary = a.sync();
    EXPECT_TRUE(a.all_whole());
    EXPECT_EQ(summary.failed, 0u);
    EXPECT_EQ(a.resources.asked(object_path(wrong.hash)), 1u);
    EXPECT_EQ(a.resources.asked(object_path(cut.hash)), 1u);
    // Only the two faulty objects move to the other host; one bad reply does not turn the sync
    // away from the backend.
    EXPECT_EQ(a.resources.requests(), 2u);
    // The cut transfer's bytes were kept: the other host sent only the rest.
    EXPECT_EQ(a.resources.ranges(object_path(cut.hash)), std::vector<std::string>{"bytes=500-"});
    // The wrong object is sent whole, since none of its earlier bytes can be used, and the cut one
    // without its first 500. For bodies of 3000 and 2000 bytes that would be 3000 + 1500.
    EXPECT_EQ(a.resources.bytes_sent(), wrong.body.size() + cut.body.size() - 500);
}

TEST(GameAssets, WhatNeitherHostHasIsOneLineAndIsAskedForAgainNextTime) {
    AssetWorld a;
    const Object& lost = a.objects[7];
    a.backend.wrong("/cdn/assets/objects" + object_path(lost.hash));
    a.resources.wrong(object_path(lost.hash));

    const auto first = a.sync();
    EXPECT_EQ(first.failed, 1u);
    EXPECT_EQ(first.fetched, a.objects.size() - 1);
    // Bytes that fail the digest never reach the final path, so the next sync still sees the
    // object as missing.
    EXPECT_FALSE(fs::exists(a.file_of(lost)));
    const auto logs = a.logs();
    ASSERT_EQ(logs.size(), 2u);
    EXPECT_TRUE(logs[1].starts_with("> Не удалось загрузить 1 файл ресурсов игры (127.0.0.1, 127.0.0.1): ")) << logs[1];
    EXPECT_TRUE(logs[1].ends_with("Они будут загружены при следующем запуске.")) << logs[1];

    const auto second = a.sync();
    EXPECT_EQ(second.present, a.objects.size() - 1);
    // The fault stays in place, so the second run asks the backend once more for this object and
    // for nothing else: 1 + 41 requests before, 43 after.
    EXPECT_EQ(a.backend.asked("/cdn/assets/objects" + object_path(lost.hash)), 2u);
    EXPECT_EQ(a.backend.requests(), a.objects.size() + 2);  // the index is not fetched again
}

TEST(GameAssets, AStoppedSyncKeepsWhatArrivedAndTheNextFetchesOnlyTheRest) {
    AssetWorld a;
    std::atomic<bool> abandon{false};
    auto ref = game_asset_index(a.g);
    ASSERT_TRUE(ref);
    const auto stopped = sync_game_assets(
        a.w.host, a.w.app, a.g, a.backend.base(), *ref,
        [&](const AssetProgress& p, std::string_view) {
            // The stop is requested from inside the progress callback, while other transfers may
            // still be running. The test therefore asks only for fewer than all objects, not for
            // an exact number.
            if (p.done >= 5) abandon = true;
        },
        &abandon);
    EXPECT_TRUE(stopped.stopped);
    EXPECT_LT(stopped.fetched, a.objects.size());
    // The same flag goes into the second call and has to be cleared, or that sync would stop as
    // well.
    abandon = false;
    const auto rest = sync_game_assets(a.w.host, a.w.app, a.g, a.backend.base(), *ref, {}, &abandon);
    EXPECT_FALSE(rest.stopped);
    EXPECT_EQ(rest.failed, 0u);
    EXPECT_TRUE(a.all_whole());
    // No byte twice: what the stop cut short was continued, what had landed was not asked for again.
    size_t bytes = a.index.size();
    for (const auto& o : a.objects) bytes += o.body.size();
    // The limit is the index plus each body once. Fetching a landed object again, or restarting a
    // partial one from zero, would push the total above it.
    EXPECT_LE(a.backend.bytes_sent(), bytes);
    // A stop is not taken for a failure of the backend, so nothing is retried at the resources
    // host.
    EXPECT_EQ(a.resources.requests(), 0u);
}

TEST(GameAssets, ADamagedIndexOrObjectIsPutRightByTheFileCheck) {
    AssetWorld a;
    a.sync();
    ASSERT_TRUE(a.all_whole());
    // Same size, other bytes: a launch would take it as present; the check hashes it.
    const Object& damaged = a.objects[4];
    write_file(a.file_of(damaged), std::string(damaged.body.size(), 'q'));
    fs::remove(a.file_of(a.objects[9]));
    a.w.host.config.backend_url = a.backend.base();

    PreparationGate gate;
    // Unlike a sync, this goes through all the game's files and hashes them, so it also finds the
    // object whose size is still right.
    auto report = verify_game_files(a.w.host, a.w.app, "apex", a.backend.base(), gate);
    ASSERT_TRUE(report) << report.error();
    EXPECT_TRUE(a.all_whole());
    // The damaged object and the removed one; other game files may add to the number, hence no
    // exact count.
    EXPECT_GE(report->repaired, 2u);
    // Files other than assets may fail here, as this world does not provide them all. Only a
    // failure below assets/ breaks the test.
    for (const auto& f : report->failed) EXPECT_TRUE(f.path.rfind("assets/", 0) != 0) << f.path << ": " << f.reason;
    // Once in the first sync and once in the check.
    EXPECT_EQ(a.backend.asked("/cdn/assets/objects" + object_path(damaged.hash)), 2u);
}

TEST(FirstOptions, ASpeakingStartOnlyWhereThereAreNoOptions) {
    World w;
    const fs::path g = w.game_dir();
    fs::create_directories(g);
    // The directory has to exist before the call. With no options file, the language line is all
    // that gets written; with one, the player's choices stay byte for byte.
    write_first_options(g);
    EXPECT_EQ(read_file(g / "options.txt"), "lang:ru_ru\n");
    write_file(g / "options.txt", "lang:en_us\nmusic:0.0\n");
    write_first_options(g);
    EXPECT_EQ(read_file(g / "options.txt"), "lang:en_us\nmusic:0.0\n");
}

}  // namespace
}  // namespace tarnhold::test
