// Prints how fast the game's assets arrive on a bare machine, beside floors measured in the same run:
//   (a) a distant CDN, 50 ms before each reply and no bandwidth limit: beside `curl --parallel` over the
//       same URLs at 16, 32 and 64 connections (the best of them);
//   (b) one shared link of 100 Mbit/s, 20 ms before each reply: beside the link's own limit;
//   the warm check of every object present, the launcher's memory growth during the sync, and a cold
//   install with a stand-in Forge installer that takes a fixed time, beside the longer of the two.
// Objects are shaped like index 5: 3,600 of them, a median of about 20 KB, a third under 16 KiB, and 67
// music files, which are capped so that the whole stays a few hundred MB.
// usage: assets-bench [--rounds N] [--objects N] [--installer-ms N]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <thread>

#include "../series.hpp"
#include "core/game_dir.hpp"
#include "launch/assets.hpp"
#include "launch/forge.hpp"
#include "launch/launch.hpp"
#include "platform/crypto.hpp"
#include "support/devserver.hpp"
#include "support/worlds.hpp"

using namespace tarnhold;
using namespace tarnhold::test;
using tarnhold::bench::Series;
using Clock = std::chrono::steady_clock;
using json = nlohmann::json;

namespace {

double secs_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// What make_store leaves for the rest of the bench: the sum of the object sizes and the SHA-1 and
// size of the index file as written. An object listed under two names appears here once, so
// objects.size() is the number of transfers a cold sync should need.
struct Store {
    std::vector<AssetObject> objects;
    std::uint64_t bytes = 0;
    std::string index_sha1;
    std::uint64_t index_size = 0;
};

// Writes the objects and their index under cdn/assets.
Store make_store(const fs::path& cdn, int count) {
    Store s;
    // The fixed seed gives the same sizes and bytes in every run of one build with the same count,
    // so runs can be compared.
    std::mt19937_64 rng(5);
    // The median of a log-normal distribution is e to its first parameter, so log(20 * 1024) puts
    // it at 20 KiB. The spread of 1.1 is a factor of about 3 (e^1.1) either way for two thirds of
    // the draws.
    std::lognormal_distribution<double> small(std::log(20.0 * 1024), 1.1);
    std::uniform_real_distribution<double> music(0.6, 2.0);
    // Keeps the share of music files when --objects changes: 3600 gives 67, 360 gives 6 (6.7
    // rounded down), and a very small count still gives one.
    const int music_files = std::max(1, count * 67 / 3600);
    json objects = json::object();
    std::string body;
    for (int i = 0; i < count; ++i) {
        const bool is_music = i < music_files;
        // Music files get 0.6 to 2 MiB. The clamp cuts the long tail of the small ones at 4 MiB,
        // so that a single draw can't dominate the total, and keeps each at 100 bytes or more.
        const double want = is_music ? music(rng) * 1024 * 1024 : std::clamp(small(rng), 100.0, 4.0 * 1024 * 1024);
        body.resize(static_cast<size_t>(want));
        // Random words make each object's hash its own. The condition k + 8 <= size keeps memcpy
        // inside the buffer; up to 7 bytes at the end stay as resize left them.
        for (size_t k = 0; k + 8 <= body.size(); k += 8) {
            const std::uint64_t x = rng();
            std::memcpy(body.data() + k, &x, 8);
        }
        // An object's path is its own hash, known only once its bytes are written, so it is
        // written under a passing name, hashed and then renamed into place.
        const fs::path temp = cdn / "assets/new";
        write_file(temp, body);
        const std::string hash = sha1_file_hex(temp).value();
        // The first two hex digits name the folder: a hash beginning "ab12" lands in objects/ab/.
        // curl_parallel builds its URLs by the same rule, so the two must change together.
        const fs::path dest = cdn / "assets/objects" / hash.substr(0, 2) / hash;
        fs::create_directories(dest.parent_path());
        fs::rename(temp, dest);
        const std::string name =
            is_music ? "minecraft/sounds/music/track" + std::to_string(i) + ".ogg"
                     : "minecraft/sounds/s" + std::to_string(i / 100) + "/sound" + std::to_string(i) + ".ogg";
        objects[name] = {{"hash", hash}, {"size", body.size()}};
        // Index 5 lists some objects under two names.
        if (i % 150 == 7) objects[name + ".alias"] = objects[name];
        s.objects.push_back({hash, body.size(), name});
        s.bytes += body.size();
    }
    const std::string index = json{{"objects", objects}}.dump();
    write_file(cdn / "assets/indexes/5.json", index);
    // Taken from the finished file, because the hash covers every entry: an object added after
    // this point would make the index disagree with its own SHA-1.
    s.index_sha1 = sha1_file_hex(cdn / "assets/indexes/5.json").value();
    s.index_size = index.size();
    return s;
}

// The base address is a parameter because each section of main starts its own DevServer, while the
// store behind them stays the same.
json asset_index_of(const Store& s, const std::string& base) {
    return {{"id", "5"},
            {"sha1", s.index_sha1},
            {"size", s.index_size},
            {"totalSize", s.bytes + s.index_size},
            {"url", base + "/cdn/assets/indexes/5.json"}};
}

// The resident size of this process, sampled while `work` runs: growth over the start, in MB.
std::uint64_t rss_kib() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.starts_with("VmRSS:")) return std::strtoull(line.c_str() + 6, nullptr, 10);
    return 0;
}
// Runs work on the calling thread while a second thread samples the resident size every 5 ms, so a
// spike shorter than that can go unseen.
template <class F>
double rss_growth_mb(F&& work) {
    const std::uint64_t start = rss_kib();
    std::atomic<bool> done{false};
    // Starting from the first reading keeps peak - start from going below zero, which would wrap
    // round in unsigned arithmetic.
    std::atomic<std::uint64_t> peak{start};
    std::thread sampler([&] {
        while (!done) {
            peak = std::max<std::uint64_t>(peak, rss_kib());
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    work();
    // The sampler loops until it sees this flag, so it must be set before the join. Peak is read
    // after the join, when nothing writes it any more.
    done = true;
    sampler.join();
    return static_cast<double>(peak - start) / 1024.0;
}

struct Synced {
    double seconds = 0, rss_mb = 0;
    AssetSyncSummary summary;
};

// Times one sync into an empty game folder. It is cold only if the caller passes a World that has
// not synced yet, which is why the callers make a new one for each round.
Synced sync_cold(World& w, const Store& s, const std::string& base) {
    const fs::path g = w.game_dir();
    // A version file with just the id and the asset index stands in for an installed game. It has
    // to be there before game_asset_index is asked about this folder.
    write_file(vanilla_version_file(g), json{{"id", "1.20.1"}, {"assetIndex", asset_index_of(s, base)}}.dump());
    w.host.config.sources.resources = base + "/cdn/assets/objects";
    const auto ref = game_asset_index(g).value();
    Synced out;
    out.rss_mb = rss_growth_mb([&] {
        // The clock runs inside the sampled function, so starting and joining the sampler thread
        // is not part of the seconds.
        const auto t0 = Clock::now();
        out.summary = sync_game_assets(w.host, w.app, g, base, ref);
        out.seconds = secs_since(t0);
    });
    return out;
}

// Fetches every object with one curl process and returns its wall time, process start included. A
// run that fails adds one to failures, however many objects it missed.
double curl_parallel(const Store& s, const std::string& base, int connections, int& failures) {
    const fs::path out = make_temp_dir("assets-curl");
    std::string config;
    // The pairs go into a config file because thousands of URLs and paths would make a huge
    // command line. Outputs are numbered by position, so no two share a file.
    for (size_t i = 0; i < s.objects.size(); ++i)
        config += "url = \"" + base + "/cdn/assets/objects/" + s.objects[i].hash.substr(0, 2) + "/" +
                  s.objects[i].hash + "\"\noutput = \"" + (out / std::to_string(i)).string() + "\"\n";
    write_file(out / "urls.curl", config);
    const auto t0 = Clock::now();
    auto run = run_collect({"curl", "-s", "-f", "--parallel", "--parallel-max", std::to_string(connections), "-K",
                            (out / "urls.curl").string()});
    // Read before the clean-up, so deleting the fetched files is not counted.
    const double t = secs_since(t0);
    if (!run || !run->status.success()) ++failures;
    fs::remove_all(out);
    return t;
}

// A floor of 0 means there is nothing to compare with, and the ratio and floor_name are left out.
void print(const char* name, const Series& s, double floor, const char* floor_name) {
    std::printf("  %-44s median %7.2f s  [%7.2f - %7.2f]", name, s.median(), s.min(), s.max());
    if (floor > 0) std::printf("  %5.2fx %s", s.median() / floor, floor_name);
    std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 3, count = 3600, installer_ms = 3000;
    if (!tarnhold::bench::read_int_options(
            argc, argv, {{"--rounds", &rounds}, {"--objects", &count}, {"--installer-ms", &installer_ms}})) {
        std::fprintf(stderr, "usage: assets-bench [--rounds N] [--objects N] [--installer-ms N]\n");
        return 2;
    }
    auto fixtures = launch_fixtures();
    if (!fixtures) {
        std::fprintf(stderr, "fixtures failed: %s\n", fixtures.error().c_str());
        return 1;
    }
    // The fixtures' CDN beside the bench's assets.
    const fs::path root = make_temp_dir("assets-bench");
    const fs::path cdn = root / "cdn";
    fs::create_directories(cdn);
    // Hard links spare copying the fixtures' data, but they need the temporary folder and the
    // fixtures to be on one filesystem.
    for (const char* part : {"runtime", "forge", "bin", "mirror", "modpacks"})
        fs::copy(*fixtures / "cdn" / part, cdn / part,
                 fs::copy_options::recursive | fs::copy_options::create_hard_links);
    fs::copy_file(*fixtures / "launcher.json", root / "launcher.json");
    const Store store = make_store(cdn, count);
    std::printf("assets-bench: %zu objects, %.1f MB, %d rounds\n", store.objects.size(),
                static_cast<double>(store.bytes) / 1e6, rounds);
    // Counts wrong or incomplete transfers over all three sections and decides the exit code. A
    // missed time goal is only printed and does not count.
    int failures = 0;
    const std::string key = "bench-signing-key-0123456789abcd";

    // (a) a distant CDN without a bandwidth limit.
    {
        // With one reply at a time per connection, the delay alone costs 3600 / 16 * 50 ms = 11.25
        // s at 16 connections and about 2.8 s at 64.
        DevServer server(root, key, {"--latency-ms", "50"});
        const std::string base = server.base();
        Series ours, warm, rss, c16, c32, c64;
        for (int r = 0; r < rounds; ++r) {
            World w;
            const Synced cold = sync_cold(w, store, base);
            // Nothing was present beforehand, so each distinct object must have been fetched.
            if (cold.summary.fetched != store.objects.size() || cold.summary.failed) ++failures;
            ours.v.push_back(cold.seconds);
            rss.v.push_back(cold.rss_mb);
            const auto ref = game_asset_index(w.game_dir()).value();
            const auto t0 = Clock::now();
            // The same World as the cold sync, so every object should now be found present and the
            // time is that of the check alone.
            const auto again = sync_game_assets(w.host, w.app, w.game_dir(), base, ref);
            warm.v.push_back(secs_since(t0));
            if (again.present != store.objects.size()) ++failures;
            // The curl runs share the round with the launcher's, so a slow spell of the machine
            // falls on both sides of the ratio.
            c16.v.push_back(curl_parallel(store, base, 16, failures));
            c32.v.push_back(curl_parallel(store, base, 32, failures));
            c64.v.push_back(curl_parallel(store, base, 64, failures));
            std::fprintf(stderr, "  (a) round %d: assets %.2f s, curl 16/32/64: %.2f / %.2f / %.2f s, warm %.0f ms\n",
                         r + 1, ours.v.back(), c16.v.back(), c32.v.back(), c64.v.back(), warm.v.back() * 1000);
        }
        const double best = std::min({c16.median(), c32.median(), c64.median()});
        std::printf("(a) 50 ms before each reply, no bandwidth limit\n");
        print("launcher assets (sync_game_assets)", ours, best, "the best curl (goal <= 1.10x)");
        print("curl --parallel-max 16", c16, best, "the best curl");
        print("curl --parallel-max 32", c32, best, "the best curl");
        print("curl --parallel-max 64", c64, best, "the best curl");
        std::printf("  warm check of %zu present objects: median %.0f ms [%.0f - %.0f] (goal <= 150 ms)\n",
                    store.objects.size(), warm.median() * 1000, warm.min() * 1000, warm.max() * 1000);
        std::printf("  memory growth during the sync: median %.1f MB, worst %.1f MB (goal <= 30 MB)\n", rss.median(),
                    rss.max());
    }

    // (b) one shared 100 Mbit/s link.
    {
        DevServer server(root, key, {"--latency-ms", "20", "--link-kbit", "100000"});
        Series ours;
        std::size_t failed = 0;
        for (int r = 0; r < rounds; ++r) {
            World w;
            const Synced cold = sync_cold(w, store, server.base());
            failed += cold.summary.failed;
            ours.v.push_back(cold.seconds);
            std::fprintf(stderr, "  (b) round %d: assets %.2f s, %zu failed\n", r + 1, ours.v.back(),
                         cold.summary.failed);
        }
        // Bytes times 8 over 100e6 bits a second: 300 MB would take 24 s. Reply delays, headers
        // and the index are left out, so this is a bound below any real transfer.
        const double limit = static_cast<double>(store.bytes) * 8 / 100e6;
        std::printf("(b) one shared link of 100 Mbit/s, 20 ms before each reply\n");
        print("launcher assets (sync_game_assets)", ours, limit, "the link's limit (goal <= 1.10x)");
        std::printf("  the link's limit (bytes / bandwidth): %.2f s; transfers failed: %zu\n", limit, failed);
        if (failed) ++failures;
    }

    // A cold install: the installer takes a fixed time, the assets arrive beside it.
    {
        DevServer server(root, key, {"--latency-ms", "50"});
        const std::string base = server.base();
        ::setenv("TARNHOLD_FIXTURE_INSTALLER_MS", std::to_string(installer_ms).c_str(), 1);
        const fs::path vanilla = cdn / "forge/1.20.1.json";
        json with = json::parse(read_file(*fixtures / "cdn/forge/1.20.1.json"));
        with["assetIndex"] = asset_index_of(store, base);
        // A copy that differs only in lacking the asset index, so the gap between the two installs
        // comes from the assets.
        json without = with;
        without.erase("assetIndex");
        // Puts the given version file on the CDN, then times an install into a new World. The file
        // must be written first, and only install_game_files is inside the clock.
        auto install = [&](const json& version) {
            write_file(vanilla, version.dump());
            World w;
            w.host.config = server.config(root, key);
            // Must follow the assignment of the whole config above, which would overwrite it.
            w.host.config.sources.resources = base + "/cdn/assets/objects";
            auto g = ensure_game_dirs(w.host).value();
            const auto t0 = Clock::now();
            auto r = install_game_files(w.host, w.app, std::string("/usr/bin/java"), base, g, "scout");
            const double t = secs_since(t0);
            if (!r || r->assets.failed) ++failures;
            return t;
        };
        Series play, no_assets, alone;
        for (int r = 0; r < rounds; ++r) {
            play.v.push_back(install(with));
            no_assets.v.push_back(install(without));
            World w;
            alone.v.push_back(sync_cold(w, store, base).seconds);
            std::fprintf(stderr, "  install round %d: with assets %.2f s, without %.2f s, assets alone %.2f s\n", r + 1,
                         play.v.back(), no_assets.v.back(), alone.v.back());
        }
        // The rest of the install is what remains without the installer's fixed time.
        const double rest = std::max(0.0, no_assets.median() - installer_ms / 1000.0);
        const double ideal = rest + std::max(installer_ms / 1000.0, alone.median());
        std::printf("cold install, stand-in installer of %d ms, 50 ms before each reply\n", installer_ms);
        print("install with the assets beside the installer", play, ideal,
              "the rest + the longer of installer and assets (goal <= 1.10x)");
        print("install without assets", no_assets, 0, "");
        print("assets alone", alone, 0, "");
        std::printf("  one after the other would be %.2f s\n", no_assets.median() + alone.median());
    }
    std::error_code ec;
    // The error code keeps a failed clean-up from throwing, so it can't change the result.
    fs::remove_all(root, ec);
    return failures ? 1 : 0;
}
