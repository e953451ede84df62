/*
 * Keeps the server's accounts, sessions, news and settings in memory in `state_` and mirrors them
 * to SQLite, writing just what differs from the `saved_*` copies of the last commit. `Store::open`
 * fills the state from one source: a database that already holds a save, else an older
 * `state.json`, else the seed file. Changes are made in memory first and then passed to `save`,
 * which commits them or puts the state back to what the database holds. `load_database`, `save`,
 * `reap_sessions` and the account and session lookups do not lock, so the caller must hold
 * `mutex_`. Textures live outside that scheme, as files under the data directory or, without one,
 * in a map with a mutex of its own.
 */
#include "store.hpp"

#include "crypto.hpp"
#include "fields.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <tuple>
#include <unordered_set>
#include <utility>
#include <variant>

namespace tarnhold::devserver {

// One SQLite connection, used under the store's lock: a single serialised writer. Every statement is a
// constant text prepared once; values only ever reach it as bound parameters.
class Database {
public:
    using Value = std::variant<std::int64_t, std::string>;

    // Opens the file and makes sure the tables exist. The schema runs on each open, so its
    // statements must stay harmless to a database that already has data.
    static std::expected<std::unique_ptr<Database>, std::string> open(const fs::path& file) {
        // Created owner-only before SQLite opens it: its journal files take the same mode.
        if (int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600); fd >= 0) ::close(fd);
        sqlite3* handle = nullptr;
        int rc = sqlite3_open_v2(file.c_str(), &handle, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
        // Wrapped before the result is checked: SQLite usually hands back a handle even when
        // opening fails, and it must still be closed. The error text is read from it too.
        std::unique_ptr<Database> db(new Database(handle));
        if (rc != SQLITE_OK) return std::unexpected("cannot open " + file.string() + ": " + db->error());
        // Waits up to 1000 ms for a lock held by another connection before a statement fails as
        // busy.
        sqlite3_busy_timeout(handle, 1000);
        // WAL: a commit appends to the log, which the system holds once the write returns, so a killed server
        // loses no answered change; NORMAL flushes the log to the disk at checkpoints, not at each commit (a
        // crash of the whole machine may lose the last changes, never the database's consistency).
        static constexpr const char* kSchema =
            "PRAGMA journal_mode = WAL;"
            "PRAGMA synchronous = NORMAL;"
            "CREATE TABLE IF NOT EXISTS meta(key TEXT PRIMARY KEY, value TEXT NOT NULL);"
            "CREATE TABLE IF NOT EXISTS accounts(seq INTEGER PRIMARY KEY AUTOINCREMENT, id TEXT NOT NULL UNIQUE,"
            " record TEXT NOT NULL);"
            "CREATE TABLE IF NOT EXISTS sessions(token_hash TEXT PRIMARY KEY, user_id TEXT NOT NULL,"
            " expires_at INTEGER NOT NULL);"
            "CREATE TABLE IF NOT EXISTS news(position INTEGER PRIMARY KEY, record TEXT NOT NULL);";
        if (sqlite3_exec(handle, kSchema, nullptr, nullptr, nullptr) != SQLITE_OK)
            return std::unexpected("cannot prepare " + file.string() + ": " + db->error());
        return db;
    }

    // Statements are finalized first because `sqlite3_close` refuses to close a connection that
    // still has prepared ones.
    ~Database() {
        for (auto& [sql, stmt] : statements_) sqlite3_finalize(stmt);
        sqlite3_close(db_);
    }

    // The handle is null only when SQLite could not allocate it, hence the fixed text.
    std::string error() const { return db_ ? sqlite3_errmsg(db_) : "out of memory"; }

    // Runs `sql` with `values` bound to ?1, ?2...; each result row goes to `on_row`.
    std::expected<void, std::string> run(const char* sql, std::initializer_list<Value> values = {},
                                         const std::function<void(sqlite3_stmt*)>& on_row = {}) {
        // The cache is keyed by the address of the text, not by its characters. `sql` must
        // therefore be a literal or another constant that outlives this object; a reused buffer
        // would fetch the statement prepared for its earlier content. A failed prepare leaves a
        // null entry, so the next call tries again.
        sqlite3_stmt*& stmt = statements_[sql];
        if (!stmt && sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) != SQLITE_OK)
            return std::unexpected(error());
        int i = 0;
        for (const Value& v : values) {
            // SQLite numbers parameters from 1, so the index is raised before the first bind.
            ++i;
            int rc = std::holds_alternative<std::int64_t>(v)
                         ? sqlite3_bind_int64(stmt, i, std::get<std::int64_t>(v))
                         : sqlite3_bind_text(stmt, i, std::get<std::string>(v).data(),
                                             static_cast<int>(std::get<std::string>(v).size()), SQLITE_TRANSIENT);
            // Goes through `finish` as well, so that values already bound do not linger in the
            // cached statement.
            if (rc != SQLITE_OK) return finish(stmt, rc);
        }
        int rc;
        // The loop ends on SQLITE_DONE or on an error, and `finish` tells them apart. A callback
        // must copy what it needs from the row, since the next step invalidates the column
        // pointers.
        while ((rc = sqlite3_step(stmt)) == SQLITE_ROW)
            if (on_row) on_row(stmt);
        return finish(stmt, rc);
    }

private:
    explicit Database(sqlite3* db) : db_(db) {}
    // Returns a cached statement to a reusable state after success and failure alike. Without the
    // reset, a statement that stopped early could keep its lock and could not be bound again.
    std::expected<void, std::string> finish(sqlite3_stmt* stmt, int rc) {
        // The message is copied before the reset, since later calls on the connection may replace
        // it.
        std::string message = rc == SQLITE_DONE ? std::string() : error();
        sqlite3_reset(stmt);
        sqlite3_clear_bindings(stmt);
        if (rc != SQLITE_DONE) return std::unexpected(message);
        return {};
    }

    sqlite3* db_;
    std::unordered_map<const char*, sqlite3_stmt*> statements_;
};

namespace {

// A NULL column becomes an empty string. The length comes from SQLite rather than from a
// terminator, so embedded zero bytes survive; it is asked for after the text, when it counts the
// bytes of that text form.
std::string column_text(sqlite3_stmt* stmt, int column) {
    const unsigned char* text = sqlite3_column_text(stmt, column);
    return text ? std::string(reinterpret_cast<const char*>(text), sqlite3_column_bytes(stmt, column)) : std::string();
}

// 30 days is 2,592,000,000 ms, more than a 32-bit int holds, so the product is computed as `long
// long`.
constexpr std::int64_t kSessionLifetimeMs = 30LL * 24 * 3600 * 1000;

// Returns nothing when the file cannot be opened or read. An empty file is not a failure and gives
// an empty string: copying no characters marks `ss` as failed, but not `in`, which is the stream
// checked.
std::optional<std::string> read_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream ss;
    ss << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return ss.str();
}

// A value of another type counts as missing and gives the fallback. An empty string that is
// present is returned as it is, so a record with an empty role does not get the default role.
std::string text_or(const ojson& obj, const char* key, std::string fallback = {}) {
    auto it = obj.find(key);
    return it != obj.end() && it->is_string() ? it->get<std::string>() : fallback;
}

// Missing, null, non-text and empty all become "no value", which `nullable` later writes back as
// null.
std::optional<std::string> optional_text(const ojson& obj, const char* key) {
    auto it = obj.find(key);
    if (it == obj.end() || !it->is_string() || it->get<std::string>().empty()) return std::nullopt;
    return it->get<std::string>();
}

ojson nullable(const std::optional<std::string>& v) { return v ? ojson(*v) : ojson(nullptr); }

// Guards each texture path: `kind` and `name` become path components, so the kind must be one of
// two words and the name may hold no separator and no "..". Thus "steve-2.png" passes, while
// "a_b.png" and "a/b.png" are refused.
bool is_texture_name(const std::string& kind, const std::string& name) {
    if (kind != "skins" && kind != "capes") return false;
    if (name.empty() || name.size() > 100 || !name.ends_with(".png")) return false;
    // The parameter is `unsigned char` because `isalnum` is undefined for negative values, which a
    // plain `char` can hold for non-ASCII bytes.
    return std::ranges::all_of(name, [](unsigned char c) { return std::isalnum(c) || c == '-' || c == '.'; }) &&
           name.find("..") == std::string::npos;
}

// Fields shared by the seed and the state file.
Account account_from(const ojson& j) {
    // Supplies defaults but rejects nothing, and leaves the password hash empty. Each caller deals
    // with a missing id or name its own way: the seed loader generates an id, while
    // `account_of_record` drops the account.
    Account a;
    a.id = text_or(j, "id");
    a.username = text_or(j, "username");
    a.email = text_or(j, "email");
    a.role = text_or(j, "role", "USER");
    a.status = text_or(j, "status", "PENDING_TELEGRAM");
    a.telegram_username = optional_text(j, "telegramUsername");
    a.telegram_code = optional_text(j, "telegramVerificationCode");
    a.skin_model = text_or(j, "skinModel", "classic");
    a.skin_file = text_or(j, "skinFile");
    a.cape_file = text_or(j, "capeFile");
    a.created_at = text_or(j, "createdAt", iso_now());
    return a;
}

// An account as the database (and the older state file) keeps it: the reply's fields, the texture file
// names and the password hash.
ojson account_record(const Account& a, const std::string& telegram_bot) {
    // Built on the reply's JSON, so a field added to `account_json` also lands in the database
    // unless it is erased here. The three erased fields can be derived again from the file names,
    // the code and the bot name. As a result the record does not depend on the bot name, and
    // changing that name needs no account row rewritten.
    ojson aj = account_json(a, telegram_bot);
    aj.erase("skinUrl");
    aj.erase("capeUrl");
    aj.erase("telegramDeepLink");
    aj["skinFile"] = a.skin_file;
    aj["capeFile"] = a.cape_file;
    aj["passwordHash"] = a.password_hash;
    return aj;
}

// The account of a record, or none when it lacks an id or a name.
std::optional<Account> account_of_record(const ojson& aj) {
    Account a = account_from(aj);
    a.password_hash = text_or(aj, "passwordHash");
    // A texture name that fails the check costs the account its texture, not its existence.
    if (!a.skin_file.empty() && !is_texture_name("skins", a.skin_file)) a.skin_file.clear();
    if (!a.cape_file.empty() && !is_texture_name("capes", a.cape_file)) a.cape_file.clear();
    if (a.id.empty() || a.username.empty()) return std::nullopt;
    return a;
}

// Removes the "NAME.tmp-PID" files of writes that a killed server never finished: those of a process
// that is gone (or of this one's number, which has written nothing yet).
void remove_stale_temporaries(const fs::path& dir) {
    // With an error code the iterator starts at its end if the directory cannot be read, so the
    // cleanup is skipped and opening goes on.
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
        const std::string name = entry.path().filename().string();
        const auto at = name.rfind(".tmp-");
        if (at == std::string::npos || !entry.is_regular_file(ec)) continue;
        // Skips the five characters of ".tmp-": for "a.png.tmp-4711" the number is parsed from
        // "4711".
        const char* first = name.data() + at + 5;
        const char* last = name.data() + name.size();
        long long pid = 0;
        auto [end, err] = std::from_chars(first, last, pid);
        // The whole tail must be a positive number, so "a.tmp-12x" is left alone. The sign check
        // matters because `from_chars` accepts a minus, and `kill` gives zero and negative numbers
        // a meaning other than one process.
        if (err != std::errc() || end != last || first == last || pid <= 0) continue;
        const bool ours = pid == ::getpid();
        // Signal 0 delivers nothing and only tests whether the process exists; EPERM means it
        // does, under another user. A number above INT32_MAX is no process id here, so such a file
        // counts as stale.
        if (!ours && pid <= INT32_MAX && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM)) continue;
        std::error_code removed;
        fs::remove(entry.path(), removed);
    }
}

}  // namespace

// Uses the wall clock rather than a steady one, so that a stored time can still be compared after
// a restart.
std::int64_t now_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// UTC with whole seconds. The result has 20 characters, which fits the buffer with its terminator.
std::string iso_now() {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

std::string telegram_deep_link(const std::string& bot, const std::string& code) {
    return "https://t.me/" + bot + "?start=" + code;
}

std::string new_verification_code() {
    // No 0/O or 1/I so the code can be read off a screen and typed.
    static constexpr char alphabet[] = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    std::string hex = random_hex(6);
    std::string code = "TH-";
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        // Two hex digits give 0 to 255, and the alphabet has 32 symbols (24 letters and 8 digits).
        // As 256 is a multiple of 32, the remainder favours no symbol. For example "ff" is 255,
        // the remainder is 31, and the symbol is '9'.
        code += alphabet[std::stoi(hex.substr(i, 2), nullptr, 16) % 32];
    }
    return code;
}

// The account as clients see it. The password hash is left out here and is added only by
// `account_record`, so it must not be set in this function.
ojson account_json(const Account& a, const std::string& telegram_bot) {
    ojson j;
    j["id"] = a.id;
    j["username"] = a.username;
    j["email"] = a.email;
    j["role"] = a.role;
    j["status"] = a.status;
    j["telegramUsername"] = nullable(a.telegram_username);
    j["telegramVerificationCode"] = nullable(a.telegram_code);
    // The link exists only while the account has a code; without one both fields are null.
    j["telegramDeepLink"] =
        a.telegram_code ? ojson(telegram_deep_link(telegram_bot, *a.telegram_code)) : ojson(nullptr);
    j["skinUrl"] = a.skin_file.empty() ? ojson(nullptr) : ojson("/textures/skins/" + a.skin_file);
    j["skinModel"] = a.skin_model;
    j["capeUrl"] = a.cape_file.empty() ? ojson(nullptr) : ojson("/textures/capes/" + a.cape_file);
    j["createdAt"] = a.created_at;
    return j;
}

// Writes a temporary file beside the target, flushes it and renames it over the target. A reader
// therefore sees the old content or the new, never a part, and a failure before the rename leaves
// the old file in place. The temporary must be in the same directory, since a rename is atomic
// only within one file system.
std::expected<void, std::string> write_file_atomically(const fs::path& file, const std::string& content) {
    fs::path tmp = file;
    // The process id suffix is what `remove_stale_temporaries` looks for; change the two together.
    tmp += ".tmp-" + std::to_string(::getpid());
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return std::unexpected("cannot create " + tmp.string() + ": " + std::strerror(errno));
    std::size_t done = 0;
    // `write` may accept fewer bytes than asked, so the loop continues from `done`. An interrupted
    // call is simply repeated.
    while (done < content.size()) {
        ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            // Copied before `close` and `unlink`, either of which may overwrite `errno`.
            std::string err = std::strerror(errno);
            ::close(fd);
            ::unlink(tmp.c_str());
            return std::unexpected("cannot write " + tmp.string() + ": " + err);
        }
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        std::string err = std::strerror(errno);
        ::unlink(tmp.c_str());
        return std::unexpected("cannot flush " + tmp.string() + ": " + err);
    }
    if (::rename(tmp.c_str(), file.c_str()) != 0) {
        std::string err = std::strerror(errno);
        ::unlink(tmp.c_str());
        return std::unexpected("cannot replace " + file.string() + ": " + err);
    }
    // Flushing the directory makes the rename itself last through a power loss. Its result is
    // ignored because the new content is already in place. A bare file name has an empty parent,
    // which stands for the current directory.
    int dir = ::open(file.parent_path().empty() ? "." : file.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return {};
}

// Only stores its arguments; all loading is done by `open`. No data directory means that
// everything stays in memory, and the clock is passed in so that expiry can run on a time other
// than the system's.
Store::Store(std::optional<fs::path> data_dir, int iterations, std::function<std::int64_t()> clock)
    : data_dir_(std::move(data_dir)), iterations_(iterations), clock_(std::move(clock)) {}

// Defined here because destroying the owned `Database` needs its complete type, which this file
// alone provides.
Store::~Store() = default;

std::expected<std::unique_ptr<Store>, std::string> Store::open(const std::optional<fs::path>& data_dir,
                                                               const fs::path& seed_file, int iterations,
                                                               std::function<std::int64_t()> clock) {
    std::unique_ptr<Store> store(new Store(data_dir, iterations, std::move(clock)));
    if (data_dir) {
        std::error_code ec;
        fs::create_directories(*data_dir / "textures" / "skins", ec);
        fs::create_directories(*data_dir / "textures" / "capes", ec);
        if (ec) return std::unexpected("cannot create data directory " + data_dir->string() + ": " + ec.message());
        for (const fs::path& dir : {*data_dir, *data_dir / "textures" / "skins", *data_dir / "textures" / "capes"})
            remove_stale_temporaries(dir);
        auto db = Database::open(*data_dir / "state.db");
        if (!db) return std::unexpected(db.error());
        store->db_ = std::move(*db);
        // The version row is written in the same transaction as the first save, so its presence
        // proves that the save was committed. A server killed earlier leaves empty tables without
        // it, and the next start imports or seeds again.
        bool ready = false;
        auto found = store->db_->run("SELECT 1 FROM meta WHERE key = ?1", {std::string("version")},
                                     [&](sqlite3_stmt*) { ready = true; });
        if (!found) return std::unexpected("cannot read " + (*data_dir / "state.db").string() + ": " + found.error());
        const fs::path file = *data_dir / "state.json";
        // Taken once for the whole branch, as the methods called below expect it to be held.
        std::lock_guard lock(store->mutex_);
        if (ready) {
            auto state = store->load_database();
            if (!state) return std::unexpected(state.error());
            store->state_ = std::move(*state);
            if (auto r = store->reap_sessions(); !r) return std::unexpected(r.error());
            return store;
        }
        if (fs::exists(file, ec)) {
            if (auto r = store->load_state(file); !r) return std::unexpected(r.error());
            // The import is committed before the old file is renamed. If the server dies between
            // the two, the next start finds the version row and uses the database; in the reverse
            // order it would find neither and fall back to the seed.
            if (auto r = store->save(); !r) return std::unexpected(r.error());
            fs::path kept = file;
            kept += ".migrated";
            fs::rename(file, kept, ec);
            if (ec) return std::unexpected("cannot rename " + file.string() + ": " + ec.message());
            if (auto r = store->reap_sessions(); !r) return std::unexpected(r.error());
            return store;
        }
    }
    // Runs without the lock, since no other thread can know the store yet. Reached for a
    // memory-only store and for a data directory that holds neither a saved database nor a state
    // file.
    if (auto r = store->load_seed(seed_file); !r) return std::unexpected(r.error());
    std::lock_guard lock(store->mutex_);
    if (auto r = store->save(); !r) return std::unexpected(r.error());
    return store;
}

// Fills the state from a hand-written JSON file. Sections that are missing or of the wrong type
// are skipped and keep their defaults, but an account without a name or password, or with an
// unusable texture, makes the whole load fail.
std::expected<void, std::string> Store::load_seed(const fs::path& file) {
    auto text = read_file(file);
    if (!text) return std::unexpected("cannot read seed file " + file.string());
    ojson seed = ojson::parse(*text, nullptr, false);
    if (seed.is_discarded() || !seed.is_object())
        return std::unexpected("seed file " + file.string() + " is not a JSON object");
    state_.telegram_bot = text_or(seed, "telegramBot", state_.telegram_bot);
    if (auto it = seed.find("server"); it != seed.end() && it->is_object()) state_.server = *it;
    if (auto it = seed.find("news"); it != seed.end() && it->is_array()) state_.news = *it;
    if (auto it = seed.find("accounts"); it != seed.end() && it->is_array()) {
        for (const auto& j : *it) {
            if (!j.is_object()) continue;
            Account a = account_from(j);
            std::string password = text_or(j, "password");
            if (a.id.empty()) a.id = random_uuid();
            if (a.username.empty() || password.empty()) {
                return std::unexpected("seed account without username or password in " + file.string());
            }
            // The seed holds the password in plain text; only its hash goes into the account.
            a.password_hash = hash_password(password, iterations_);
            // Seeded textures are files under the seed's "textureDir"; each account gets its own copy, since an
            // upload deletes the file it replaces.
            for (auto [key, kind, slot] :
                 {std::tuple{"skinFile", "skins", &a.skin_file}, {"capeFile", "capes", &a.cape_file}}) {
                // The slot is emptied first and set again only once the copy is stored, so the
                // account never names a texture that was not written.
                std::string name = std::exchange(*slot, {});
                if (name.empty()) continue;
                std::string stored = a.id + "-" + name;
                // The stored name is checked too, because the id in front can bring in forbidden
                // characters or exceed the limit of 100: a 36-character id and the hyphen leave 63
                // for the name.
                if (!seed.contains("textureDir") || !is_texture_name(kind, name) || !is_texture_name(kind, stored)) {
                    return std::unexpected("seed account " + a.username + " names a bad " + key + " in " +
                                           file.string());
                }
                // A relative "textureDir" is resolved against the seed file's directory, not the
                // working directory. An absolute one replaces that directory.
                fs::path source = file.parent_path() / text_or(seed, "textureDir") / kind / name;
                auto bytes = read_file(source);
                if (!bytes) return std::unexpected("cannot read seed texture " + source.string());
                if (auto r = put_texture(kind, stored, *bytes); !r) return std::unexpected(r.error());
                *slot = stored;
            }
            state_.accounts.push_back(std::move(a));
        }
    }
    return {};
}

namespace {

// What is wrong with the shape of a state file, or nothing. Every field the store reads must have
// the type it writes; a file of another shape is damaged, never half loaded.
std::optional<std::string> state_shape_error(const ojson& j) {
    auto wrong = [](const std::string& where, const char* want) {
        return std::optional<std::string>(where + " is not " + want);
    };
    // A missing key passes, since the loaders have defaults for it; only a present value of the
    // wrong type is reported. The path in the message pinpoints it, as in "accounts[2].email is
    // not a text".
    auto check = [&](const ojson& obj, const std::string& where, std::initializer_list<const char*> texts,
                     std::initializer_list<const char*> nullable_texts) -> std::optional<std::string> {
        for (const char* key : texts)
            if (auto it = obj.find(key); it != obj.end() && !it->is_string()) return wrong(where + "." + key, "a text");
        for (const char* key : nullable_texts)
            if (auto it = obj.find(key); it != obj.end() && !it->is_string() && !it->is_null())
                return wrong(where + "." + key, "a text or null");
        return std::nullopt;
    };
    auto array_of_objects = [&](const char* key) -> std::optional<std::string> {
        auto it = j.find(key);
        if (it == j.end()) return std::nullopt;
        if (!it->is_array()) return wrong(key, "an array");
        for (std::size_t i = 0; i < it->size(); ++i)
            if (!(*it)[i].is_object()) return wrong(std::string(key) + "[" + std::to_string(i) + "]", "an object");
        return std::nullopt;
    };
    if (auto e = check(j, "state", {"telegramBot"}, {})) return e;
    if (auto it = j.find("server"); it != j.end()) {
        if (!it->is_object()) return wrong("server", "an object");
        if (auto e = check(*it, "server", {"serverName", "connectServer"}, {})) return e;
    }
    // Must come before the field checks below: `find` on a non-object finds nothing, so an entry
    // such as the number 5 would otherwise pass them unnoticed.
    for (const char* key : {"accounts", "sessions", "news"})
        if (auto e = array_of_objects(key)) return e;
    if (auto it = j.find("accounts"); it != j.end()) {
        for (std::size_t i = 0; i < it->size(); ++i) {
            if (auto e = check((*it)[i], "accounts[" + std::to_string(i) + "]",
                               {"id", "username", "email", "role", "status", "skinModel", "skinFile", "capeFile",
                                "createdAt", "passwordHash"},
                               {"telegramUsername", "telegramVerificationCode"}))
                return e;
        }
    }
    if (auto it = j.find("sessions"); it != j.end()) {
        for (std::size_t i = 0; i < it->size(); ++i) {
            const std::string where = "sessions[" + std::to_string(i) + "]";
            if (auto e = check((*it)[i], where, {"tokenHash", "userId"}, {})) return e;
            if (auto t = (*it)[i].find("expiresAt"); t != (*it)[i].end() && !t->is_number_integer())
                return wrong(where + ".expiresAt", "an integer");
        }
    }
    if (auto it = j.find("news"); it != j.end()) {
        for (std::size_t i = 0; i < it->size(); ++i)
            if (auto e = check((*it)[i], "news[" + std::to_string(i) + "]", {"id"}, {})) return e;
    }
    return std::nullopt;
}

}  // namespace

// Imports the older JSON state file. It appends to `state_`, so it expects a fresh store. The
// shape is checked before anything is copied, which leaves the state untouched when the file is
// damaged.
std::expected<void, std::string> Store::load_state(const fs::path& file) {
    auto text = read_file(file);
    if (!text) return std::unexpected("cannot read state file " + file.string());
    ojson j = ojson::parse(*text, nullptr, false);
    if (j.is_discarded() || !j.is_object()) {
        return std::unexpected("state file " + file.string() +
                               " is damaged (not a JSON object); move it away to start afresh");
    }
    if (auto e = state_shape_error(j)) {
        return std::unexpected("state file " + file.string() + " is damaged (" + *e +
                               "); move it away to start afresh");
    }
    state_.telegram_bot = text_or(j, "telegramBot", state_.telegram_bot);
    if (auto it = j.find("server"); it != j.end() && it->is_object()) state_.server = *it;
    if (auto it = j.find("news"); it != j.end() && it->is_array()) state_.news = *it;
    if (auto it = j.find("accounts"); it != j.end() && it->is_array()) {
        for (const auto& aj : *it) {
            if (!aj.is_object()) continue;
            if (auto a = account_of_record(aj)) state_.accounts.push_back(std::move(*a));
        }
    }
    // Expired sessions are kept here so that the reaping after the load sees them and rewrites the file.
    if (auto it = j.find("sessions"); it != j.end() && it->is_array()) {
        for (const auto& sj : *it) {
            if (!sj.is_object()) continue;
            std::string hash = text_or(sj, "tokenHash");
            // A SHA-256 in hex has 64 characters, so an entry of another length could match no
            // token and is dropped. A session without an expiry gets 0 and is thus treated as
            // expired.
            if (hash.size() != 64) continue;
            state_.sessions.push_back({std::move(hash), text_or(sj, "userId"), sj.value("expiresAt", std::int64_t{0})});
        }
    }
    return {};
}

// Reads everything into a local state and returns it; the caller assigns it to `state_`. The
// `saved_*` copies are replaced only after every query and every record has passed, so a failure
// changes nothing in memory.
std::expected<State, std::string> Store::load_database() {
    State state;
    std::string bad;
    // A row callback cannot stop the query, so a bad record is only noted in `bad` and turned into
    // an error after all the reads.
    auto record = [&](sqlite3_stmt* stmt, const char* what) {
        ojson j = ojson::parse(column_text(stmt, 0), nullptr, false);
        if (!j.is_object()) bad = what;
        return j;
    };
    auto r = db_->run("SELECT key, value FROM meta", {}, [&](sqlite3_stmt* stmt) {
        // Other keys, such as the version, are ignored here.
        const std::string key = column_text(stmt, 0);
        if (key == "telegramBot") state.telegram_bot = column_text(stmt, 1);
        if (key == "server") {
            ojson server = ojson::parse(column_text(stmt, 1), nullptr, false);
            if (server.is_object())
                state.server = std::move(server);
            else
                bad = "server";
        }
    });
    // Each query runs only if those before it succeeded. Accounts come in `seq` order, that is,
    // the order of first insertion, because updating a row on conflict keeps its `seq`. This is
    // what lets `write_changes` compare the two lists position by position.
    if (r)
        r = db_->run("SELECT record FROM accounts ORDER BY seq", {}, [&](sqlite3_stmt* stmt) {
            if (auto a = account_of_record(record(stmt, "an account"))) state.accounts.push_back(std::move(*a));
        });
    if (r)
        r = db_->run("SELECT token_hash, user_id, expires_at FROM sessions", {}, [&](sqlite3_stmt* stmt) {
            state.sessions.push_back({column_text(stmt, 0), column_text(stmt, 1), sqlite3_column_int64(stmt, 2)});
        });
    if (r)
        r = db_->run("SELECT record FROM news ORDER BY position", {},
                     [&](sqlite3_stmt* stmt) { state.news.push_back(record(stmt, "a news entry")); });
    if (!r) return std::unexpected("cannot read the database: " + r.error());
    if (!bad.empty()) return std::unexpected("the database is damaged (" + bad + " is not a JSON object)");
    saved_accounts_ = state.accounts;
    // Maps each account id to its index in `saved_accounts_`; it must be rebuilt whenever those
    // indexes move.
    saved_account_at_.clear();
    for (std::size_t i = 0; i < saved_accounts_.size(); ++i) saved_account_at_.emplace(saved_accounts_[i].id, i);
    saved_sessions_.clear();
    for (const auto& s : state.sessions) saved_sessions_.emplace(s.token_hash, s);
    sessions_created_ = 0;
    saved_news_ = state.news;
    saved_server_ = state.server.dump();
    saved_bot_ = state.telegram_bot;
    return state;
}

// Call it with the lock held after changing `state_`. Without a database there is nothing to write
// and it succeeds. After a failure the whole working state is replaced, so an `Account*` obtained
// earlier must not be used again, and any other unsaved change is undone as well.
std::expected<void, std::string> Store::save() {
    if (!db_) return {};
    auto r = write_changes();
    if (r) return r;
    (void)db_->run("ROLLBACK");
    // Back to what the database holds; should even that fail, the change stays, refused to the caller.
    if (auto state = load_database()) state_ = std::move(*state);
    return r;
}

// The rows that differ from the last save, in one transaction; the saved copies follow only once it commits.
std::expected<void, std::string> Store::write_changes() {
    // Read once, so that every expiry test in this save agrees on which sessions are live.
    const std::int64_t now = this->now();
    // IMMEDIATE takes the write lock at the start, so a competing writer is met here rather than
    // halfway through the changes.
    if (auto r = db_->run("BEGIN IMMEDIATE"); !r) return r;

    std::vector<const Account*> changed_accounts;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < state_.accounts.size(); ++i) {
        const Account& a = state_.accounts[i];
        const Account* before = nullptr;
        // The cheap case: without removals an account sits at the same index in both lists. After
        // one, the id map finds it: with A, B, C saved and A, C working, index 1 holds B against
        // C, and the map gives C's old index 2.
        if (i < saved_accounts_.size() && saved_accounts_[i].id == a.id) {
            before = &saved_accounts_[i];
        } else if (auto it = saved_account_at_.find(a.id); it != saved_account_at_.end()) {
            before = &saved_accounts_[it->second];
        }
        if (before) {
            // Counts the saved accounts that still exist. In the example above it ends at 2 of 3,
            // which is how the removal of B is noticed below without a search on every save. The
            // count relies on ids being distinct.
            ++kept;
            if (*before == a) continue;
        }
        changed_accounts.push_back(&a);
        auto r = db_->run(
            "INSERT INTO accounts(id, record) VALUES(?1, ?2) ON CONFLICT(id) DO UPDATE SET record = excluded.record",
            {a.id, account_record(a, state_.telegram_bot).dump()});
        if (!r) return r;
    }
    std::vector<std::string> gone_accounts;
    if (kept < saved_accounts_.size()) {
        // The set only borrows the ids, so the account list must not change while it is in use.
        std::unordered_set<std::string_view> ids;
        for (const auto& a : state_.accounts) ids.insert(a.id);
        for (const auto& a : saved_accounts_) {
            if (ids.contains(a.id)) continue;
            // Copied as a string, because the saved account it comes from is erased after the
            // commit.
            gone_accounts.push_back(a.id);
            if (auto r = db_->run("DELETE FROM accounts WHERE id = ?1", {a.id}); !r) return r;
        }
    }

    std::vector<const Session*> new_sessions;
    std::vector<std::string> gone_sessions;
    const std::size_t live_now = static_cast<std::size_t>(
        std::ranges::count_if(state_.sessions, [now](const Session& s) { return s.expires_at_ms > now; }));
    // Skips the comparison when nothing can have changed. The count alone is not enough: with five
    // saved, one expiring and one being created still makes five, and only the counter reveals it.
    // Code that adds a session elsewhere or edits one in place must raise `sessions_created_` too,
    // or the change may not be written.
    if (sessions_created_ > 0 || live_now != saved_sessions_.size()) {
        std::size_t live = 0;
        for (const auto& s : state_.sessions) {
            // An expired session counts as removed even while it is still in the working list, so
            // its row is deleted below.
            if (s.expires_at_ms <= now) continue;
            auto it = saved_sessions_.find(s.token_hash);
            if (it != saved_sessions_.end()) {
                ++live;
                if (it->second == s) continue;
            }
            new_sessions.push_back(&s);
            auto r = db_->run(
                "INSERT INTO sessions(token_hash, user_id, expires_at) VALUES(?1, ?2, ?3) ON CONFLICT(token_hash) DO "
                "UPDATE SET user_id = excluded.user_id, expires_at = excluded.expires_at",
                {s.token_hash, s.user_id, s.expires_at_ms});
            if (!r) return r;
        }
        // `live` counts the saved sessions that are still valid; if it falls short, at least one
        // row has to go.
        if (live < saved_sessions_.size()) {
            std::unordered_set<std::string_view> hashes;
            for (const auto& s : state_.sessions)
                if (s.expires_at_ms > now) hashes.insert(s.token_hash);
            for (const auto& [hash, s] : saved_sessions_) {
                if (hashes.contains(hash)) continue;
                gone_sessions.push_back(hash);
                if (auto r = db_->run("DELETE FROM sessions WHERE token_hash = ?1", {hash}); !r) return r;
            }
        }
    }

    // News rows are keyed by position, so inserting one entry at the front moves all the others.
    // Rewriting the whole table is simpler than tracking that, and it happens only when the list
    // differs.
    const bool news_changed = state_.news != saved_news_;
    if (news_changed) {
        if (auto r = db_->run("DELETE FROM news"); !r) return r;
        for (std::size_t i = 0; i < state_.news.size(); ++i) {
            auto r = db_->run("INSERT INTO news(position, record) VALUES(?1, ?2)",
                              {static_cast<std::int64_t>(i), state_.news[i].dump()});
            if (!r) return r;
        }
    }
    const std::string server = state_.server.dump();
    const char* kMeta =
        "INSERT INTO meta(key, value) VALUES(?1, ?2) ON CONFLICT(key) DO UPDATE SET value = excluded.value";
    for (auto [key, value, saved] : {std::tuple{"server", &server, &saved_server_},
                                     {"telegramBot", &state_.telegram_bot, &saved_bot_},
                                     {"version", nullptr, nullptr}}) {
        if (saved && *saved == *value) continue;
        // `saved_server_` holds dumped JSON, which is at least "null", so it is empty only before
        // the first commit or load.
        if (!saved && !saved_server_.empty()) continue;  // the version: written with the first save only
        if (auto r = db_->run(kMeta, {std::string(key), value ? *value : std::string("1")}); !r) return r;
    }
    // Up to here only the database was touched. If any step fails, the saved copies still describe
    // the last commit and `save` can roll back.
    if (auto r = db_->run("COMMIT"); !r) return r;

    if (!gone_accounts.empty()) {
        // These views point into `gone_accounts`, not into the list being erased from, so they
        // stay valid during the erasure.
        const std::unordered_set<std::string_view> gone(gone_accounts.begin(), gone_accounts.end());
        std::erase_if(saved_accounts_, [&](const Account& a) { return gone.contains(a.id); });
        // Removing an account shifts those after it: without B, C moves from index 2 to 1, so the
        // map is built anew.
        saved_account_at_.clear();
        for (std::size_t i = 0; i < saved_accounts_.size(); ++i) saved_account_at_.emplace(saved_accounts_[i].id, i);
    }
    // New accounts come in the working list's order, after those kept: the two lists stay side by side.
    for (const Account* a : changed_accounts) {
        // Must follow the removal above, since it relies on the rebuilt indexes to overwrite an
        // account in place or append a new one.
        if (auto it = saved_account_at_.find(a->id); it != saved_account_at_.end()) {
            saved_accounts_[it->second] = *a;
        } else {
            saved_account_at_.emplace(a->id, saved_accounts_.size());
            saved_accounts_.push_back(*a);
        }
    }
    for (const Session* s : new_sessions) saved_sessions_.insert_or_assign(s->token_hash, *s);
    for (const auto& hash : gone_sessions) saved_sessions_.erase(hash);
    sessions_created_ = 0;
    if (news_changed) saved_news_ = state_.news;
    saved_server_ = server;
    saved_bot_ = state_.telegram_bot;
    return {};
}

// Returns a pointer into the account vector, or null. Adding or removing accounts, or a failed
// `save`, invalidates it.
Account* Store::find_account(const std::string& id) {
    auto it = std::ranges::find(state_.accounts, id, &Account::id);
    return it == state_.accounts.end() ? nullptr : &*it;
}

// Names that differ only in case are the same name, so "Steve" finds "steve". The pointer is
// subject to the same limits as that of `find_account`.
Account* Store::find_account_by_name(const std::string& username) {
    for (auto& a : state_.accounts) {
        if (same_ignoring_case(a.username, username)) return &a;
    }
    return nullptr;
}

// Sessions hold only the hash of a token, so the presented token is hashed before the search. The
// result is null for an empty, unknown or expired token, and also when the session's account no
// longer exists.
Account* Store::account_for_token(const std::string& token) {
    if (token.empty()) return nullptr;
    std::string hash = sha256_hex(token);
    const std::int64_t now = this->now();
    for (auto it = state_.sessions.begin(); it != state_.sessions.end(); ++it) {
        if (!constant_time_equal(it->token_hash, hash)) continue;
        // A session whose expiry equals the current time is already expired, as in the other
        // expiry tests. It is erased from memory only; the next save deletes the row. Returning at
        // once matters, since the erasure invalidates the iterator.
        if (it->expires_at_ms <= now) {
            state_.sessions.erase(it);
            return nullptr;
        }
        return find_account(it->user_id);
    }
    return nullptr;
}

// Returns the token in plain form, which is the only chance to get it, as just its hash is kept.
// The session exists only in memory until the caller runs `save`.
std::string Store::create_session(const std::string& user_id) {
    std::string token = random_hex(32);
    const std::int64_t now = this->now();
    std::erase_if(state_.sessions, [now](const Session& s) { return s.expires_at_ms <= now; });
    state_.sessions.push_back({sha256_hex(token), user_id, now + kSessionLifetimeMs});
    // Tells `write_changes` to compare the sessions even if their number has not changed.
    ++sessions_created_;
    return token;
}

// Drops expired sessions, saves if there were any, and returns how many went. If the save fails,
// the state is reloaded from the database, so a later call can try again.
std::expected<std::size_t, std::string> Store::reap_sessions() {
    const std::int64_t now = this->now();
    const std::size_t dropped =
        std::erase_if(state_.sessions, [now](const Session& s) { return s.expires_at_ms <= now; });
    if (dropped == 0) return 0;
    if (auto r = save(); !r) return std::unexpected(r.error());
    return dropped;
}

// Stores a texture or replaces the one of that name. It does not use `mutex_`: a file is replaced
// by a rename and the map has its own lock. It does not touch the account, which the caller must
// point at the new name.
std::expected<void, std::string> Store::put_texture(const std::string& kind, const std::string& name,
                                                    const std::string& bytes) {
    if (!is_texture_name(kind, name)) return std::unexpected("bad texture name");
    if (data_dir_) return write_file_atomically(*data_dir_ / "textures" / kind / name, bytes);
    std::lock_guard lock(texture_mutex_);
    memory_textures_[kind + "/" + name] = bytes;
    return {};
}

// A refused name, a missing texture and an unreadable file all give nothing, so the caller cannot
// tell them apart.
std::optional<std::string> Store::get_texture(const std::string& kind, const std::string& name) {
    if (!is_texture_name(kind, name)) return std::nullopt;
    if (data_dir_) return read_file(*data_dir_ / "textures" / kind / name);
    std::lock_guard lock(texture_mutex_);
    auto it = memory_textures_.find(kind + "/" + name);
    if (it == memory_textures_.end()) return std::nullopt;
    return it->second;
}

void Store::remove_texture(const std::string& kind, const std::string& name) {
    if (!is_texture_name(kind, name)) return;
    if (data_dir_) {
        std::error_code ec;
        // The error is ignored: a file that is already gone is the wanted result, and one that
        // cannot be deleted merely stays on the disk.
        fs::remove(*data_dir_ / "textures" / kind / name, ec);
        return;
    }
    std::lock_guard lock(texture_mutex_);
    memory_textures_.erase(kind + "/" + name);
}

}  // namespace tarnhold::devserver
