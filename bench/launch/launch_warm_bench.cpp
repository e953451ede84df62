// Prints the warm-launch overhead: the time from the launch call until the game has been started,
// with everything installed, beside the time of the same three backend requests made by bare curl.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <numeric>

#include "launch/auth.hpp"
#include "launch/launch.hpp"
#include "support/devserver.hpp"
#include "support/http_peer.hpp"
#include "support/worlds.hpp"

using namespace tarnhold;
using namespace tarnhold::test;
using Clock = std::chrono::steady_clock;

namespace {

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

struct Stats {
    double median, mean, min, max;
};

// Takes its own copy, since sorting would reorder the caller's rounds. The vector must not be
// empty: front(), back() and the division by the size all rely on at least one value.
Stats stats(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    // For an even count the median is the upper of the two middle values: the default 10 rounds
    // give v[5], the sixth smallest.
    return {v[v.size() / 2], std::accumulate(v.begin(), v.end(), 0.0) / static_cast<double>(v.size()), v.front(),
            v.back()};
}

}  // namespace

int main(int argc, char** argv) {
    // Text that is not a number reads as 0 and is raised to 1, so stats() gets at least one value
    // per series.
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    const std::string key = "bench-signing-key-0123456789abcd";
    const std::string uuid = "5d2a9e47-8c31-4f0b-b6e2-71a4c9d03f12";
    auto fixtures = launch_fixtures();
    if (!fixtures) {
        std::fprintf(stderr, "fixtures failed: %s\n", fixtures.error().c_str());
        return 1;
    }
    DevServer server(*fixtures, key);
    World w;
    w.host.config = server.config(*fixtures, key);
    PreparationGate gate;
    const LaunchGameParams params{"Steve", uuid, "bench-token", 1024, std::nullopt, server.base(), "apex"};

    // Cold launch first: installs everything; not measured.
    auto cold_t0 = Clock::now();
    if (auto r = launch_minecraft(w.host, w.app, params, gate); !r) {
        std::fprintf(stderr, "cold launch failed: %s\n", r.error().c_str());
        return 1;
    }
    const double cold = ms_since(cold_t0);
    // Lets the background work of the cold launch end first, or it would run into the first warm
    // round's time.
    w.app.wait_background_idle();

    std::vector<double> warm, bare;
    // Warm and bare runs alternate within a round, so a slow spell of the machine tends to weigh
    // on both series.
    for (int i = 0; i < rounds; ++i) {
        auto t0 = Clock::now();
        if (auto r = launch_minecraft(w.host, w.app, params, gate); !r) {
            std::fprintf(stderr, "warm launch failed: %s\n", r.error().c_str());
            return 1;
        }
        warm.push_back(ms_since(t0));
        w.app.wait_background_idle();  // the game's own run is not part of the figure

        const auto now_ms = static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
                .count());
        // Built anew each round with the current time, and before the clock restarts, so making
        // the body is not charged to the bare requests.
        const std::string body = verify_launch_body(uuid, now_ms, key);
        // The requests run one after another, each in a curl process of its own, so the bare
        // figure includes three process starts.
        t0 = Clock::now();
        auto a =
            run_collect({"curl", "-s", "--connect-timeout", "5", "-X", "POST", "-H", "Content-Type: application/json",
                         "-d", body, server.base() + "/api/launcher/verify-launch"});
        auto b = run_collect(
            {"curl", "-s", "--connect-timeout", "5", "-L", server.base() + "/api/modpack/manifest?profile=apex"});
        // The reply body is thrown away and -w prints just the status code, after any redirects,
        // which is why the output can be compared with "200" as a whole.
        auto c = run_collect({"curl", "-s", "--connect-timeout", "3", "-L", "-o", "/dev/null", "-w", "%{http_code}",
                              server.base() + "/yggdrasil"});
        bare.push_back(ms_since(t0));
        if (!a || !b || !c || c->out != "200") {
            std::fprintf(stderr, "bare requests failed\n");
            return 1;
        }
    }
    const Stats sw = stats(warm), sb = stats(bare);
    std::printf("launch-warm-bench: %d rounds against %s (cold launch %.1f ms, not counted)\n", rounds,
                server.base().c_str(), cold);
    std::printf("  warm launch to game start   median %8.1f ms  mean %8.1f  min %8.1f  max %8.1f\n", sw.median, sw.mean,
                sw.min, sw.max);
    std::printf("  three bare curl requests    median %8.1f ms  mean %8.1f  min %8.1f  max %8.1f\n", sb.median, sb.mean,
                sb.min, sb.max);
    // A median of 90 ms warm against 60 ms bare prints 1.50; 1.00 would mean a launch takes no
    // longer than its three requests made by curl.
    std::printf("  overhead ratio (median warm / median bare): %.2f\n", sw.median / sb.median);
    return 0;
}
