#pragma once

// What every route of the dev backend shares: its state, the reply helpers and the preamble
// (JSON body, store lock, session and admin checks) that handlers declare instead of writing.

#include "connections.hpp"
#include "fields.hpp"
#include "server.hpp"
#include "store.hpp"

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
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
    Json,       // a JSON object sent as application/json (else 415), else 400 before anything else is looked at
    Multipart,  // an upload: multipart/form-data, else 415
};

// The session token of an "Authorization: Bearer" header, or empty.
std::string bearer_token(const Request& req);

// Failed sign-ins per account and per client address. After five failures with no gap of a quarter
// of an hour, each further failure shuts the account or address out: a minute, then twice as long each
// time, at most a quarter of an hour. A success clears the account's count, not the address's.
class SignInThrottle {
public:
    // Milliseconds until this account may be tried from this address; 0: now.
    std::int64_t wait_ms(const std::string& account, const std::string& address, std::int64_t now);
    void failed(const std::string& account, const std::string& address, std::int64_t now);
    void succeeded(const std::string& account);

private:
    struct Record {
        int failures = 0;
        std::int64_t last_failure = 0;
        std::int64_t locked_until = 0;
        std::int64_t penalty_ms = 0;
    };
    static void count(Record& r, std::int64_t now);

    std::mutex mutex_;
    std::map<std::string, Record> accounts_, addresses_;
};

// Password hashing is deliberately slow: no more hashes at once than there are slots, so guessing
// cannot take every core. A request waits a little for a slot, then gives up.
class HashSlots {
public:
    explicit HashSlots(int slots) : free_(slots) {}
    bool acquire(int wait_ms);
    void release();

private:
    std::mutex mutex_;
    std::condition_variable freed_;
    int free_;
};

// Holds a hashing slot for its scope; check held() and answer busy() otherwise.
class HashSlot {
public:
    HashSlot(HashSlots& slots, int wait_ms) : slots_(slots), held_(slots.acquire(wait_ms)) {}
    ~HashSlot() {
        if (held_) slots_.release();
    }
    HashSlot(const HashSlot&) = delete;
    HashSlot& operator=(const HashSlot&) = delete;
    bool held() const { return held_; }

private:
    HashSlots& slots_;
    bool held_;
};

// 503 with Retry-After for a request that found no hashing slot.
void busy(Response& res);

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

// One link every CDN reply shares, first come first served: a slow line for benchmarks.
class SharedLink {
public:
    explicit SharedLink(std::int64_t kbit_per_second) : bytes_per_second_(kbit_per_second * 1000 / 8) {}
    // Returns once `bytes` have had their turn on the link.
    void pass(std::size_t bytes) {
        std::chrono::steady_clock::time_point until;
        {
            std::lock_guard lk(m_);
            const auto now = std::chrono::steady_clock::now();
            if (next_ < now) next_ = now;
            next_ += std::chrono::nanoseconds(static_cast<std::int64_t>(bytes) * 1'000'000'000 / bytes_per_second_);
            until = next_;
        }
        std::this_thread::sleep_until(until);
    }

private:
    std::int64_t bytes_per_second_;
    std::mutex m_;
    std::chrono::steady_clock::time_point next_{};
};

struct Backend {
    ServerOptions options;
    std::unique_ptr<SharedLink> link;  // set when options.link_kbit > 0
    std::unique_ptr<Store> store;
    std::optional<fs::path> cdn_root;
    std::optional<fs::path> ui_root;
    GuardedServer http;
    int port = 0;
    std::set<std::string> origins;
    std::mutex log_mutex;
    SignInThrottle throttle;
    std::unique_ptr<HashSlots> hash_slots;

    std::int64_t clock_ms() const;
    // A slot for one password hash, waiting as the options say.
    HashSlot hash_slot() { return HashSlot(*hash_slots, options.hash_wait_ms); }
    // The Host header names this server: a loopback name, an address, the --host or --public-url name.
    bool host_allowed(const std::string& host_header) const;
    // An Origin the server answers: the launcher's pages, its own address, or the very Host asked.
    bool origin_allowed(const Request& req) const;

    // The handler for httplib: reads the body as `body` asks, then takes `guard`; a refusal ends there.
    httplib::Server::Handler route(Body body, Guard guard, Handler handler);
    // Takes the store lock into `c.lock` unless held, then checks the caller as `guard` asks.
    // Handlers that must drop the lock for slow work (hashing, uploads) call it again afterwards.
    // False after writing the refusal.
    bool enter(Call& c, Guard guard);
    // With the lock held: the account with this id, or null after a 404.
    Account* find_account(Call& c, const std::string& id);

    ojson user_json(const Account& a) const;
    // Saves the changes, then replies; a failed save answers 500 instead and returns false.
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
