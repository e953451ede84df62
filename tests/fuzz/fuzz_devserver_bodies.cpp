// The dev backend's JSON and multipart bodies, sent to a server in this process: every body gets a
// reply with a JSON error or success, never a crash or a 500.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "server.hpp"

namespace {

// One running server plus a token for each of the two roles. The thread captures this, so the
// object has to stay at one address for as long as the server runs.
struct Backend {
    std::unique_ptr<tarnhold::devserver::DevServer> server;
    std::thread thread;
    int port = 0;
    std::string admin, player;

    Backend() {
        tarnhold::devserver::ServerOptions o;
        // Port 0 lets the system choose a free port; bind() reports the real one, which the
        // clients need.
        o.port = 0;
        o.seed_file = TARNHOLD_DEVSERVER_SEED;
        o.signing_key = "fuzz-signing-key-0123456789abcdef";
        o.pbkdf2_iterations = 1000;
        o.log = [](const std::string&) {};
        auto s = tarnhold::devserver::DevServer::create(o);
        if (!s) std::abort();
        server = std::move(*s);
        auto p = server->bind();
        if (!p) std::abort();
        port = *p;
        // Binding comes before the thread starts, so the port is already known when the two logins
        // below connect.
        thread = std::thread([this] { server->run(); });
        admin = login("admin", "admin-dev-pass");
        player = login("Steve", "steve-dev-pass");
    }
    ~Backend() {
        // run() has to return before join() can, and destroying a thread that is still joinable
        // would terminate the process.
        server->stop();
        thread.join();
    }
    std::string login(const char* name, const char* password) {
        httplib::Client c("127.0.0.1", port);
        auto r = c.Post("/api/auth/login", nlohmann::json{{"login", name}, {"password", password}}.dump(),
                        "application/json");
        if (!r || r->status != 200) std::abort();
        return nlohmann::json::parse(r->body)["token"];
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Built on the first input and kept for the rest, so accounts or news stored by one input can
    // still be there for later ones.
    static Backend b;
    if (size < 1) return 0;
    const std::string body(reinterpret_cast<const char*>(data) + 1, size - 1);
    httplib::Client c("127.0.0.1", b.port);
    const httplib::Headers admin = {{"Authorization", "Bearer " + b.admin}};
    const httplib::Headers player = {{"Authorization", "Bearer " + b.player}};
    // The first byte picks the endpoint; the rest is the body as it stands.
    auto send = [&]() -> httplib::Result {
        // A first byte of 10 gives 10 % 8 = 2, the skin model endpoint; 7 falls to the default.
        switch (data[0] % 8) {
            case 0:
                return c.Post("/api/auth/login", body, "application/json");
            case 1:
                return c.Post("/api/auth/register", body, "application/json");
            case 2:
                return c.Post("/api/user/skin-model", player, body, "application/json");
            case 3:
                return c.Post("/api/news", admin, body, "application/json");
            case 4:
                return c.Put("/api/admin/users/a7e4c0d2-3b9f-4e61-8d15-c2f6b8a94e23", admin, body, "application/json");
            case 5:
                return c.Post("/api/launcher/verify-launch", body, "application/json");
            case 6:
                // The boundary is fixed, so a body forms parts where it contains --XyZ itself.
                return c.Post("/api/user/skin?model=slim", player, body, "multipart/form-data; boundary=XyZ");
            default:
                return c.Post("/api/user/cape", player, body, "multipart/form-data; boundary=XyZ");
        }
    };
    auto r = send();
    if (!r) return 0;
    if (r->status >= 500) __builtin_trap();
    // Passing false turns parse exceptions off: malformed text comes back as a discarded value,
    // which traps below.
    auto j = nlohmann::json::parse(r->body, nullptr, false);
    if (j.is_discarded() || !j.is_object()) __builtin_trap();
    return 0;
}
