// Prints what the preparation before Play saves: a modpack update of N changed files behind a CDN that
// adds a delay to every reply, against the dev backend, from Play until the game process has been
// started (a) without a preparation, (b) after prepare_game has finished, (c) on a warm launch with
// nothing to do; and what a preparation with nothing to do costs.
// usage: prepare-bench [--files N] [--kib N] [--latency-ms N] [--rounds N]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>

#include "../series.hpp"
#include "launch/launch.hpp"
#include "launch/prepare.hpp"
#include "support/devserver.hpp"
#include "support/forwarding_peer.hpp"
#include "support/worlds.hpp"

using namespace tarnhold;
using namespace tarnhold::test;
using Clock = std::chrono::steady_clock;

using tarnhold::bench::Series;

namespace {

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

// A new version of every mod: another size each time, so the sync sees the change.
void update_mods(const fs::path& pack, int files, std::size_t size, unsigned version) {
    std::mt19937 rng(version);
    for (int i = 0; i < files; ++i) {
        std::string bytes(size + version, '\0');
        for (auto& b : bytes) b = static_cast<char>(rng());
        char name[32];
        std::snprintf(name, sizeof name, "mod-%03d.jar", i);
        write_file(pack / name, bytes);
    }
}

}  // namespace

int main(int argc, char** argv) {
    int files = 20, kib = 1024, latency = 100, rounds = 3;
    const char* usage = "usage: prepare-bench [--files N] [--kib N] [--latency-ms N] [--rounds N]\n";
    if (!tarnhold::bench::read_int_options(
            argc, argv, {{"--files", &files}, {"--kib", &kib}, {"--latency-ms", &latency}, {"--rounds", &rounds}})) {
        std::fputs(usage, stderr);
        return 2;
    }
    const std::string key = "bench-signing-key-0123456789abcd";
    auto fixtures = launch_fixtures();
    if (!fixtures) {
        std::fprintf(stderr, "fixtures failed: %s\n", fixtures.error().c_str());
        return 1;
    }
    const fs::path pack = *fixtures / "cdn/modpacks/prepare-bench/mods";
    fs::create_directories(pack);
    const std::size_t size = static_cast<std::size_t>(kib) * 1024;
    unsigned version = 1;
    update_mods(pack, files, size, version);

    DevServer server(*fixtures, key);
    ForwardingPeer cdn(server.base());
    cdn.cdn_latency_ms = latency;
    World w;
    w.host.config = server.config(*fixtures, key);
    w.host.config.backend_url = cdn.base();
    auto gate = std::make_shared<PreparationGate>();
    const std::string java = fs::canonical("/usr/bin/java").string();
    const LaunchGameParams params{
        "Steve", "5d2a9e47-8c31-4f0b-b6e2-71a4c9d03f12", "bench-token", 1024, java, cdn.base(), "prepare-bench"};

    auto play = [&]() -> std::optional<double> {
        const auto t0 = Clock::now();
        auto r = launch_minecraft(w.host, w.app, params, *gate);
        const double ms = ms_since(t0);
        w.app.wait_background_idle();  // the game's own run is not part of the figure
        if (!r) {
            std::fprintf(stderr, "launch failed: %s\n", r.error().c_str());
            return std::nullopt;
        }
        return ms;
    };
    auto prepare = [&]() -> std::optional<double> {
        auto sink = std::make_shared<RecordingSink>();
        const auto t0 = Clock::now();
        if (auto refused =
                start_prepare_game(w.host, AppHandle(sink), {params.profile.value(), cdn.base(), java}, gate)) {
            std::fprintf(stderr, "preparation did not start: %s\n", refused->c_str());
            return std::nullopt;
        }
        const auto ended = [](const Event& e) {
            return e.name.starts_with("prepare:") && e.name != kEventPrepareProgress;
        };
        if (!sink->wait_for(ended, std::chrono::seconds(600))) return std::nullopt;
        const double ms = ms_since(t0);
        const auto events = sink->events();
        const auto last = std::find_if(events.begin(), events.end(), ended);
        if (last->name != kEventPrepareDone) {
            std::fprintf(stderr, "preparation ended with %s %s\n", last->name.c_str(), last->payload.dump().c_str());
            return std::nullopt;
        }
        return ms;
    };

    // The first launch installs everything (Forge, the agent, JNA, the mods); not measured.
    if (!play()) return 1;
    Series cold_update, prepared_update, warm, idle_prepare, preparation;
    size_t idle_requests = 0;
    for (int r = 0; r < rounds; ++r) {
        update_mods(pack, files, size, ++version);
        auto a = play();
        update_mods(pack, files, size, ++version);
        auto p = prepare();
        auto b = play();
        auto c = play();
        cdn.peer.clear_requests();
        auto idle = prepare();
        idle_requests = cdn.requests().size();
        if (!a || !p || !b || !c || !idle) return 1;
        cold_update.v.push_back(*a);
        preparation.v.push_back(*p);
        prepared_update.v.push_back(*b);
        warm.v.push_back(*c);
        idle_prepare.v.push_back(*idle);
    }
    std::printf("prepare-bench: %d changed files of %d KiB, %d ms added to every CDN reply, %d rounds\n", files, kib,
                latency, rounds);
    auto line = [](const char* name, const Series& s) {
        std::printf("  %-44s median %8.1f ms  [%8.1f - %8.1f]\n", name, s.median(), s.min(), s.max());
    };
    line("(a) Play after an update, no preparation", cold_update);
    line("(b) Play after an update, after prepare_game", prepared_update);
    line("(c) Play, warm (nothing to do)", warm);
    line("    prepare_game of the update (background)", preparation);
    line("    prepare_game with nothing to do", idle_prepare);
    std::printf("  (b)/(c) = %.2f (goal <= 1.20)   (a)/(c) = %.2f\n", prepared_update.median() / warm.median(),
                cold_update.median() / warm.median());
    std::printf("  a preparation with nothing to do made %zu request(s) at the backend\n", idle_requests);
    return 0;
}
