#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace tarnhold::devserver {

namespace fs = std::filesystem;
using ojson = nlohmann::ordered_json;

struct Account {
    std::string id;
    std::string username;
    std::string email;
    std::string role = "USER";
    std::string status = "PENDING_TELEGRAM";
    std::string password_hash;
    std::optional<std::string> telegram_username;
    std::optional<std::string> telegram_code;
    std::string skin_file;  // empty: no skin
    std::string skin_model = "classic";
    std::string cape_file;  // empty: no cape
    std::string created_at;
    bool operator==(const Account&) const = default;
};

// Only the SHA-256 of a session token is kept, in memory and on disk.
struct Session {
    std::string token_hash;
    std::string user_id;
    std::int64_t expires_at_ms = 0;
    bool operator==(const Session&) const = default;
};

struct State {
    std::vector<Account> accounts;
    std::vector<Session> sessions;
    ojson news = ojson::array();
    ojson server = ojson::object();
    std::string telegram_bot = "TarnholdBot";
};

// The account as every reply shows it (never the password hash).
ojson account_json(const Account& a, const std::string& telegram_bot);
std::string telegram_deep_link(const std::string& bot, const std::string& code);
// Short code a player sends to the Telegram bot.
std::string new_verification_code();
std::string iso_now();
std::int64_t now_ms();

class Database;

class Store {
public:
    // With a data directory the state lives in `data_dir`/state.db (SQLite). A directory holding only an
    // older state.json has it moved into the database once, the file then kept as state.json.migrated; a
    // directory with neither is seeded from `seed_file`. A damaged state file is an error, never silently
    // replaced. Temporary files that a killed server left behind are removed first; expired sessions leave
    // the database at once.
    ~Store();
    static std::expected<std::unique_ptr<Store>, std::string> open(const std::optional<fs::path>& data_dir,
                                                                   const fs::path& seed_file, int pbkdf2_iterations,
                                                                   std::function<std::int64_t()> clock = {});

    // Hold this while touching state() and calling save().
    std::mutex& mutex() { return mutex_; }
    State& state() { return state_; }
    // Writes what changed since the last save to the database in one transaction; nothing to do without a
    // data directory. When it cannot be written, state() goes back to what was last saved: a change the
    // database does not hold is not kept (account and news pointers taken before are then stale).
    std::expected<void, std::string> save();

    Account* find_account(const std::string& id);
    Account* find_account_by_name(const std::string& username);  // case-insensitive
    // Returns the account of a live session, dropping the session when it has expired.
    Account* account_for_token(const std::string& token);
    // Creates a session and returns its token (the token itself is not stored).
    std::string create_session(const std::string& user_id);
    // With the lock held: drops expired sessions and, when there were any, saves.
    // The number dropped.
    std::expected<std::size_t, std::string> reap_sessions();

    // Uploaded textures, kind "skins" or "capes"; on disk with a data directory, in memory otherwise.
    std::expected<void, std::string> put_texture(const std::string& kind, const std::string& name,
                                                 const std::string& bytes);
    std::optional<std::string> get_texture(const std::string& kind, const std::string& name);
    void remove_texture(const std::string& kind, const std::string& name);

    int pbkdf2_iterations() const { return iterations_; }
    const std::optional<fs::path>& data_dir() const { return data_dir_; }

private:
    Store(std::optional<fs::path> data_dir, int iterations, std::function<std::int64_t()> clock);
    std::int64_t now() const { return clock_ ? clock_() : now_ms(); }
    std::expected<void, std::string> load_state(const fs::path& file);
    std::expected<void, std::string> load_seed(const fs::path& file);
    std::expected<State, std::string> load_database();
    std::expected<void, std::string> write_changes();

    std::optional<fs::path> data_dir_;
    int iterations_;
    std::function<std::int64_t()> clock_;
    std::mutex mutex_;
    State state_;
    // What the database holds, to find what a save must write without rewriting the rest.
    std::unique_ptr<Database> db_;
    // In the database's order, which is the working list's: a save compares them side by side.
    std::vector<Account> saved_accounts_;
    std::unordered_map<std::string, std::size_t> saved_account_at_;
    std::unordered_map<std::string, Session> saved_sessions_;
    // Sessions are made only by create_session and never change, only leave: with none made and as many
    // live as saved, the sessions are those saved.
    std::size_t sessions_created_ = 0;
    ojson saved_news_ = ojson::array();
    std::string saved_server_, saved_bot_;
    std::mutex texture_mutex_;
    std::map<std::string, std::string> memory_textures_;
};

// Writes `content` to `file` through a temporary file in the same folder and a rename.
std::expected<void, std::string> write_file_atomically(const fs::path& file, const std::string& content);

}  // namespace tarnhold::devserver
