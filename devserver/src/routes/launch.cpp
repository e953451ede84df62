// What the launcher asks before and while it starts the game: server status, the launch check,
// the modpack manifest and the Yggdrasil metadata for the authlib agent.

#include "backend.hpp"
#include "crypto.hpp"
#include "files.hpp"

#include <algorithm>
#include <climits>
#include <fstream>
#include <set>
#include <sstream>

namespace tarnhold::devserver {
namespace {

// Applies in both directions, so a launcher clock may run up to five minutes slow or fast.
constexpr std::int64_t kSignatureWindowMs = 5 * 60 * 1000;

void server_info(Backend& b, Call& c) { reply(c.res, 200, b.store->state().server); }

// Checks run from the request itself to the account: fields, key, signature, age, then status. The
// store is locked only once the signature and its age have passed.
void verify_launch(Backend& b, Call& c) {
    const ojson& body = c.body;
    auto ts = body.find("timestamp");
    auto signature = string_field(body, "signature");
    auto user_id = string_field(body, "userId");
    if (!signature || ts == body.end() || !ts->is_number_integer() || !user_id) {
        fail(c.res, 400, "Некорректный запрос проверки лаунчера");
        return;
    }
    const std::string& key = b.options.signing_key;
    // With an empty key anybody could compute a matching signature, so the request is refused
    // before any comparison.
    if (key.empty()) {
        fail(c.res, 503, "Ключ подписи лаунчера не настроен на сервере");
        return;
    }
    // The signed text must carry the same digits the launcher used. Reading unsigned values as
    // such keeps numbers above INT64_MAX from turning negative.
    std::string timestamp =
        ts->is_number_unsigned() ? std::to_string(ts->get<std::uint64_t>()) : std::to_string(ts->get<std::int64_t>());
    std::string expected = hmac_sha256_hex(key, *user_id + ":" + timestamp + ":" + key);
    // Lowering accepts upper-case hex from the launcher, and the constant-time comparison does not
    // show how many characters matched.
    if (!constant_time_equal(lower(*signature), expected)) {
        fail(c.res, 401, "Неверная цифровая подпись лаунчера");
        return;
    }
    // Unsigned values beyond the signed range are capped at INT64_MAX, which the window below then
    // refuses as too far ahead.
    std::int64_t stamp = ts->is_number_unsigned()
                             ? static_cast<std::int64_t>(std::min<std::uint64_t>(ts->get<std::uint64_t>(), INT64_MAX))
                             : ts->get<std::int64_t>();
    // Compared without subtracting the stamp, which may be anywhere in the 64-bit range.
    const std::int64_t now = now_ms();
    // The edges are included: with now at 1000000, stamps from 700000 to 1300000 pass.
    if (stamp < now - kSignatureWindowMs || stamp > now + kSignatureWindowMs) {
        fail(c.res, 401, "Подпись лаунчера устарела: проверьте системное время");
        return;
    }
    b.enter(c, Guard::Store);
    // Hyphens are dropped on both sides, so an id matches whether the launcher sends it with or
    // without them.
    std::string wanted = without_hyphens(*user_id);
    auto& accounts = b.store->state().accounts;
    auto it = std::ranges::find_if(accounts, [&](const Account& a) { return without_hyphens(a.id) == wanted; });
    // A userId of nothing but hyphens shrinks to an empty string, which must not match any
    // account.
    if (wanted.empty() || it == accounts.end()) {
        fail(c.res, 403, "Аккаунт не найден");
        return;
    }
    if (it->status == "BANNED") {
        fail(c.res, 403, kBannedText);
        return;
    }
    if (it->status != "ACTIVE") {
        fail(c.res, 403, "Аккаунт ещё не одобрен в вайтлисте");
        return;
    }
    reply(c.res, 200, {{"success", true}, {"launchTicket", random_hex(32)}});
}

// Files are read and hashed anew on every request, so a replaced mod shows its new hash at once,
// at the price of reading the whole modpack each time.
void manifest(Backend& b, Call& c) {
    std::string profile = c.req.get_param_value("profile");
    // Dots and slashes are refused, so the name stays a single folder under modpacks. The unsigned
    // char matters: isalnum is undefined for negative values, which bytes of non-ASCII text can
    // be.
    bool valid = !profile.empty() && profile.size() <= 64 && std::ranges::all_of(profile, [](unsigned char ch) {
        return std::isalnum(ch) || ch == '-' || ch == '_';
    });
    if (!b.cdn_root || !valid) {
        fail(c.res, 404, "Сборка «" + profile + "» не найдена");
        return;
    }
    const fs::path& cdn = *b.cdn_root;
    fs::path dir = cdn / "modpacks" / profile;
    std::error_code ec;
    // Resolves symbolic links, so the is_within check judges where the folder really lies; it also
    // fails for a folder that does not exist.
    fs::path real = fs::canonical(dir, ec);
    if (ec || !is_within(cdn, real) || !fs::is_directory(real, ec)) {
        fail(c.res, 404, "Сборка «" + profile + "» не найдена");
        return;
    }
    std::string base = b.base_url(&c.req);
    ojson files = ojson::array();
    for (const auto& f : list_files(cdn, dir)) {
        std::ifstream in(dir / f.relative, std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        // The path stays as it is on disk while the url is encoded, and that url leads back to the
        // /cdn/ route.
        files.push_back({{"path", f.relative},
                         {"url", base + "/cdn/modpacks/" + profile + "/" + url_encode_path(f.relative)},
                         {"size", f.size},
                         {"sha256", sha256_hex(bytes.str())}});
    }
    reply(c.res, 200, {{"profile", profile}, {"files", files}});
}

void yggdrasil(Backend& b, Call& c) {
    std::string base = b.base_url(&c.req);
    std::string server_name = b.store->state().server.value("serverName", std::string("Tarnhold"));
    std::string host = base.substr(base.find("://") + 3);
    host = host.substr(0, host.find('/'));
    if (auto colon = host.rfind(':'); colon != std::string::npos && host.find(']') == std::string::npos)
        host.resize(colon);
    std::set<std::string> domains{host, "127.0.0.1", "localhost"};
    reply(c.res, 200,
          {{"meta",
            {{"serverName", server_name},
             {"implementationName", "tarnhold-devserver"},
             {"implementationVersion", TARNHOLD_VERSION},
             {"links", {{"homepage", base}}},
             {"feature.non_email_login", true}}},
           {"skinDomains", domains}});
}

}  // namespace

void add_launch_routes(Backend& b) {
    // This handler and yggdrasil read the store without calling enter, so they depend on
    // Guard::Store here.
    b.http.Get("/api/server/info", b.route(Body::None, Guard::Store, server_info));
    b.http.Post("/api/launcher/verify-launch", b.route(Body::Json, Guard::None, verify_launch));
    b.http.Get("/api/modpack/manifest", b.route(Body::None, Guard::None, manifest));
    b.http.Get(R"(/yggdrasil/?)", b.route(Body::None, Guard::Store, yggdrasil));
}

}  // namespace tarnhold::devserver
