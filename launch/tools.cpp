#include "launch/tools.hpp"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <random>

#include "platform/crypto.hpp"
#include "platform/text.hpp"

namespace tarnhold {

namespace fs = std::filesystem;

ProcessOptions tool_options(const HostContext& host) {
    ProcessOptions opts;
    opts.search_path = host.env.path;
    return opts;
}

std::expected<CollectedOutput, std::string> run_tool_collect(const HostContext& host,
                                                             const std::vector<std::string>& argv) {
    return run_collect(argv, tool_options(host));
}

std::expected<ExitStatus, std::string> run_tool_inherit(const HostContext& host,
                                                         const std::vector<std::string>& argv) {
    return run_inherit(argv, tool_options(host));
}

bool is_http_url(std::string_view url) {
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

// A name no other download picks, in the destination's own folder so the final rename stays atomic.
fs::path temp_beside(const fs::path& dest) {
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    char suffix[17];
    std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(rng()));
    return dest.parent_path() / ("." + dest.filename().string() + "." + suffix + ".part");
}

std::string lower(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::expected<void, std::string> download(const HostContext& host, std::string_view url, const fs::path& dest,
                                          const std::string* expected_sha256) {
    if (!is_http_url(url)) return std::unexpected(non_http_url_error(url));
    if (dest.has_parent_path()) {
        // curl reports an unusable folder itself.
        std::error_code ec;
        fs::create_directories(dest.parent_path(), ec);
    }
    const fs::path temp = temp_beside(dest);
    auto drop_temp = [&] {
        std::error_code ec;
        fs::remove(temp, ec);
    };
    auto run = run_tool_collect(host, {"curl", "-f", "-s", "-S", "-L", "-o", path_to_text(temp), std::string(url)});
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

std::expected<void, std::string> download_file_checked(const HostContext& host, std::string_view url,
                                                       const fs::path& dest, std::string_view digest_key) {
    const std::string expected = host.config.digest(digest_key);
    // Without a digest there is nothing to vouch for the file, and downloaded code must not run unchecked.
    if (expected.empty())
        return std::unexpected("No SHA-256 digest configured for " + std::string(digest_key) + "; refusing " +
                               utf8_lossy(url));
    return download(host, url, dest, &expected);
}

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
    auto run = run_tool_collect(
        host, {"curl", "-s", "-X", "POST", "-H", "Content-Type: application/json", "-d", "{}", target});
    if (!run) return std::unexpected("Curl error: " + run.error());
    if (!run->status.success()) return std::unexpected(std::string("Сервер бэкенда недоступен"));
    try {
        return nlohmann::ordered_json::parse(utf8_lossy(run->out));
    } catch (const nlohmann::json::exception& e) {
        return std::unexpected(std::string("Некорректный ответ от сервера: ") + e.what());
    }
}

}  // namespace tarnhold
