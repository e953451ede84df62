#pragma once

// What every route of the dev backend shares: its state, the reply helpers and the preamble
// (JSON body, store lock, session and admin checks) that handlers declare instead of writing.

#include "fields.hpp"
#include "server.hpp"
#include "store.hpp"

#include <httplib.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

namespace tarnhold::devserver {

using httplib::Request;
using httplib::Response;

void reply(Response& res, int status, const ojson& body);
void fail(Response& res, int status, const std::string& message);

// Refusals that several routes give in the same words.
inline constexpr const char* kBannedText = "Аккаунт заблокирован";
inline constexpr const char* kNameTakenText = "Игрок с таким никнеймом уже зарегистрирован";

enum class Body {
    None,
    Json,  // a JSON object, else 400 before anything else is looked at
};

enum class Guard {
    None,
    Store,  // the store locked for the rest of the handler
    User,   // and a live session of a player who is not banned (401/403)
    Admin,  // and that player an ACTIVE administrator (403)
};

// One request as a handler sees it, after the preamble of its route.
struct Call {
    Call(const Request& request, Response& response) : req(request), res(response) {}

    const Request& req;
    Response& res;
    ojson body = ojson::object();
    std::unique_lock<std::mutex> lock;  // the store's, while held
    Account* caller = nullptr;          // set by the User and Admin guards

    std::string path_param(std::size_t i) const { return req.matches[i].str(); }
};

struct Backend;
using Handler = std::function<void(Backend&, Call&)>;

struct Backend {
    ServerOptions options;
    std::unique_ptr<Store> store;
    std::optional<fs::path> cdn_root;
    std::optional<fs::path> ui_root;
    httplib::Server http;
    int port = 0;
    std::set<std::string> origins;
    std::mutex log_mutex;

    // The handler for httplib: reads the body as `body` asks, then takes `guard`; a refusal ends there.
    httplib::Server::Handler route(Body body, Guard guard, Handler handler);
    // Takes the store lock into `c.lock` unless held, then checks the caller as `guard` asks.
    // Handlers that must drop the lock for slow work (hashing, uploads) call it again afterwards.
    // False after writing the refusal.
    bool enter(Call& c, Guard guard);
    // With the lock held: the account with this id, or null after a 404.
    Account* find_account(Call& c, const std::string& id);

    ojson user_json(const Account& a) const;
    // Writes the state file, then replies; a failed save answers 500 instead and returns false.
    bool commit(Response& res, int status, const ojson& body);

    std::string base_url(const Request* req = nullptr) const;
    void log_line(const std::string& line);
};

// Each resource registers its own routes; files last, since it ends with the catch-all page route.
void add_auth_routes(Backend& b);
void add_account_routes(Backend& b);
void add_news_routes(Backend& b);
void add_admin_routes(Backend& b);
void add_launch_routes(Backend& b);
void add_file_routes(Backend& b);

}  // namespace tarnhold::devserver
