#include "backend.hpp"

#include <iostream>

namespace tarnhold::devserver {

void reply(Response& res, int status, const ojson& body) {
    res.status = status;
    res.set_content(body.dump(), "application/json; charset=utf-8");
}

void fail(Response& res, int status, const std::string& message) { reply(res, status, {{"error", message}}); }

namespace {

std::string bearer_token(const Request& req) {
    std::string header = req.get_header_value("Authorization");
    if (header.size() < 7 || lower(header.substr(0, 7)) != "bearer ") return {};
    return trim(header.substr(7));
}

}  // namespace

httplib::Server::Handler Backend::route(Body body, Guard guard, Handler handler) {
    return [this, body, guard, handler = std::move(handler)](const Request& req, Response& res) {
        Call c(req, res);
        if (body == Body::Json) {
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

std::string Backend::base_url(const Request* req) const {
    if (!options.public_url.empty()) return options.public_url;
    std::string host = options.host;
    if (host == "0.0.0.0" || host == "::" || host.empty()) {
        std::string h = req ? req->get_header_value("Host") : std::string();
        if (!h.empty()) return "http://" + h;
        host = "127.0.0.1";
    }
    return "http://" + url_host(host) + ":" + std::to_string(port);
}

void Backend::log_line(const std::string& line) {
    std::lock_guard lock(log_mutex);
    if (options.log) {
        options.log(line);
    } else {
        std::cout << line << std::endl;
    }
}

}  // namespace tarnhold::devserver
