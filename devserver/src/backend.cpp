#include "backend.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <iostream>

namespace tarnhold::devserver {

void reply(Response& res, int status, const ojson& body) {
    res.status = status;
    res.set_content(body.dump(), "application/json; charset=utf-8");
}

void fail(Response& res, int status, const std::string& message) { reply(res, status, {{"error", message}}); }

std::string bearer_token(const Request& req) {
    std::string header = req.get_header_value("Authorization");
    if (header.size() < 7 || lower(header.substr(0, 7)) != "bearer ") return {};
    return trim(header.substr(7));
}

namespace {

constexpr int kFreeFailures = 5;
constexpr std::int64_t kQuarterHourMs = 15 * 60 * 1000;
constexpr std::int64_t kFirstPenaltyMs = 60 * 1000;

// The media type of a Content-Type header, lower case, without parameters.
std::string media_type(const Request& req) {
    std::string type = req.get_header_value("Content-Type");
    return lower(trim(type.substr(0, type.find(';'))));
}

// "127.0.0.1:3001" -> "127.0.0.1", "[::1]:3001" -> "::1", "Example.org" -> "example.org".
std::string host_name(const std::string& host_header) {
    std::string h = lower(trim(host_header));
    if (h.starts_with("[")) return h.substr(1, h.find(']') == std::string::npos ? std::string::npos : h.find(']') - 1);
    // An unbracketed name ends at its first colon, so an IPv6 address must come in brackets: a
    // bare "::1" would give an empty name.
    return h.substr(0, h.find(':'));
}

bool is_ip_literal(const std::string& name) {
    unsigned char buf[16];
    return inet_pton(AF_INET, name.c_str(), buf) == 1 || inet_pton(AF_INET6, name.c_str(), buf) == 1;
}

}  // namespace

// The caller holds mutex_. Failures one to four only count; the fifth locks for 60 s, the next for
// 120, 240 and 480 s, and the ninth for 900 s, since 960 is over the cap. The cap equals the quiet
// time that wipes a record, so a failure at the very end of the longest lock still counts on.
void SignInThrottle::count(Record& r, std::int64_t now) {
    if (r.failures > 0 && now - r.last_failure > kQuarterHourMs) r = Record{};
    ++r.failures;
    r.last_failure = now;
    if (r.failures < kFreeFailures) return;
    r.penalty_ms = r.penalty_ms == 0 ? kFirstPenaltyMs : std::min(r.penalty_ms * 2, kQuarterHourMs);
    r.locked_until = now + r.penalty_ms;
}

std::int64_t SignInThrottle::wait_ms(const std::string& account, const std::string& address, std::int64_t now) {
    std::lock_guard lock(mutex_);
    std::int64_t wait = 0;
    // The longer of the two waits counts; a lock that has run out gives a negative difference and
    // leaves the zero. find() keeps a mere question from creating a record.
    for (auto* records : {&accounts_, &addresses_}) {
        auto it = records->find(records == &accounts_ ? account : address);
        if (it != records->end()) wait = std::max(wait, it->second.locked_until - now);
    }
    return wait;
}

void SignInThrottle::failed(const std::string& account, const std::string& address, std::int64_t now) {
    std::lock_guard lock(mutex_);
    count(accounts_[account], now);
    count(addresses_[address], now);
    // Old records are dropped now and then, so that many names cannot grow the maps without bound.
    if (accounts_.size() + addresses_.size() > 10000) {
        // No running lock is lost here: a penalty runs from the last failure and is never longer
        // than the quarter of an hour a record must outlast.
        for (auto* records : {&accounts_, &addresses_})
            std::erase_if(*records, [now](const auto& kv) { return now - kv.second.last_failure > kQuarterHourMs; });
    }
}

void SignInThrottle::succeeded(const std::string& account) {
    std::lock_guard lock(mutex_);
    accounts_.erase(account);
}

bool HashSlots::acquire(int wait_ms) {
    std::unique_lock lock(mutex_);
    // The condition is tested under the mutex, so a spurious wake takes no slot. With a wait of
    // zero or less, only a slot free right now is given.
    if (!freed_.wait_for(lock, std::chrono::milliseconds(std::max(wait_ms, 0)), [this] { return free_ > 0; }))
        return false;
    --free_;
    return true;
}

void HashSlots::release() {
    {
        std::lock_guard lock(mutex_);
        ++free_;
    }
    freed_.notify_one();
}

void busy(Response& res) {
    res.set_header("Retry-After", "1");
    fail(res, 503, "Сервер занят, повторите попытку через секунду");
}

httplib::Server::Handler Backend::route(Body body, Guard guard, Handler handler) {
    return [this, body, guard, handler = std::move(handler)](const Request& req, Response& res) {
        Call c(req, res);
        if (body == Body::Json && media_type(req) != "application/json") {
            fail(res, 415, "Тело запроса должно быть в формате JSON (Content-Type: application/json)");
            return;
        }
        if (body == Body::Multipart && !req.is_multipart_form_data()) {
            fail(res, 415, "Файл нужно отправить формой multipart/form-data");
            return;
        }
        if (body == Body::Json) {
            // With exceptions off a syntax error gives a discarded value. Valid JSON such as [1]
            // ends in the 400 too. Parsing comes before the lock, so a large body does not hold up
            // other requests.
            ojson parsed = ojson::parse(req.body, nullptr, false);
            if (parsed.is_discarded() || !parsed.is_object()) {
                fail(res, 400, "Некорректный запрос: ожидается JSON-объект");
                return;
            }
            c.body = std::move(parsed);
        }
        if (guard != Guard::None && !enter(c, guard)) return;
        handler(*this, c);
    };
}

bool Backend::enter(Call& c, Guard guard) {
    // On a second call, after the handler dropped the lock, the store may have changed: session,
    // ban and role are checked anew, and the old caller pointer is cleared first so that a refusal
    // leaves it null.
    if (!c.lock.owns_lock()) c.lock = std::unique_lock(store->mutex());
    c.caller = nullptr;
    if (guard == Guard::None || guard == Guard::Store) return true;
    std::string token = bearer_token(c.req);
    if (token.empty()) {
        fail(c.res, 401, "Требуется вход в аккаунт");
        return false;
    }
    Account* a = store->account_for_token(token);
    if (!a) {
        fail(c.res, 401, "Сессия недействительна или истекла. Войдите снова.");
        return false;
    }
    if (a->status == "BANNED") {
        fail(c.res, 403, kBannedText);
        return false;
    }
    // Only an approved administrator: a banned or pending admin account has no admin rights.
    if (guard == Guard::Admin && (a->role != "ADMIN" || a->status != "ACTIVE")) {
        fail(c.res, 403, "Недостаточно прав: действие доступно только администраторам");
        return false;
    }
    c.caller = a;
    return true;
}

Account* Backend::find_account(Call& c, const std::string& id) {
    Account* a = store->find_account(id);
    if (!a) fail(c.res, 404, "Игрок не найден");
    return a;
}

ojson Backend::user_json(const Account& a) const { return account_json(a, store->state().telegram_bot); }

bool Backend::commit(Response& res, int status, const ojson& body) {
    if (auto r = store->save(); !r) {
        log_line("state save failed: " + r.error());
        fail(res, 500, "Не удалось сохранить данные сервера");
        return false;
    }
    reply(res, status, body);
    return true;
}

std::int64_t Backend::clock_ms() const {
    if (options.clock_ms) return options.clock_ms();
    using namespace std::chrono;
    // A steady clock does not jump when the system time is set, so lock times keep their length;
    // the value is good for differences, not as a date.
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

bool Backend::host_allowed(const std::string& host_header) const {
    // HTTP/1.0 clients may send none; a browser always does.
    if (trim(host_header).empty()) return true;
    const std::string name = host_name(host_header);
    // A name other than the server's own may be an outside site's, pointed at this machine.
    if (name == "localhost" || is_ip_literal(name)) return true;
    if (name == host_name(url_host(options.host))) return true;
    const std::string public_origin = origin_of(options.public_url);
    // The empty test must come first: without "://" find() gives npos, npos + 3 wraps to 2, and
    // substr(2) of an empty string throws.
    return !public_origin.empty() && name == host_name(public_origin.substr(public_origin.find("://") + 3));
}

bool Backend::origin_allowed(const Request& req) const {
    const std::string origin = req.get_header_value("Origin");
    if (origins.contains(origin)) return true;
    // The server's own page, under whichever accepted address it was opened.
    if (origin == "http://" + lower(trim(req.get_header_value("Host")))) return true;
    // The front end under development on this machine: Vite's dev server and its preview. Any other
    // local port is another program's page, which could sign in as the developer; --allow-origin adds one.
    for (std::string_view loopback : {"http://127.0.0.1:", "http://localhost:", "http://[::1]:"}) {
        if (!origin.starts_with(loopback)) continue;
        const std::string port = origin.substr(loopback.size());
        return port == "5173" || port == "4173";
    }
    return false;
}

std::string Backend::base_url(const Request* req) const {
    if (!options.public_url.empty()) return options.public_url;
    std::string host = options.host;
    if (host == "0.0.0.0" || host == "::" || host.empty()) {
        // A wildcard address is for binding, not for clients to connect to, so the Host the client
        // used stands in, with any port it already carries.
        std::string h = req ? req->get_header_value("Host") : std::string();
        if (!h.empty()) return "http://" + h;
        host = "127.0.0.1";
    }
    return "http://" + url_host(host) + ":" + std::to_string(port);
}

void Backend::log_line(const std::string& line) {
    // Keeps the lines of parallel requests whole. The mutex is not recursive, so options.log must
    // not call log_line() itself.
    std::lock_guard lock(log_mutex);
    if (options.log) {
        options.log(line);
    } else {
        std::cout << line << std::endl;
    }
}

}  // namespace tarnhold::devserver
