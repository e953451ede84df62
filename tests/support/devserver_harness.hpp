#pragma once
// The dev backend in this process on a free port, and the requests its suites send.
#include "server.hpp"
#include "support/files.hpp"

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>
#include <openssl/hmac.h>
#include <sqlite3.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace devserver_test {

namespace fs = std::filesystem;
using json = nlohmann::json;

inline constexpr const char* kAdminId = "0f8c11aa-5b6e-4c1d-9a57-3e2d7c4b8a01";
inline constexpr const char* kPlayerId = "5d2a9e47-8c31-4f0b-b6e2-71a4c9d03f12";
inline constexpr const char* kPendingId = "a7e4c0d2-3b9f-4e61-8d15-c2f6b8a94e23";
inline constexpr const char* kKey = "0123456789abcdefGHIJKLMNOPqrstuv";

using tarnhold::test::read_file;
using tarnhold::test::TempDir;
using tarnhold::test::write_file;

inline std::int64_t now_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

inline std::string hmac_hex(const std::string& key, const std::string& message) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    // HMAC writes raw bytes and sets len, which is 32 for SHA-256, so the result is 64 lowercase
    // hex digits.
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(message.data()),
         message.size(), md, &len);
    std::string out;
    char buf[3];
    for (unsigned i = 0; i < len; ++i) {
        std::snprintf(buf, sizeof buf, "%02x", md[i]);
        out += buf;
    }
    return out;
}

// The verify-launch body exactly as the launcher writes it: compact, keys in this order.
inline std::string verify_body(const std::string& key, const std::string& user_id, std::int64_t timestamp) {
    std::string ts = std::to_string(timestamp);
    // The key serves twice: it keys the HMAC and also ends the signed message,
    // "userId:timestamp:key". The text is joined without JSON escaping, so user_id must hold no
    // quotes or backslashes.
    return "{\"signature\":\"" + hmac_hex(key, user_id + ":" + ts + ":" + key) + "\",\"timestamp\":" + ts +
           ",\"userId\":\"" + user_id + "\"}";
}

// A 64x64 PNG header followed by filler: enough for a signature and IHDR check.
inline std::string png_bytes(std::size_t extra = 64) {
    std::string png("\x89PNG\r\n\x1a\n", 8);
    // The explicit length keeps the embedded zero bytes. 21 is 4 for the chunk length, 4 for
    // "IHDR" and 13 for the data, where 0x40 gives 64 for both width and height.
    png += std::string("\0\0\0\x0dIHDR\0\0\0\x40\0\0\0\x40\x08\x06\0\0\0", 21);
    // These four bytes fill the checksum's place but are not calculated, so a decoder that
    // verifies it rejects the image.
    png += std::string("\x12\x34\x56\x78", 4);
    png += std::string(extra, 'x');
    return png;
}

// Sends one raw request (so nothing normalises the path) and returns status and body.
struct RawReply {
    int status = 0;
    std::string body;
};
inline RawReply raw_get(int port, const std::string& target) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    RawReply reply;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        // A failed connection shows as status 0 with an empty body.
        return reply;
    }
    std::string req = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    ::send(fd, req.data(), req.size(), 0);
    std::string out;
    char buf[4096];
    // Reading until the peer closes works because the request asks for "Connection: close".
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) out.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    // In "HTTP/1.1 200 OK" the status begins at offset 9, after the eight-character version and a
    // space.
    if (out.size() > 12) reply.status = std::atoi(out.substr(9, 3).c_str());
    auto split = out.find("\r\n\r\n");
    if (split != std::string::npos) reply.body = out.substr(split + 4);
    return reply;
}

// The server in this process on a free port, with its request log captured.
class Harness {
public:
    // Only empty or zero options get defaults, but the port and the log callback are replaced
    // whatever the caller passed.
    explicit Harness(tarnhold::devserver::ServerOptions options = {}) : options_(std::move(options)) {
        if (options_.seed_file.empty()) options_.seed_file = DEVSERVER_SEED;
        if (options_.signing_key.empty()) options_.signing_key = kKey;
        if (options_.pbkdf2_iterations == 0) options_.pbkdf2_iterations = 1000;
        options_.port = 0;
        options_.log = [this](const std::string& line) {
            std::lock_guard lock(log_mutex_);
            log_.push_back(line);
        };
    }
    // Stopping here ends the server thread while the log and its mutex still exist; destroying a
    // joinable std::thread would end the program.
    ~Harness() { stop(); }

    // Empty on success, else the error text.
    std::string start() {
        // The server is created from the current options_, so changes made through options() count
        // from the next start(). Call stop() before starting again.
        auto server = tarnhold::devserver::DevServer::create(options_);
        if (!server) return server.error();
        server_ = std::move(*server);
        auto port = server_->bind();
        if (!port) return port.error();
        // The port is stored before the thread begins, so client() can use it once start()
        // returns.
        port_ = *port;
        thread_ = std::thread([this] { server_->run(); });
        return {};
    }

    void stop() {
        if (!server_) return;
        server_->stop();
        // The thread runs inside server_, so it must be joined before server_ is reset.
        if (thread_.joinable()) thread_.join();
        server_.reset();
    }

    int port() const { return port_; }
    httplib::Client client() const {
        httplib::Client c("127.0.0.1", port_);
        c.set_connection_timeout(5);
        c.set_read_timeout(10);
        return c;
    }
    std::vector<std::string> log() {
        std::lock_guard lock(log_mutex_);
        return log_;
    }
    tarnhold::devserver::ServerOptions& options() { return options_; }

private:
    tarnhold::devserver::ServerOptions options_;
    std::unique_ptr<tarnhold::devserver::DevServer> server_;
    std::thread thread_;
    int port_ = 0;
    std::mutex log_mutex_;
    std::vector<std::string> log_;
};

inline json body_of(const httplib::Result& r) {
    if (!r) return json();
    // With exceptions off, malformed JSON gives a discarded value instead of throwing; a request
    // that got no reply gives null above.
    return json::parse(r->body, nullptr, false);
}

inline httplib::Headers bearer(const std::string& token) { return {{"Authorization", "Bearer " + token}}; }

// Signs in and returns the session token ("" on failure).
inline std::string login(const Harness& h, const std::string& name, const std::string& password) {
    auto r =
        h.client().Post("/api/auth/login", json{{"login", name}, {"password", password}}.dump(), "application/json");
    if (!r || r->status != 200) return {};
    // A 200 reply whose object lacks "token" also gives "".
    return body_of(r).value("token", std::string());
}

// An administrator's edit of the player `id`.
inline httplib::Result put_user(const Harness& h, const std::string& token, const std::string& id, const json& body) {
    return h.client().Put("/api/admin/users/" + std::string(id), bearer(token), body.dump(), "application/json");
}

// The seeded administrator's session token.
inline std::string admin_token(const Harness& h) { return login(h, "admin", "admin-dev-pass"); }

// The rows `sql` gives on the data directory's database (each an array of its columns), through a
// connection of the test's own.
inline json db_rows(const fs::path& data, const std::string& sql) {
    json rows = json::array();
    sqlite3* db = nullptr;
    if (sqlite3_open_v2((data / "state.db").c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        ADD_FAILURE() << "cannot open the database in " << data;
        return rows;
    }
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) ADD_FAILURE() << sqlite3_errmsg(db);
    while (stmt && sqlite3_step(stmt) == SQLITE_ROW) {
        json row = json::array();
        for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
            if (sqlite3_column_type(stmt, i) == SQLITE_INTEGER)
                row.push_back(sqlite3_column_int64(stmt, i));
            else if (sqlite3_column_type(stmt, i) == SQLITE_NULL)
                row.push_back(nullptr);
            else
                row.push_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, i)));
        }
        rows.push_back(std::move(row));
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return rows;
}

// Everything the database holds, as one text: the tables' rows in order.
inline std::string db_dump(const fs::path& data) {
    std::string out;
    for (const char* sql :
         {"SELECT key, value FROM meta ORDER BY key", "SELECT seq, id, record FROM accounts ORDER BY seq",
          "SELECT token_hash, user_id, expires_at FROM sessions ORDER BY token_hash",
          "SELECT position, record FROM news ORDER BY position"})
        out += db_rows(data, sql).dump() + "\n";
    return out;
}

// The bytes of the database and its write-ahead log, as a reader of the disk would find them.
inline std::string db_bytes(const fs::path& data) {
    std::error_code ec;
    std::string out = read_file(data / "state.db");
    if (fs::exists(data / "state.db-wal", ec)) out += read_file(data / "state.db-wal");
    return out;
}

// Holds the database's write lock from another connection while alive: every save of the server fails,
// as when another process keeps the database busy.
class DbWriteLock {
public:
    explicit DbWriteLock(const fs::path& data) {
        sqlite3_open_v2((data / "state.db").c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr);
        EXPECT_EQ(sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db_);
    }
    ~DbWriteLock() {
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(db_);
    }
    DbWriteLock(const DbWriteLock&) = delete;
    DbWriteLock& operator=(const DbWriteLock&) = delete;

private:
    sqlite3* db_ = nullptr;
};

}  // namespace devserver_test
