#include "fields.hpp"
#include "server.hpp"

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <iostream>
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
    "                          [--latency-ms N]\n"
    "  --port 0 picks a free port. Without --data the state lives in memory only.\n"
    "  --latency-ms N holds every reply back N milliseconds (a slow link for tests).\n";

bool is_loopback(const std::string& host) {
  return host == "localhost" || host == "::1" || host.starts_with("127.");
}

}  // namespace

int main(int argc, char** argv) {
  ServerOptions options;
  options.seed_file = TARNHOLD_DEVSERVER_DEFAULT_SEED;
  std::string key_file = TARNHOLD_DEVSERVER_DEFAULT_KEY_FILE;
  bool key_file_given = false;
  std::optional<bool> dev_login;

  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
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
      try {
        std::size_t used = 0;
        int port = std::stoi(v, &used);
        if (used != v.size() || port < 0 || port > 65535) throw std::out_of_range(v);
        options.port = port;
      } catch (const std::exception&) {
        std::cerr << "tarnhold-devserver: invalid port '" << v << "'\n";
        return 2;
      }
    } else if (arg == "--data") {
      options.data_dir = value();
    } else if (arg == "--cdn") {
      options.cdn_dir = value();
    } else if (arg == "--ui") {
      options.ui_dir = value();
    } else if (arg == "--signing-key-file") {
      key_file = value();
      key_file_given = true;
    } else if (arg == "--seed") {
      options.seed_file = value();
    } else if (arg == "--public-url") {
      options.public_url = value();
      while (options.public_url.ends_with("/")) options.public_url.pop_back();
    } else if (arg == "--latency-ms") {
      std::string v = value();
      try {
        std::size_t used = 0;
        int ms = std::stoi(v, &used);
        if (used != v.size() || ms < 0 || ms > 600000) throw std::out_of_range(v);
        options.latency_ms = ms;
      } catch (const std::exception&) {
        std::cerr << "tarnhold-devserver: invalid latency '" << v << "'\n";
        return 2;
      }
    } else if (arg == "--allow-origin") {
      options.extra_origins.push_back(value());
    } else if (arg == "--no-dev-login") {
      dev_login = false;
    } else if (arg == "--allow-dev-login") {
      dev_login = true;
    } else if (arg == "--help" || arg == "-h") {
      std::cout << kUsage;
      return 0;
    } else {
      std::cerr << "tarnhold-devserver: unknown argument '" << arg << "'\n" << kUsage;
      return 2;
    }
  }

  {
    std::ifstream in(key_file, std::ios::binary);
    if (in) {
      std::ostringstream ss;
      ss << in.rdbuf();
      options.signing_key = tarnhold::devserver::trim(ss.str());
    }
    if (options.signing_key.empty()) {
      if (key_file_given) {
        std::cerr << "tarnhold-devserver: cannot read a signing key from " << key_file << "\n";
        return 2;
      }
      std::cerr << "tarnhold-devserver: warning: no signing key at " << key_file
                << "; verify-launch will refuse every request\n";
    }
  }
  // The developer sign-in hands out an admin session without a password: only on this machine
  // unless asked for explicitly.
  options.dev_login = dev_login.value_or(is_loopback(options.host));

  // Signals go to a dedicated thread so the server can stop cleanly.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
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
    timespec wait{0, 200'000'000};
    while (!finished) {
      int sig = sigtimedwait(&signals, nullptr, &wait);
      if (sig == SIGINT || sig == SIGTERM) {
        (*server)->stop();
        return;
      }
    }
  });

  std::string shown_host = options.host.find(':') != std::string::npos ? "[" + options.host + "]" : options.host;
  std::cout << "tarnhold-devserver listening on http://" << shown_host << ":" << *port << std::endl;
  bool ok = (*server)->run();
  finished = true;
  signal_thread.join();
  std::cout << "tarnhold-devserver stopped" << std::endl;
  return ok ? 0 : 1;
}
