// The signed-in player's own account: the record, the skin model and the texture uploads.

#include "backend.hpp"
#include "crypto.hpp"

#include <algorithm>
#include <set>

namespace tarnhold::devserver {
namespace {

// The limit itself is still accepted: 1,048,576 bytes pass and one more is answered with 413.
constexpr std::size_t kMaxTextureBytes = 1024 * 1024;
const std::set<std::string> kSkinModels{"classic", "slim"};
constexpr const char* kSkinModelRule = "Модель скина должна быть classic или slim";

// Looks at the header only. The 33 bytes are the 8-byte signature plus a complete IHDR chunk: 4
// for the length, 4 for the type, 13 of data and 4 of CRC. The type thus starts at 12, and the
// size test must come first because the comparisons read fixed positions.
bool is_png(const std::string& bytes) {
    static constexpr unsigned char signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    return bytes.size() >= 33 &&
           std::equal(signature, signature + 8, reinterpret_cast<const unsigned char*>(bytes.data())) &&
           bytes.compare(12, 4, "IHDR") == 0;
}

void me(Backend& b, Call& c) { reply(c.res, 200, b.user_json(*c.caller)); }

void skin_model(Backend& b, Call& c) {
    // A missing or non-text model becomes an empty string, which is not in the set and gets the
    // same 400.
    std::string model = string_field(c.body, "model").value_or("");
    if (!kSkinModels.contains(model)) {
        fail(c.res, 400, kSkinModelRule);
        return;
    }
    // The route is registered with Guard::None, so the session is checked here, after the body.
    // c.caller is used only once this has succeeded.
    if (!b.enter(c, Guard::User)) return;
    c.caller->skin_model = model;
    b.commit(c.res, 200, {{"success", true}, {"skinModel", model}, {"user", b.user_json(*c.caller)}});
}

void upload_texture(Backend& b, Call& c, const std::string& kind) {
    bool skin = kind == "skins";
    c.lock.unlock();  // the upload is checked without holding up other requests
    const Request& req = c.req;
    if (!req.is_multipart_form_data() || !req.has_file("file")) {
        fail(c.res, 400, skin ? "Файл скина не передан" : "Файл плаща не передан");
        return;
    }
    const auto file = req.get_file_value("file");
    if (file.content.size() > kMaxTextureBytes) {
        fail(c.res, 413, "Файл слишком большой (максимум 1 МБ)");
        return;
    }
    if (!is_png(file.content)) {
        fail(c.res, 400, "Файл должен быть изображением PNG");
        return;
    }
    std::string model;
    if (skin) {
        // The model may arrive as a multipart part or as a parameter. When it is empty, the
        // account keeps the model it has.
        model = req.has_file("model") ? req.get_file_value("model").content : req.get_param_value("model");
        if (!model.empty() && !kSkinModels.contains(model)) {
            fail(c.res, 400, kSkinModelRule);
            return;
        }
    }
    if (!b.enter(c, Guard::User)) return;  // the session may have ended meanwhile
    // Taken only after entering again: while the lock was released, delete_user could have removed
    // accounts.
    Account* a = c.caller;
    // The random part adds 8 hex digits, so an id "AB-12" gives a name like "ab12-1f2e3d4c.png"
    // and the new file does not take the place of the old one.
    std::string name = without_hyphens(a->id) + "-" + random_hex(4) + ".png";
    if (auto r = b.store->put_texture(kind, name, file.content); !r) {
        b.log_line("texture save failed: " + r.error());
        fail(c.res, 500, "Не удалось сохранить файл на сервере");
        return;
    }
    // A reference into the account, so the assignment below changes the record; the old name has
    // to be copied before that.
    std::string& slot = skin ? a->skin_file : a->cape_file;
    std::string old = slot;
    slot = name;
    if (skin && !model.empty()) a->skin_model = model;
    // Built after the changes so that the reply carries the new URL and model.
    ojson user = b.user_json(*a);
    ojson body =
        skin ? ojson{{"success", true}, {"skinUrl", user["skinUrl"]}, {"skinModel", user["skinModel"]}, {"user", user}}
             : ojson{{"success", true}, {"capeUrl", user["capeUrl"]}, {"user", user}};
    if (!b.commit(c.res, 200, body)) return;
    // The old file goes only after the commit has succeeded, when the record no longer names it.
    if (!old.empty()) b.store->remove_texture(kind, old);
}

void upload_skin(Backend& b, Call& c) { upload_texture(b, c, "skins"); }
void upload_cape(Backend& b, Call& c) { upload_texture(b, c, "capes"); }

}  // namespace

// Uploads use Guard::User at the route and enter again after their checks; the skin model relies
// on its own call to enter.
void add_account_routes(Backend& b) {
    b.http.Get("/api/user/me", b.route(Body::None, Guard::User, me));
    b.http.Post("/api/user/skin-model", b.route(Body::Json, Guard::None, skin_model));
    b.http.Post("/api/user/skin", b.route(Body::Multipart, Guard::User, upload_skin));
    b.http.Post("/api/user/cape", b.route(Body::Multipart, Guard::User, upload_cape));
}

}  // namespace tarnhold::devserver
