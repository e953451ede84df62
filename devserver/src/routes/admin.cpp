// The administrators' tools: the game server address and the player list.

#include "backend.hpp"
#include "crypto.hpp"

#include <algorithm>
#include <expected>
#include <optional>
#include <set>
#include <utility>
#include <vector>

namespace tarnhold::devserver {
namespace {

const std::set<std::string> kRoles{"USER", "ADMIN"};
const std::set<std::string> kStatuses{"ACTIVE", "PENDING_TELEGRAM", "PENDING", "BANNED"};

// An edit of a player, every field already checked, so a refusal leaves the account as it was.
struct UserChanges {
    std::optional<std::string> username, email, role, status;
    std::optional<std::optional<std::string>> telegram;  // set to nothing: cleared
    std::string password_hash;                           // empty: unchanged
    bool reset_skin = false;
    bool reset_cape = false;
};

// The result has three levels: an error text, an empty outer value when the field is absent, and
// an inner value that is empty when the name is to be cleared. For example, " @bob_1 " gives
// "bob_1", while null, "" and "@" all clear it.
std::expected<std::optional<std::optional<std::string>>, std::string> read_telegram(const ojson& body) {
    auto it = body.find("telegramUsername");
    if (it == body.end()) return std::nullopt;
    // An empty inner optional, not std::nullopt, which would fill the outer level and mean "leave
    // unchanged".
    if (it->is_null()) return std::optional<std::string>();
    if (!it->is_string()) return std::unexpected("Поле telegramUsername должно быть строкой или null");
    std::string t = trim(it->get<std::string>());
    if (t.starts_with("@")) t.erase(0, 1);
    if (!t.empty() && !valid_telegram(t)) return std::unexpected("Некорректное имя пользователя Telegram");
    return t.empty() ? std::optional<std::string>() : std::optional<std::string>(t);
}

// Checks the body of an edit in a fixed order; a new password comes back already hashed.
std::expected<UserChanges, std::string> read_user_changes(const ojson& body, int pbkdf2_iterations) {
    // All types are checked before any value is read, because string_field would make a number
    // look like a missing field. Null is refused too, unlike for telegramUsername.
    for (const char* key : {"username", "email", "role", "status", "password"}) {
        auto it = body.find(key);
        if (it != body.end() && !it->is_string())
            return std::unexpected("Поле " + std::string(key) + " должно быть строкой");
    }
    UserChanges ch;
    ch.username = string_field(body, "username");
    if (ch.username) ch.username = trim(*ch.username);
    ch.email = string_field(body, "email");
    // An address that is empty after trimming is valid and clears the stored one, whereas an empty
    // username fails its check.
    if (ch.email) ch.email = trim(*ch.email);
    ch.role = string_field(body, "role");
    ch.status = string_field(body, "status");
    auto password = string_field(body, "password");
    if (password) password = trim(*password);
    auto telegram = read_telegram(body);
    if (!telegram) return std::unexpected(telegram.error());
    ch.telegram = *telegram;
    if (ch.username && !valid_username(*ch.username)) return std::unexpected(kUsernameRule);
    if (ch.email && !valid_email(*ch.email)) return std::unexpected("Некорректный адрес электронной почты");
    if (ch.role && !kRoles.contains(*ch.role)) return std::unexpected("Роль должна быть USER или ADMIN");
    if (ch.status && !kStatuses.contains(*ch.status)) return std::unexpected("Неизвестный статус игрока");
    // A blank password means "keep the old one", so an edit form can send the field empty. Hashing
    // is slow and comes after the checks of the other text fields.
    if (password && !password->empty()) {
        if (!valid_password(*password)) return std::unexpected(kPasswordRule);
        ch.password_hash = hash_password(*password, pbkdf2_iterations);
    }
    // Each key is paired with a pointer to its flag in ch, so one loop checks and stores both.
    // Null counts as absent.
    for (auto [key, flag] : {std::pair{"resetSkin", &ch.reset_skin}, std::pair{"resetCape", &ch.reset_cape}}) {
        auto it = body.find(key);
        if (it == body.end() || it->is_null()) continue;
        if (!it->is_boolean()) return std::unexpected("Поле " + std::string(key) + " должно быть true или false");
        *flag = it->get<bool>();
    }
    return ch;
}

// Applies checked changes; returns the texture files ({kind, name}) the account no longer uses.
// A new password ends the account's sessions but `keep_token_hash` (the editor's own, when it is theirs).
std::vector<std::pair<std::string, std::string>> apply(Store& store, Account& a, const UserChanges& ch,
                                                       const std::string& keep_token_hash) {
    // Files are only collected here, not deleted; update_user removes them once the change has
    // been committed.
    std::vector<std::pair<std::string, std::string>> dropped;
    if (ch.username) a.username = *ch.username;
    if (ch.email) a.email = *ch.email;
    if (ch.role) a.role = *ch.role;
    if (ch.status) {
        a.status = *ch.status;
        // An existing code is kept, so setting the same status again does not invalidate a code
        // the player already has.
        if (*ch.status == "PENDING_TELEGRAM" && !a.telegram_code) a.telegram_code = new_verification_code();
        // A ban takes effect at once: the player's sessions end with it.
        if (*ch.status == "BANNED")
            std::erase_if(store.state().sessions, [&](const Session& s) { return s.user_id == a.id; });
    }
    // Assigns the inner optional, so a request to clear the name stores an empty value.
    if (ch.telegram) a.telegram_username = *ch.telegram;
    if (!ch.password_hash.empty()) {
        a.password_hash = ch.password_hash;
        // Whoever knew the old password keeps no way in.
        std::erase_if(store.state().sessions,
                      [&](const Session& s) { return s.user_id == a.id && s.token_hash != keep_token_hash; });
    }
    // An account without a skin has nothing to drop, so a repeated reset does no harm.
    if (ch.reset_skin && !a.skin_file.empty()) {
        dropped.emplace_back("skins", a.skin_file);
        a.skin_file.clear();
    }
    if (ch.reset_cape && !a.cape_file.empty()) {
        dropped.emplace_back("capes", a.cape_file);
        a.cape_file.clear();
    }
    return dropped;
}

void server_config(Backend& b, Call& c) {
    std::string address = trim(string_field(c.body, "connectServer").value_or(""));
    // The limit is 255 bytes after trimming, and white space or control characters inside the
    // address are refused.
    if (address.empty() || address.size() > 255 ||
        std::ranges::any_of(address, [](unsigned char ch) { return std::isspace(ch) || std::iscntrl(ch); })) {
        fail(c.res, 400, "Укажите адрес игрового сервера в виде host:port");
        return;
    }
    // Only the in-memory state changes here; commit follows in the same handler and also sends the
    // reply.
    b.store->state().server["connectServer"] = address;
    b.commit(c.res, 200, {{"success", true}, {"connectServer", address}});
}

void list_users(Backend& b, Call& c) {
    // Written one account at a time: a tree of thousands of accounts, copied into the reply's, held tens of
    // megabytes per worker thread that the allocator kept.
    std::string body = "{\"users\":[";
    for (const auto& a : b.store->state().accounts) {
        if (body.back() != '[') body += ',';
        body += b.user_json(a).dump();
    }
    body += "]}";
    c.res.status = 200;
    c.res.set_content(std::move(body), "application/json; charset=utf-8");
}

void update_user(Backend& b, Call& c) {
    std::string id = c.path_param(1);
    if (!b.find_account(c, id)) return;
    c.lock.unlock();  // checking and hashing a password need no store
    std::optional<HashSlot> slot;
    if (auto password = string_field(c.body, "password"); password && !trim(*password).empty()) {
        slot.emplace(*b.hash_slots, b.options.hash_wait_ms);
        if (!slot->held()) {
            busy(c.res);
            return;
        }
    }
    auto changes = read_user_changes(c.body, b.store->pbkdf2_iterations());
    if (!changes) {
        fail(c.res, 400, changes.error());
        return;
    }
    if (!b.enter(c, Guard::Admin)) return;
    Account* a = b.find_account(c, id);
    if (!a) return;
    if (changes->username && lower(*changes->username) != lower(a->username) &&
        b.store->find_account_by_name(*changes->username)) {
        fail(c.res, 409, kNameTakenText);
        return;
    }
    // Sign-in by e-mail must find one account. An address kept as it was is no new clash.
    if (changes->email && !changes->email->empty() && lower(*changes->email) != lower(a->email) &&
        std::ranges::any_of(b.store->state().accounts, [&](const Account& other) {
            return other.id != a->id && same_ignoring_case(other.email, *changes->email);
        })) {
        fail(c.res, 409, "Этот адрес электронной почты уже указан у другого игрока");
        return;
    }
    const std::string keep = a->id == c.caller->id ? sha256_hex(bearer_token(c.req)) : std::string();
    auto dropped = apply(*b.store, *a, *changes, keep);
    if (!b.commit(c.res, 200, {{"success", true}, {"user", b.user_json(*a)}})) return;
    for (const auto& [kind, name] : dropped) b.store->remove_texture(kind, name);
}

void delete_user(Backend& b, Call& c) {
    std::string id = c.path_param(1);
    if (id == c.caller->id) {
        fail(c.res, 400, "Вы не можете удалить собственный аккаунт администратора!");
        return;
    }
    Account* a = b.find_account(c, id);
    if (!a) return;
    // The names are copied because a points into the accounts, and erasing from them below makes
    // it unusable.
    std::string skin = a->skin_file, cape = a->cape_file;
    std::erase_if(b.store->state().accounts, [&](const Account& x) { return x.id == id; });
    // Sessions go together with the account, so none is left that refers to a player who no longer
    // exists.
    std::erase_if(b.store->state().sessions, [&](const Session& s) { return s.user_id == id; });
    if (!b.commit(c.res, 200, {{"success", true}, {"id", id}})) return;
    if (!skin.empty()) b.store->remove_texture("skins", skin);
    if (!cape.empty()) b.store->remove_texture("capes", cape);
}

}  // namespace

// Every route here asks for Guard::Admin. The pattern captures one path segment without a slash,
// which the handlers read as path_param(1).
void add_admin_routes(Backend& b) {
    b.http.Post("/api/admin/server-config", b.route(Body::Json, Guard::Admin, server_config));
    b.http.Get("/api/admin/users", b.route(Body::None, Guard::Admin, list_users));
    b.http.Put(R"(/api/admin/users/([^/]+))", b.route(Body::Json, Guard::Admin, update_user));
    b.http.Delete(R"(/api/admin/users/([^/]+))", b.route(Body::None, Guard::Admin, delete_user));
}

}  // namespace tarnhold::devserver
