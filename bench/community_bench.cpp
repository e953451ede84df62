// community-bench: the dev backend at a community's size, each figure beside its floor in the same run.
//  - seeds --players N players (registered through the HTTP API, two at a time, as players would) and
//    --news M news items (posted by the administrator), on loopback against the real tarnhold-devserver
//    with a data directory
//  - registration: its time at each tenth of the way against the password hash's own time (the floor,
//    hashed in this process with the same iterations); the goal: at most the floor + 5 ms
//  - the backend's resident memory along the way and at the end (goal: at most 100 MB)
//  - with all players in: an administrator's edit, the administrators' player list, and the news list,
//    --samples times each, median and min-max; the floor of each is a request that reads nothing
//    (GET /api/server/info)
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "crypto.hpp"
#include "series.hpp"

extern char** environ;

using tarnhold::bench::Series;
using json = nlohmann::json;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

long rss_kb(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.starts_with("VmRSS:")) return std::atol(line.c_str() + 6);
    return 0;
}

// The real backend as a child, on a free loopback port, with its own data directory.
struct Backend {
    pid_t pid = -1;
    int port = 0;
    std::shared_ptr<std::atomic<int>> port_seen = std::make_shared<std::atomic<int>>(0);
    explicit Backend(const fs::path& data) {
        int out[2];
        if (::pipe(out) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        std::vector<std::string> args = {TARNHOLD_BENCH_DEVSERVER, "--port", "0", "--data", data.string()};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        // The first line names the port; the rest (one per request) is read and dropped so the pipe never fills.
        std::thread([fd = out[0], seen = port_seen] {
            std::string pending;
            char buf[4096];
            bool named = false;
            for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) {
                if (named) continue;
                pending.append(buf, static_cast<std::size_t>(n));
                std::smatch m;
                if (std::regex_search(pending, m, std::regex(R"(listening on http://127\.0\.0\.1:(\d+))"))) {
                    *seen = std::stoi(m[1]);
                    named = true;
                }
            }
            ::close(fd);
        }).detach();
        for (int i = 0; i < 200 && *port_seen == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        port = *port_seen;
    }
    ~Backend() {
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
    }
};

httplib::Headers bearer(const std::string& token) { return {{"Authorization", "Bearer " + token}}; }

void figure(const char* name, const Series& s, double floor, const char* goal = nullptr) {
    std::printf("%-34s median %8.2f ms (min %.2f, max %.2f)  floor %7.2f ms  ratio %6.2f%s%s\n", name, s.median(),
                s.min(), s.max(), floor, floor > 0 ? s.median() / floor : 0.0, goal ? "  goal: " : "",
                goal ? goal : "");
}

}  // namespace

int main(int argc, char** argv) {
    int players = 10000, news = 500, samples = 30;
    if (!tarnhold::bench::read_int_options(argc, argv,
                                           {{"--players", &players}, {"--news", &news}, {"--samples", &samples}})) {
        std::fprintf(stderr, "usage: community-bench [--players N] [--news M] [--samples S]\n");
        return 2;
    }
    // Bounded: a typing slip must not register a million accounts.
    players = std::min(players, 50000);
    news = std::min(news, 5000);
    samples = std::min(samples, 1000);

    char tmpl[] = "/tmp/tarnhold-community-bench-XXXXXX";
    if (!::mkdtemp(tmpl)) return 1;
    const fs::path data = tmpl;
    int rc = 0;
    {
        Backend b(data);
        if (b.port == 0) {
            std::fprintf(stderr, "the dev backend did not start\n");
            return 1;
        }
        auto client = [&] {
            httplib::Client c("127.0.0.1", b.port);
            c.set_read_timeout(30, 0);
            return c;
        };
        const std::string admin =
            json::parse(client().Post("/api/auth/dev-login", "{}", "application/json")->body)["token"];
        std::printf("community-bench: %d players, %d news, %d samples; backend pid %d, RSS at start %ld kB\n", players,
                    news, samples, b.pid, rss_kb(b.pid));

        // The floor of a registration: the password hash alone, with the backend's iterations.
        Series hash;
        for (int i = 0; i < 5; ++i) {
            auto t = Clock::now();
            (void)tarnhold::devserver::hash_password("bench-pass-123", tarnhold::devserver::kDefaultPbkdf2Iterations);
            hash.v.push_back(ms_since(t));
        }
        std::printf("password hash (floor of a registration): median %.2f ms\n", hash.median());

        // Two players register at once, as many as the backend hashes in parallel on this machine.
        std::atomic<int> next{0}, failed{0};
        std::mutex m;
        std::vector<std::pair<int, double>> times;  // (players before, ms)
        std::vector<std::string> ids;
        auto registrar = [&] {
            auto c = client();
            for (int i; (i = next++) < players;) {
                auto t = Clock::now();
                auto r = c.Post("/api/auth/register",
                                json{{"username", "Bench_" + std::to_string(i)},
                                     {"password", "bench-pass-123"},
                                     {"email", "bench" + std::to_string(i) + "@bench.test"}}
                                    .dump(),
                                "application/json");
                const double took = ms_since(t);
                if (!r || r->status != 201) {
                    ++failed;
                    continue;
                }
                std::lock_guard lock(m);
                times.emplace_back(i, took);
                ids.push_back(json::parse(r->body)["user"]["id"]);
            }
        };
        const auto seeding = Clock::now();
        std::vector<std::thread> threads;
        for (int t = 0; t < 2; ++t) threads.emplace_back(registrar);
        long peak = 0;
        while (next < players) {
            peak = std::max(peak, rss_kb(b.pid));
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        for (auto& t : threads) t.join();
        peak = std::max(peak, rss_kb(b.pid));
        std::printf("seeded %zu players in %.1f s (%d refused)\n", ids.size(), ms_since(seeding) / 1000, failed.load());
        for (int tenth = 0; tenth < 10; ++tenth) {
            Series s;
            for (auto [i, took] : times)
                if (i * 10 / players == tenth) s.v.push_back(took);
            char name[64];
            std::snprintf(name, sizeof name, "registration at %d-%d players", players * tenth / 10,
                          players * (tenth + 1) / 10);
            figure(name, s, hash.median(), "<= floor + 5 ms");
        }

        auto c = client();
        const auto posting = Clock::now();
        for (int i = 0; i < news; ++i) {
            c.Post("/api/news", bearer(admin),
                   json{{"title", "Новость " + std::to_string(i)}, {"summary", "Текст"}, {"date", "сегодня"}}.dump(),
                   "application/json");
        }
        std::printf("posted %d news in %.1f s\n", news, ms_since(posting) / 1000);

        Series floor, edit, list, news_list;
        long list_bytes = 0;
        for (int i = 0; i < samples && !ids.empty(); ++i) {
            auto t = Clock::now();
            c.Get("/api/server/info");
            floor.v.push_back(ms_since(t));
            t = Clock::now();
            auto r = c.Put("/api/admin/users/" + ids[static_cast<std::size_t>(i) * 7919 % ids.size()], bearer(admin),
                           json{{"status", i % 2 ? "ACTIVE" : "BANNED"}}.dump(), "application/json");
            edit.v.push_back(ms_since(t));
            if (!r || r->status != 200) rc = 1;
            t = Clock::now();
            r = c.Get("/api/admin/users", bearer(admin));
            list.v.push_back(ms_since(t));
            if (r) list_bytes = static_cast<long>(r->body.size());
            t = Clock::now();
            c.Get("/api/news");
            news_list.v.push_back(ms_since(t));
        }
        figure("request that reads nothing", floor, floor.median());
        figure("administrator's edit", edit, floor.median(), "<= 5 ms");
        figure("administrators' player list", list, floor.median(), "<= 100 ms");
        figure("news list", news_list, floor.median());
        std::printf("player list reply: %ld kB\n", list_bytes / 1024);
        const long rss = rss_kb(b.pid);
        std::printf("backend RSS: peak while seeding %ld kB, at the end %ld kB  goal: <= 100 MB\n", peak, rss);
    }
    std::error_code ec;
    std::printf("database on disk: %ld kB\n", static_cast<long>(fs::file_size(data / "state.db", ec) / 1024));
    fs::remove_all(data, ec);
    return rc;
}
