/*
 * Runs the external programs the launcher relies on, curl and tar, and turns their results into
 * values or error texts. Process calls share tool_options, and curl calls share the same stall
 * limits. JSON requests are also capped in size, through both a curl option and a limit on
 * collected output. The download_file variants differ only in where the expected digest comes
 * from; all end in download, which writes to a temporary file, checks it and renames it into
 * place.
 */
#include "launch/tools.hpp"

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <random>

#include "app/json_input.hpp"

#include "platform/crypto.hpp"
#include "platform/text.hpp"

namespace tarnhold {

namespace fs = std::filesystem;

// Programs are named without a path ("curl", "tar"), so the search path from the host environment
// decides which binary runs.
ProcessOptions tool_options(const HostContext& host) {
    ProcessOptions opts;
    opts.search_path = host.env.path;
    // A tool never outlives a killed launcher: it would finish into files nothing watches.
    opts.die_with_parent = true;
    return opts;
}

// The timeout covers connecting only, and there is no limit on total time: a large file may take
// as long as it needs. A transfer is given up when it stays below 1024 bytes per second for 60
// seconds.
std::vector<std::string> curl_limits(std::string_view connect_timeout) {
    return {"--connect-timeout", std::string(connect_timeout), "--speed-limit", "1024", "--speed-time", "60"};
}

std::vector<std::string> json_reply_limit() {
    return {"--max-filesize", std::to_string(kMaxJsonReplyBytes)};
}

std::expected<CollectedOutput, std::string> run_json_request(const HostContext& host,
                                                             const std::vector<std::string>& argv) {
    ProcessOptions opts = tool_options(host);
    // Covers replies whose length the server does not announce, which --max-filesize may not stop.
    opts.max_output = kMaxJsonReplyBytes;
    return run_collect(argv, opts);
}

// Callers test this before the exit status, because code 63 is also a failure and would otherwise
// be reported as an unreachable server.
bool reply_too_large(const CollectedOutput& run) {
    // 63: curl's "maximum file size exceeded", known in advance from Content-Length.
    return run.capped || (run.status.exited() && run.status.code() == 63);
}

std::string reply_too_large_text() { return "the reply exceeds the " + size_limit_text(kMaxJsonReplyBytes) + " limit"; }

std::expected<CollectedOutput, std::string> run_tool_collect(const HostContext& host,
                                                             const std::vector<std::string>& argv) {
    return run_collect(argv, tool_options(host));
}

std::expected<ExitStatus, std::string> run_tool_inherit(const HostContext& host,
                                                         const std::vector<std::string>& argv) {
    return run_inherit(argv, tool_options(host));
}

bool is_http_url(std::string_view url) {
    // Only the URL is folded to lower case, so `prefix` must be given in lower case.
    auto starts_ci = [&](std::string_view prefix) {
        if (url.size() < prefix.size()) return false;
        for (size_t i = 0; i < prefix.size(); ++i)
            if (std::tolower(static_cast<unsigned char>(url[i])) != prefix[i]) return false;
        return true;
    };
    return starts_ci("http://") || starts_ci("https://");
}

std::string non_http_url_error(std::string_view url) {
    return "Refusing to fetch '" + utf8_lossy(url) + "': only http:// and https:// addresses are allowed";
}

namespace {

constexpr size_t kNameMax = 255;                   // bytes in one file name
constexpr size_t kTempTail = 1 + 16 + 5;           // "." + 16 hex digits + ".part"

// "." + the destination's name, cut so that the temporary name stays a valid file name, + ".".
std::string temp_stem(const fs::path& dest) {
    std::string name = dest.filename().string();
    // 255 - 1 - 22 leaves 232 bytes for the name. A 240-byte name is cut to 232, and the temporary
    // name is then 1 + 232 + 22 = 255 bytes.
    const size_t room = kNameMax - 1 - kTempTail;
    if (name.size() > room) {
        // If a character occupies bytes 231 to 233, the cut moves from 232 back to its first byte,
        // 231, and the whole character is dropped.
        size_t cut = room;
        // Never in the middle of a UTF-8 sequence.
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
        name.resize(cut);
    }
    return "." + name + ".";
}

// A name no other download picks, in the destination's own folder so the final rename stays atomic.
fs::path temp_beside(const fs::path& dest) {
    // One generator per thread, each seeded separately, so concurrent downloads need no lock.
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    char suffix[17];
    // Zero padding keeps the suffix at exactly 16 digits; remove_stale_parts recognizes these
    // files by their length.
    std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(rng()));
    return dest.parent_path() / (temp_stem(dest) + suffix + ".part");
}

// Temporary files a killed launcher left beside this destination. Only old ones: a fresh one may
// belong to a download that is still running.
void remove_stale_parts(const fs::path& dest) {
    const std::string stem = temp_stem(dest);
    const auto limit = fs::file_time_type::clock::now() - std::chrono::hours(24);
    std::error_code ec;
    // An empty parent path cannot be opened as a directory, hence ".". If opening fails, ec is set
    // and the loop does not run at all.
    fs::directory_iterator it(dest.has_parent_path() ? dest.parent_path() : fs::path("."), ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // The stem already includes the dot before the digits, hence the - 1. For "a.jar" the stem
        // ".a.jar." has 7 bytes and a match has 28. The length test spares the parts of "a.jar.b",
        // whose names begin with the same stem.
        if (name.size() != stem.size() + kTempTail - 1 || !name.starts_with(stem) || !name.ends_with(".part")) continue;
        std::error_code e2;
        // e2 is tested last because last_write_time returns the earliest possible time on an
        // error, which would pass for an old file.
        if (!it->is_regular_file(e2) || it->last_write_time(e2) >= limit || e2) continue;
        fs::remove(it->path(), e2);
    }
}

std::string lower(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The destination changes only in the final rename, so on any failure a file already there stays
// as it was. A null expected_sha256 skips the digest check.
std::expected<void, std::string> download(const HostContext& host, std::string_view url, const fs::path& dest,
                                          const std::string* expected_sha256) {
    // Checked before any folder or process is created. It also ensures that the URL cannot start
    // with '-' and be read by curl as an option.
    if (!is_http_url(url)) return std::unexpected(non_http_url_error(url));
    if (dest.has_parent_path()) {
        // curl reports an unusable folder itself.
        std::error_code ec;
        fs::create_directories(dest.parent_path(), ec);
    }
    remove_stale_parts(dest);
    const fs::path temp = temp_beside(dest);
    auto drop_temp = [&] {
        std::error_code ec;
        fs::remove(temp, ec);
    };
    // -f makes an HTTP error status a failure instead of saving the error page as the file. -s
    // hides the progress meter while -S keeps the error message, which is quoted below, and -L
    // follows redirects.
    std::vector<std::string> argv = {"curl", "-f", "-s", "-S", "-L"};
    const auto limits = curl_limits("15");
    argv.insert(argv.end(), limits.begin(), limits.end());
    argv.insert(argv.end(), {"-o", path_to_text(temp), std::string(url)});
    auto run = run_tool_collect(host, argv);
    if (!run) return std::unexpected("Failed to execute curl: " + run.error());
    if (!run->status.success()) {
        drop_temp();
        return std::unexpected("curl failed with status " + run->status.describe() + ": " + trim(utf8_lossy(run->err)));
    }
    std::error_code ec;
    if (!fs::exists(temp, ec)) {
        // curl writes no file for an empty body.
        if (std::FILE* f = std::fopen(temp.c_str(), "wb")) {
            std::fclose(f);
        } else {
            return std::unexpected("Failed to create " + path_to_text(dest) + ": " + os_error_text(errno));
        }
    }
    // The digest is taken from the temporary file, so content that does not match is never visible
    // under the destination's name.
    if (expected_sha256) {
        auto actual = sha256_file_hex(temp);
        if (!actual) {
            drop_temp();
            return std::unexpected("Failed to check the SHA-256 digest of " + path_to_text(dest) + ": " + actual.error());
        }
        if (!constant_time_equal(*actual, lower(*expected_sha256))) {
            drop_temp();
            return std::unexpected("SHA-256 digest mismatch for " + utf8_lossy(url) + ": expected " + lower(*expected_sha256) +
                                   ", got " + *actual);
        }
    }
    // Replaces an existing destination. On success the temporary name is gone, so only the error
    // path has to remove it.
    fs::rename(temp, dest, ec);
    if (ec) {
        drop_temp();
        return std::unexpected("Failed to move the download to " + path_to_text(dest) + ": " + os_error_text(ec.value()));
    }
    return {};
}

}  // namespace

std::expected<void, std::string> download_file(const HostContext& host, std::string_view url, const fs::path& dest) {
    return download(host, url, dest, nullptr);
}

std::expected<void, std::string> download_file_sha256(const HostContext& host, std::string_view url,
                                                      const fs::path& dest, std::string_view sha256_hex) {
    // An empty digest is still a digest here: it is compared and fails as a mismatch. Callers
    // without one have to use download_file, as sync_modpack does.
    const std::string expected(sha256_hex);
    return download(host, url, dest, &expected);
}

// digest_key is the name of a configuration entry, not the digest itself. A missing entry is
// refused before anything is fetched or written.
std::expected<void, std::string> download_file_checked(const HostContext& host, std::string_view url,
                                                       const fs::path& dest, std::string_view digest_key) {
    const std::string expected = host.config.digest(digest_key);
    // Without a digest there is nothing to vouch for the file, and downloaded code must not run unchecked.
    if (expected.empty())
        return std::unexpected("No SHA-256 digest configured for " + std::string(digest_key) + "; refusing " +
                               utf8_lossy(url));
    return download(host, url, dest, &expected);
}

// dest_dir must already exist, because tar's -C does not create it. A failure partway can leave
// some files unpacked there.
std::expected<void, std::string> extract_tar_gz(const HostContext& host, const fs::path& archive,
                                                const fs::path& dest_dir) {
    auto run = run_tool_inherit(host, {"tar", "-xzf", path_to_text(archive), "-C", path_to_text(dest_dir)});
    if (!run) return std::unexpected("Failed to run tar extraction: " + run.error());
    if (!run->success()) return std::unexpected(std::string("tar extraction failed"));
    return {};
}

std::expected<nlohmann::ordered_json, std::string> dev_login(const HostContext& host, std::string_view backend_url) {
    std::string base(backend_url);
    while (!base.empty() && base.back() == '/') base.pop_back();
    const std::string target = base + "/api/auth/dev-login";
    if (!is_http_url(target)) return std::unexpected(non_http_url_error(target));
    // Without -f an HTTP error status still counts as success, so a JSON error body reaches the
    // caller as a normal reply. Without -L a redirect is not followed.
    std::vector<std::string> argv = {"curl", "-s"};
    for (const auto& a : curl_limits("15")) argv.push_back(a);
    for (const auto& a : json_reply_limit()) argv.push_back(a);
    argv.insert(argv.end(), {"-X", "POST", "-H", "Content-Type: application/json", "-d", "{}", target});
    auto run = run_json_request(host, argv);
    if (!run) return std::unexpected("Curl error: " + run.error());
    if (reply_too_large(*run)) return std::unexpected("Некорректный ответ от сервера: " + reply_too_large_text());
    if (!run->status.success()) return std::unexpected(std::string("Сервер бэкенда недоступен"));
    // Invalid UTF-8 is replaced before parsing, whereas sync_modpack rejects such a reply
    // outright.
    auto reply = parse_json_limited(utf8_lossy(run->out), kMaxJsonReplyBytes);
    if (!reply) return std::unexpected("Некорректный ответ от сервера: " + reply.error());
    return std::move(*reply);
}

}  // namespace tarnhold
