// Prints how long a profile's mod sync takes against the dev backend with a delay on every reply, beside
// the same files fetched by one `curl --parallel` (the floor) and by curl one file after another.
// usage: mod-sync-bench [--files N] [--kib N] [--latency-ms N] [--rounds N]
// Without --files, --kib or --latency-ms: 100 files of 64 KiB at 50 ms, then 40 files at 100 ms.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>

#include "../series.hpp"
#include "launch/launch.hpp"
#include "launch/modpack.hpp"
#include "support/devserver.hpp"
#include "support/http_peer.hpp"
#include "support/worlds.hpp"

using namespace tarnhold;
using namespace tarnhold::test;
using Clock = std::chrono::steady_clock;

using tarnhold::bench::Series;

namespace {

double secs_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

bool all_landed(const fs::path& dir, int files, std::size_t size) {
    for (int i = 0; i < files; ++i) {
        std::error_code ec;
        char name[32];
        std::snprintf(name, sizeof name, "mod-%03d.jar", i);
        if (fs::file_size(dir / name, ec) != size || ec) return false;
    }
    return true;
}

}  // namespace

// One case: N files of `kib` KiB behind `latency` ms per reply, `rounds` interleaved rounds; the failures.
int run_case(int files, int kib, int latency, int rounds, double goal) {
    // A profile "bench" of N mod files of random bytes.
    const fs::path root = make_temp_dir("mod-sync-bench");
    const fs::path pack = root / "cdn" / "modpacks" / "bench" / "mods";
    fs::create_directories(pack);
    std::mt19937 rng(14);
    const std::size_t size = static_cast<std::size_t>(kib) * 1024;
    std::vector<std::string> urls;
    for (int i = 0; i < files; ++i) {
        std::string bytes(size, '\0');
        for (auto& b : bytes) b = static_cast<char>(rng());
        char name[32];
        std::snprintf(name, sizeof name, "mod-%03d.jar", i);
        write_file(pack / name, bytes);
    }

    int failures = 0;
    {
        DevServer server(root, "bench-signing-key-0123456789abcd", {"--latency-ms", std::to_string(latency)});
        for (int i = 0; i < files; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "mod-%03d.jar", i);
            urls.push_back(server.base() + "/cdn/modpacks/bench/mods/" + name);
        }
        Series sync, parallel, sequential;
        std::size_t events = 0;
        for (int r = 0; r < rounds; ++r) {
            {
                World w;
                w.host.config.backend_url = server.base();
                fs::create_directories(w.game_dir() / "mods");  // a launch makes the game's folders first
                const auto t0 = Clock::now();
                sync_modpack(w.host, w.app, w.game_dir(), server.base(), "bench");
                sync.v.push_back(secs_since(t0));
                if (!all_landed(w.game_dir() / "mods", files, size)) {
                    std::fprintf(stderr, "round %d: mod sync left files missing\n", r + 1);
                    ++failures;
                }
                events = w.sink->events().size();
            }
            {
                const fs::path out = make_temp_dir("mod-sync-curl");
                std::vector<std::string> argv = {
                    "curl", "-sS", "--fail", "--parallel", "--parallel-max", std::to_string(kModSyncParallel)};
                for (int i = 0; i < files; ++i) {
                    argv.insert(argv.end(), {"-o", (out / fs::path(urls[i]).filename()).string(), urls[i]});
                }
                const auto t0 = Clock::now();
                auto run = run_collect(argv);
                parallel.v.push_back(secs_since(t0));
                if (!run || !run->status.success() || !all_landed(out, files, size)) ++failures;
                fs::remove_all(out);
            }
            {
                const fs::path out = make_temp_dir("mod-sync-curl");
                const auto t0 = Clock::now();
                for (int i = 0; i < files; ++i) {
                    auto run = run_collect(
                        {"curl", "-sS", "--fail", "-o", (out / fs::path(urls[i]).filename()).string(), urls[i]});
                    if (!run || !run->status.success()) ++failures;
                }
                sequential.v.push_back(secs_since(t0));
                if (!all_landed(out, files, size)) ++failures;
                fs::remove_all(out);
            }
            std::fprintf(stderr, "  round %d: mod sync %.2f s, parallel curl %.2f s, one after another %.2f s\n", r + 1,
                         sync.v.back(), parallel.v.back(), sequential.v.back());
        }
        std::printf("mod-sync-bench: %d files of %d KiB, %d ms added to every reply, %d interleaved rounds\n", files,
                    kib, latency, rounds);
        auto line = [&](const char* name, const Series& s) {
            std::printf("  %-36s median %6.2f s  [%6.2f - %6.2f]   %5.2fx the parallel-curl floor\n", name, s.median(),
                        s.min(), s.max(), s.median() / parallel.median());
        };
        line("launcher mod sync (sync_modpack)", sync);
        line(("curl --parallel --parallel-max " + std::to_string(kModSyncParallel)).c_str(), parallel);
        line("curl, one file after another", sequential);
        const double worst = sequential.median() / sync.max();
        std::printf(
            "  mod sync is %.2fx faster than one file after another (its slowest round %.2fx; goal >= %.0fx "
            "every round: %s); %zu events per sync\n",
            sequential.median() / sync.median(), worst, goal, worst >= goal ? "met" : "MISSED", events);
    }
    std::error_code ec;
    fs::remove_all(root, ec);
    return failures;
}

int main(int argc, char** argv) {
    int files = 100, kib = 64, latency = 50, rounds = 3;
    if (!tarnhold::bench::read_int_options(
            argc, argv, {{"--files", &files}, {"--kib", &kib}, {"--latency-ms", &latency}, {"--rounds", &rounds}})) {
        std::fprintf(stderr, "usage: mod-sync-bench [--files N] [--kib N] [--latency-ms N] [--rounds N]\n");
        return 2;
    }
    bool one_case = false;  // a size or latency given: only that case
    for (int i = 1; i < argc; i += 2)
        one_case |= std::string_view(argv[i]) == "--files" || std::string_view(argv[i]) == "--kib" ||
                    std::string_view(argv[i]) == "--latency-ms";

    // By default both the many-small-files case and a slow CDN's: 40 files at 100 ms a reply.
    // The goals: 8x for many small files on a quick CDN, 6x behind one that takes 100 ms or more a reply.
    int failures = run_case(files, kib, latency, rounds, latency >= 100 ? 6 : 8);
    if (!one_case) failures += run_case(40, 64, 100, rounds, 6);
    return failures ? 1 : 0;
}
