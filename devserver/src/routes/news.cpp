// The news feed: anyone reads it, administrators edit it; every change answers with the whole list.

#include "backend.hpp"
#include "crypto.hpp"

#include <algorithm>
#include <expected>

namespace tarnhold::devserver {
namespace {

// Fields of a news entry as accepted from the editor; an error text on invalid input.
std::expected<ojson, std::string> news_fields(const ojson& body) {
    // A missing or null field counts as empty text; any other type than a string is an error.
    auto text = [&](const char* key) -> std::expected<std::string, std::string> {
        auto it = body.find(key);
        if (it == body.end() || it->is_null()) return std::string();
        if (!it->is_string()) return std::unexpected("Поле " + std::string(key) + " должно быть строкой");
        return trim(it->get<std::string>());
    };
    ojson entry;
    // Only these keys are copied, so an id or unknown field in the body never reaches the entry.
    for (const char* key : {"tag", "tagColor", "title", "date", "summary", "imageUrl"}) {
        auto v = text(key);
        if (!v) return std::unexpected(v.error());
        // Counted in bytes after trimming, so Cyrillic text in UTF-8 reaches the limit at about
        // 2000 letters.
        if (v->size() > 4000) return std::unexpected("Слишком длинное поле " + std::string(key));
        entry[key] = *v;
    }
    if (entry["title"].get<std::string>().empty() || entry["summary"].get<std::string>().empty()) {
        return std::unexpected("Заполните заголовок и текст новости");
    }
    if (entry["tagColor"].get<std::string>().empty()) entry["tagColor"] = "gold";
    auto it = body.find("overlayOpacity");
    if (it == body.end() || it->is_null()) {
        entry["overlayOpacity"] = 55;
    } else if (it->is_number()) {
        double v = it->get<double>();
        // Both ends are allowed, and 0 is kept as given rather than replaced by the default of 55.
        if (v < 0 || v > 100) return std::unexpected("Затемнение должно быть от 0 до 100");
        // Stores the original JSON number, not the double, so 40 stays 40 instead of becoming
        // 40.0.
        entry["overlayOpacity"] = *it;
    } else {
        return std::unexpected("Затемнение должно быть числом");
    }
    return entry;
}

// The entry named in the path; the list's end after a 404.
ojson::iterator find_news(ojson& news, Call& c) {
    // An entry without an id compares as an empty string, which the route pattern never supplies,
    // so it cannot be picked by accident.
    auto it = std::ranges::find_if(
        news, [id = c.path_param(1)](const ojson& n) { return n.value("id", std::string()) == id; });
    if (it == news.end()) fail(c.res, 404, "Новость не найдена");
    return it;
}

void list_news(Backend& b, Call& c) { reply(c.res, 200, {{"news", b.store->state().news}}); }

void create_news(Backend& b, Call& c) {
    auto fields = news_fields(c.body);
    if (!fields) {
        fail(c.res, 400, fields.error());
        return;
    }
    ojson entry = {{"id", "news-" + random_hex(6)}};
    // The accepted fields hold no id, so merging them leaves the generated one in place.
    entry.update(*fields);
    auto& news = b.store->state().news;
    // New entries go to the front, so the list runs from newest to oldest by creation, whatever
    // their date text says.
    news.insert(news.begin(), entry);
    b.commit(c.res, 201, {{"news", news}});
}

void update_news(Backend& b, Call& c) {
    auto& news = b.store->state().news;
    auto it = find_news(news, c);
    // find_news has already sent the 404, so returning is enough; going on would use the end
    // iterator.
    if (it == news.end()) return;
    auto fields = news_fields(c.body);
    if (!fields) {
        fail(c.res, 400, fields.error());
        return;
    }
    // Reached only with valid fields, so a refused edit leaves the entry untouched. Every accepted
    // field is overwritten: a body without imageUrl clears it, and one without overlayOpacity sets
    // 55 again. The id stays.
    it->update(*fields);
    b.commit(c.res, 200, {{"news", news}});
}

void delete_news(Backend& b, Call& c) {
    auto& news = b.store->state().news;
    auto it = find_news(news, c);
    if (it == news.end()) return;
    news.erase(it);
    b.commit(c.res, 200, {{"news", news}});
}

}  // namespace

void add_news_routes(Backend& b) {
    b.http.Get("/api/news", b.route(Body::None, Guard::Store, list_news));
    // The editing handlers check no rights and take no lock themselves, so both rest on
    // Guard::Admin in these registrations.
    b.http.Post("/api/news", b.route(Body::Json, Guard::Admin, create_news));
    b.http.Put(R"(/api/news/([^/]+))", b.route(Body::Json, Guard::Admin, update_news));
    b.http.Delete(R"(/api/news/([^/]+))", b.route(Body::None, Guard::Admin, delete_news));
}

}  // namespace tarnhold::devserver
