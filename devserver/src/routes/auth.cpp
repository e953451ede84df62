// Sign-in, sign-up and the developer sign-in.

#include "backend.hpp"
#include "crypto.hpp"

#include <algorithm>

namespace tarnhold::devserver {
namespace {

// By name in any letter case, else by e-mail.
Account* find_by_login(Store& store, const std::string& login) {
    Account* a = store.find_account_by_name(trim(login));
    if (!a) {
        const std::string wanted = trim(login);
        for (auto& acc : store.state().accounts) {
            if (!acc.email.empty() && same_ignoring_case(acc.email, wanted)) a = &acc;
        }
    }
    return a;
}

// "через 45 с" / "через 2 мин": when a shut-out sign-in may try again.
std::string wait_text(std::int64_t seconds) {
    if (seconds < 60) return std::to_string(seconds) + " с";
    // Rounded up so the text never promises too short a wait: 61 s gives (61 + 59) / 60 = 2 min,
    // 120 s gives 2 as well.
    return std::to_string((seconds + 59) / 60) + " мин";
}

// Locks the store twice: once to copy the id and hash, and again after hashing to create the
// session. The route is registered with Guard::None, so the locking is done here.
void login(Backend& b, Call& c) {
    auto login = string_field(c.body, "login");
    auto password = string_field(c.body, "password");
    // The login is judged after trimming but the password as typed, so a password of spaces still
    // goes on to the check.
    if (!login || !password || trim(*login).empty() || password->empty()) {
        fail(c.res, 400, "Введите никнейм и пароль");
        return;
    }
    // Copies rather than the Account pointer cross the unlocked stretch, because other requests
    // may change the account list meanwhile.
    std::string id, hash;
    b.enter(c, Guard::Store);
    if (Account* a = find_by_login(*b.store, *login)) {
        id = a->id;
        hash = a->password_hash;
    }
    c.lock.unlock();  // hashing takes a while; others keep being served
    // Unknown names are counted by the name asked for.
    const std::string account_key = id.empty() ? "?" + lower(trim(*login)) : id;
    const std::string address = c.req.remote_addr;
    // Asked before a hashing slot is taken, so a shut-out sign-in costs no hashing.
    if (std::int64_t wait = b.throttle.wait_ms(account_key, address, b.clock_ms()); wait > 0) {
        // Rounded up to whole seconds: 1 ms left gives 1 and 1001 ms gives 2, so Retry-After is
        // never 0.
        const std::int64_t seconds = (wait + 999) / 1000;
        c.res.set_header("Retry-After", std::to_string(seconds));
        fail(c.res, 429, "Слишком много неудачных попыток входа. Повторите через " + wait_text(seconds));
        return;
    }
    HashSlot slot = b.hash_slot();
    if (!slot.held()) {
        busy(c.res);
        return;
    }
    // Unknown names cost the same hashing time as wrong passwords.
    static const std::string dummy = hash_password("tarnhold", b.store->pbkdf2_iterations());
    // The verification comes first so that its time is spent in either case. An empty hash then
    // fails whatever the result, so even the dummy's own password signs nobody in.
    bool ok = verify_password(*password, hash.empty() ? dummy : hash) && !hash.empty();
    if (!ok) {
        b.throttle.failed(account_key, address, b.clock_ms());
        fail(c.res, 401, "Неверный никнейм или пароль");
        return;
    }
    b.throttle.succeeded(account_key);
    b.enter(c, Guard::Store);
    // Looked up again by id, since the account may have gone while the lock was released.
    Account* a = b.store->find_account(id);
    if (!a) {
        fail(c.res, 401, "Неверный никнейм или пароль");
        return;
    }
    // Checked after the password, so only somebody who knows it learns of the ban. Other statuses,
    // PENDING_TELEGRAM among them, may sign in.
    if (a->status == "BANNED") {
        fail(c.res, 403, kBannedText);
        return;
    }
    std::string token = b.store->create_session(a->id);
    b.commit(c.res, 200, {{"token", token}, {"user", b.user_json(*a)}});
}

void register_account(Backend& b, Call& c) {
    auto username = string_field(c.body, "username");
    auto password = string_field(c.body, "password");
    if (!username || !password) {
        fail(c.res, 400, "Введите никнейм и пароль");
        return;
    }
    if (!valid_username(*username)) {
        fail(c.res, 400, kUsernameRule);
        return;
    }
    if (!valid_password(*password)) {
        fail(c.res, 400, kPasswordRule);
        return;
    }
    b.enter(c, Guard::Store);
    // An early look that spares the hashing for a taken name. It decides nothing for good: two
    // requests for one name can both pass it, and the second look under the later lock settles
    // which one wins.
    if (b.store->find_account_by_name(*username)) {
        fail(c.res, 409, kNameTakenText);
        return;
    }
    c.lock.unlock();
    Account a;
    a.id = random_uuid();
    a.username = *username;
    {
        // The inner block ends the slot's lifetime right after the hash, before the store is
        // locked again.
        HashSlot slot = b.hash_slot();
        if (!slot.held()) {
            busy(c.res);
            return;
        }
        a.password_hash = hash_password(*password, b.store->pbkdf2_iterations());
    }
    a.role = "USER";
    // A new account can sign in, but verify_launch refuses it until its status is ACTIVE.
    a.status = "PENDING_TELEGRAM";
    a.telegram_code = new_verification_code();
    a.created_at = iso_now();
    b.enter(c, Guard::Store);
    if (b.store->find_account_by_name(*username)) {  // registered meanwhile
        fail(c.res, 409, kNameTakenText);
        return;
    }
    b.store->state().accounts.push_back(a);
    std::string token = b.store->create_session(a.id);
    b.commit(c.res, 201, {{"token", token}, {"user", b.user_json(a)}});
}

void dev_login(Backend& b, Call& c) {
    if (!b.options.dev_login) {
        fail(c.res, 403, "Вход разработчика отключён на этом сервере");
        return;
    }
    b.enter(c, Guard::Store);
    auto& accounts = b.store->state().accounts;
    // Takes the first active administrator in stored order; no password is asked, so the dev_login
    // option is the only gate.
    auto it =
        std::ranges::find_if(accounts, [](const Account& a) { return a.role == "ADMIN" && a.status == "ACTIVE"; });
    if (it == accounts.end()) {
        fail(c.res, 404, "Нет активной учётной записи администратора");
        return;
    }
    std::string token = b.store->create_session(it->id);
    b.commit(c.res, 200, {{"token", token}, {"user", b.user_json(*it)}});
}

}  // namespace

void add_auth_routes(Backend& b) {
    b.http.Post("/api/auth/login", b.route(Body::Json, Guard::None, login));
    b.http.Post("/api/auth/register", b.route(Body::Json, Guard::None, register_account));
    // JSON only, like every other call: a form posted from any page needs no preflight.
    b.http.Post("/api/auth/dev-login", b.route(Body::Json, Guard::None, dev_login));
}

}  // namespace tarnhold::devserver
