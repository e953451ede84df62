/*
 * Turns the command line into ServerOptions, runs one DevServer with them and maps the outcome to
 * an exit code: 0 after help or a normal stop, 2 for a bad argument or an unusable key file, 1
 * when the server cannot be created, bound or run. main settles the developer sign-in after
 * parsing, since its default depends on the final host. serve leaves the stop signals to one
 * thread, which calls stop while run occupies the main thread.
 */
#include "fields.hpp"
#include "server.hpp"

#include <malloc.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cstring>
#include <expected>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <thread>

#ifndef TARNHOLD_DEVSERVER_DEFAULT_KEY_FILE
#define TARNHOLD_DEVSERVER_DEFAULT_KEY_FILE "signing-key.txt"
#endif
#ifndef TARNHOLD_DEVSERVER_DEFAULT_SEED
#define TARNHOLD_DEVSERVER_DEFAULT_SEED "seed.json"
#endif

namespace {

using tarnhold::devserver::DevServer;
using tarnhold::devserver::ServerOptions;

constexpr const char* kUsage =
    "usage: tarnhold-devserver [--host ADDR] [--port N] [--data DIR] [--cdn DIR] [--ui DIR]\n"
    "                          [--signing-key-file FILE] [--seed FILE] [--public-url URL]\n"
    "                          [--allow-origin ORIGIN]... [--no-dev-login] [--allow-dev-login]\n"
    "                          [--latency-ms N] [--link-kbit N]\n"
    "  --port 0 picks a free port. Without --data the state lives in memory only.\n"
    "  --latency-ms N holds every reply back N milliseconds (a slow link for tests).\n"
    "  --link-kbit N  sends every /cdn/ file through one shared link of N kbit/s.\n";

bool is_loopback(const std::string& host) { return host == "localhost" || host == "::1" || host.starts_with("127."); }

// A whole decimal number in [0, max], or nothing.
std::optional<int> parse_number(const std::string& text, int max) {
    try {
        std::size_t used = 0;
        int n = std::stoi(text, &used);
        // stoi stops at the first non-digit, so 80x uses 2 of 3 characters and is refused.
        if (used != text.size() || n < 0 || n > max) return std::nullopt;
        return n;
    } catch (const std::exception&) {
        // stoi throws when there are no digits or the number does not fit an int.
        return std::nullopt;
    }
}

struct Arguments {
    ServerOptions options;
    std::string key_file = TARNHOLD_DEVSERVER_DEFAULT_KEY_FILE;
    bool key_file_given = false;
    // Unset when neither switch is given; main then decides by the host. With both, the later one
    // wins.
    std::optional<bool> dev_login;
};

// The parsed command line, or the exit code once help or the complaint has been printed.
std::expected<Arguments, int> parse_arguments(int argc, char** argv) {
    Arguments a;
    ServerOptions& options = a.options;
    options.seed_file = TARNHOLD_DEVSERVER_DEFAULT_SEED;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // Takes the next argument and moves i past it, so the loop does not read it as an option.
        // Its look does not matter: in --port --data the port text is --data, which parse_number
        // refuses. With nothing left, the process exits here.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::cerr << "tarnhold-devserver: " << arg << " needs a value\n" << kUsage;
                std::exit(2);
            }
            return argv[++i];
        };
        if (arg == "--host") {
            options.host = value();
        } else if (arg == "--port") {
            std::string v = value();
            auto port = parse_number(v, 65535);
            if (!port) {
                std::cerr << "tarnhold-devserver: invalid port '" << v << "'\n";
                return std::unexpected(2);
            }
            options.port = *port;
        } else if (arg == "--data") {
            options.data_dir = value();
        } else if (arg == "--cdn") {
            options.cdn_dir = value();
        } else if (arg == "--ui") {
            options.ui_dir = value();
        } else if (arg == "--signing-key-file") {
            a.key_file = value();
            a.key_file_given = true;
        } else if (arg == "--seed") {
            options.seed_file = value();
        } else if (arg == "--public-url") {
            // Kept without trailing slashes, so a path beginning with / can be appended without
            // doubling it.
            options.public_url = value();
            while (options.public_url.ends_with("/")) options.public_url.pop_back();
        } else if (arg == "--latency-ms") {
            std::string v = value();
            auto ms = parse_number(v, 600000);
            if (!ms) {
                std::cerr << "tarnhold-devserver: invalid latency '" << v << "'\n";
                return std::unexpected(2);
            }
            options.latency_ms = *ms;
        } else if (arg == "--link-kbit") {
            std::string v = value();
            auto kbit = parse_number(v, 100000000);
            // Zero is refused because SharedLink divides by the speed; the smallest accepted
            // value, 1 kbit/s, gives 1 * 1000 / 8 = 125 bytes a second.
            if (!kbit || *kbit <= 0) {
                std::cerr << "tarnhold-devserver: invalid link speed '" << v << "'\n";
                return std::unexpected(2);
            }
            options.link_kbit = *kbit;
        } else if (arg == "--allow-origin") {
            options.extra_origins.push_back(value());
        } else if (arg == "--no-dev-login") {
            a.dev_login = false;
        } else if (arg == "--allow-dev-login") {
            a.dev_login = true;
        } else if (arg == "--help" || arg == "-h") {
            std::cout << kUsage;
            // Zero still travels as the unexpected value: it stops main, which returns it as the
            // exit code.
            return std::unexpected(0);
        } else {
            std::cerr << "tarnhold-devserver: unknown argument '" << arg << "'\n" << kUsage;
            return std::unexpected(2);
        }
    }
    return a;
}

// Reads the launcher's signing key into the options. A missing default key only warns (verify-launch
// then refuses); a key file named on the command line must hold one.
bool load_signing_key(Arguments& a) {
    std::ifstream in(a.key_file, std::ios::binary);
    if (in) {
        std::ostringstream ss;
        ss << in.rdbuf();
        // Without the trim, a newline at the end of the file would become part of the key.
        a.options.signing_key = tarnhold::devserver::trim(ss.str());
    }
    if (!a.options.signing_key.empty()) return true;
    // A file that is missing, unreadable or blank gets here alike.
    if (a.key_file_given) {
        std::cerr << "tarnhold-devserver: cannot read a signing key from " << a.key_file << "\n";
        return false;
    }
    std::cerr << "tarnhold-devserver: warning: no signing key at " << a.key_file
              << "; verify-launch will refuse every request\n";
    return true;
}

// Serves until SIGINT or SIGTERM; the exit code.
int serve(const ServerOptions& options) {
    // Signals go to a dedicated thread so the server can stop cleanly.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    // New threads inherit this mask, so it must be set before the server or signal_thread starts;
    // a thread with the signal unblocked could take it, and the default action would end the
    // process.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    signal(SIGPIPE, SIG_IGN);

    auto server = DevServer::create(options);
    if (!server) {
        std::cerr << "tarnhold-devserver: " << server.error() << "\n";
        return 1;
    }
    auto port = (*server)->bind();
    if (!port) {
        std::cerr << "tarnhold-devserver: " << port.error() << "\n";
        return 1;
    }

    std::atomic<bool> finished{false};
    std::thread signal_thread([&] {
        // Waiting in steps of 0.2 s lets the thread notice finished when run returns without a
        // signal.
        timespec wait{0, 200'000'000};
        while (!finished) {
            int sig = sigtimedwait(&signals, nullptr, &wait);
            if (sig == SIGINT || sig == SIGTERM) {
                (*server)->stop();
                return;
            }
        }
    });

    // The port comes from bind, as --port 0 leaves the choice to the system; endl flushes, so a
    // script reading a pipe sees the line at once.
    std::cout << "tarnhold-devserver listening on http://" << tarnhold::devserver::url_host(options.host) << ":"
              << *port << std::endl;
    bool ok = (*server)->run();
    // Set before join, which would otherwise wait for a signal that may not come. The thread uses
    // locals by reference, so it must end before serve returns.
    finished = true;
    signal_thread.join();
    std::cout << "tarnhold-devserver stopped" << std::endl;
    return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    // Many worker threads each got an allocator arena of its own, and kept what a large reply once took.
    mallopt(M_ARENA_MAX, 2);
    auto args = parse_arguments(argc, argv);
    if (!args) return args.error();
    if (!load_signing_key(*args)) return 2;
    // The developer sign-in hands out an admin session without a password: only on this machine
    // unless asked for explicitly.
    args->options.dev_login = args->dev_login.value_or(is_loopback(args->options.host));
    return serve(args->options);
}
