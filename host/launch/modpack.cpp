#include "launch/modpack.hpp"

#include <cctype>
#include <cstdint>
#include <set>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json_input.hpp"
#include "launch/progress.hpp"
#include "launch/tools.hpp"
#include "platform/crypto.hpp"
#include "platform/text.hpp"

namespace tarnhold {

namespace fs = std::filesystem;
using ojson = nlohmann::ordered_json;

namespace {

// A query value as the backend will read it back: every byte but the unreserved ones as %XX.
std::string percent_encode(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        }
    }
    return out;
}

bool has_parent_component(const fs::path& p) {
    for (const auto& part : p)
        if (part == "..") return true;
    return false;
}

// One manifest entry that needs fetching.
struct Fetch {
    size_t index;  // in the manifest, skipped entries counted
    std::string path;
    BatchFile file;
};

// Downloads waiting to run together. Two of them must not touch the same place (one path twice, or a
// file and a folder of the same name): the later entry then waits for the earlier ones, so that its
// up-to-date check and its result are those of one download after another.
class PendingFetches {
public:
    explicit PendingFetches(bool fold_case) : fold_case_(fold_case) {}

    bool collides(const fs::path& rel) const {
        const std::string k = key(rel);
        if (files_.contains(k) || folders_.contains(k)) return true;
        for (const auto& folder : folders_of(k))
            if (files_.contains(folder)) return true;
        return false;
    }
    void add(Fetch f, const fs::path& rel) {
        const std::string k = key(rel);
        files_.insert(k);
        for (auto& folder : folders_of(k)) folders_.insert(std::move(folder));
        fetches_.push_back(std::move(f));
    }
    bool empty() const { return fetches_.empty(); }
    std::vector<Fetch> take() {
        files_.clear();
        folders_.clear();
        return std::exchange(fetches_, {});
    }

private:
    std::string key(const fs::path& rel) const {
        std::string k = rel.lexically_normal().generic_string();
        return fold_case_ ? ascii_lower(std::move(k)) : k;
    }
    static std::vector<std::string> folders_of(const std::string& k) {
        std::vector<std::string> out;
        for (size_t slash = k.find('/'); slash != std::string::npos; slash = k.find('/', slash + 1))
            out.push_back(k.substr(0, slash));
        return out;
    }

    bool fold_case_;
    std::set<std::string> files_, folders_;
    std::vector<Fetch> fetches_;
};

}  // namespace

bool in_managed_area(const fs::path& rel, bool fold_case) {
    const fs::path normal = rel.lexically_normal();
    if (normal.empty() || normal == ".") return true;
    // macOS file systems ignore case, so "BIN/x" lands in bin/ there.
    const std::string first = fold_case ? ascii_lower(normal.begin()->string()) : normal.begin()->string();
    for (std::string_view area : {"runtime", "bin", "libraries", "versions", "natives", "logs",
                                  "launcher-settings.json", "forge-installer.jar"})
        if (first == area) return true;
    return false;
}

std::string url_host(std::string_view url) {
    size_t start = url.find("://");
    start = start == std::string_view::npos ? 0 : start + 3;
    std::string_view rest = url.substr(start);
    rest = rest.substr(0, rest.find_first_of("/?#"));
    if (size_t at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
    if (!rest.empty() && rest.front() == '[') return std::string(rest.substr(0, rest.find(']') + 1));
    return std::string(rest.substr(0, rest.find(':')));
}

std::string rewrite_manifest_url(std::string url, std::string_view backend_base, std::string_view default_host) {
    if (url.find("localhost") == std::string::npos && url.find("127.0.0.1") == std::string::npos) return url;
    replace_all(url, "http://localhost:3001", backend_base);
    replace_all(url, "http://127.0.0.1:3001", backend_base);
    replace_all(url, "localhost", default_host);
    replace_all(url, "127.0.0.1", default_host);
    return url;
}

void sync_modpack(const HostContext& host, const AppHandle& app, const fs::path& game_dir,
                  std::string_view backend_base, std::string_view profile) {
    const std::string profile_text(profile);
    emit_progress(app, "Синхронизация сборки [" + profile_text + "] с CDN...", progress::kModSync);

    // The launch goes on without the manifest, but the player is told the mods were not checked.
    auto unchecked = [&](const std::string& reason) { emit_log(app, std::string(kManifestUncheckedLine) + reason); };
    const std::string url = std::string(backend_base) + "/api/modpack/manifest?profile=" + percent_encode(profile_text);
    if (!is_http_url(url)) return unchecked(non_http_url_error(url));
    std::vector<std::string> argv = curl_command(CurlReply::Json, "5");
    argv.insert(argv.end(), {"-L", url});
    auto run = run_json_request(host, argv);
    if (!run) return unchecked("Failed to execute curl: " + run.error());
    if (reply_too_large(*run)) return unchecked(reply_too_large_text());
    if (!run->status.success()) {
        const std::string said = trim(utf8_lossy(run->err));
        return unchecked("сервер не ответил (curl: " + run->status.describe() + (said.empty() ? "" : ": " + said) +
                         ")");
    }
    if (!is_valid_utf8(run->out)) return unchecked("ответ сервера не в UTF-8");
    auto parsed = parse_json_limited(run->out, kMaxJsonReplyBytes);
    if (!parsed) return unchecked("неверный ответ сервера: " + parsed.error());
    const ojson& manifest = *parsed;
    auto files = manifest.is_object() ? manifest.find("files") : manifest.end();
    if (!manifest.is_object() || files == manifest.end() || !files->is_array())
        return unchecked("в ответе сервера нет списка файлов");
    if (files->empty()) return;

    const std::string default_host = url_host(host.config.backend_url);
    const bool fold_case = host.platform.rule_os_name == "osx";
    const size_t n = files->size();

    // Each file's progress and log line are sent when its download begins, in manifest order; a failed
    // download is ignored.
    // A failed file is tried once more, quietly, before the next batch (which may touch the same place);
    // what still fails is listed once the sync is over.
    PendingFetches pending(fold_case);
    size_t attempted = 0;
    std::vector<std::pair<std::string, std::string>> missing;  // path, reason
    auto run_pending = [&] {
        const std::vector<Fetch> batch = pending.take();
        std::vector<BatchFile> list;
        list.reserve(batch.size());
        for (const auto& f : batch) list.push_back(f.file);
        attempted += batch.size();
        const auto first = download_files(host, list, kModSyncParallel, [&](size_t k) {
            const float share =
                static_cast<float>(batch[k].index) / static_cast<float>(n) * static_cast<float>(progress::kModSyncSpan);
            emit_progress(app, "Загрузка модов...", progress::kModSync + static_cast<std::uint32_t>(share),
                          batch[k].path);
            emit_log(app, "> Загрузка с CDN: " + batch[k].path);
        });
        std::vector<size_t> failed;
        std::vector<BatchFile> again;
        for (size_t k = 0; k < first.size(); ++k) {
            if (first[k]) continue;
            failed.push_back(k);
            again.push_back(list[k]);
        }
        if (failed.empty()) return;
        const auto second = download_files(host, again, kModSyncParallel, [](size_t) {});
        for (size_t j = 0; j < failed.size(); ++j)
            if (!second[j]) missing.emplace_back(batch[failed[j]].path, second[j].error());
    };

    for (size_t i = 0; i < n; ++i) {
        const ojson& entry = (*files)[i];
        auto text_of = [&](const char* key) -> std::string {
            if (!entry.is_object()) return {};
            auto it = entry.find(key);
            return it != entry.end() && it->is_string() ? it->get<std::string>() : std::string();
        };
        const std::string path = text_of("path");
        std::uint64_t size = 0;
        if (entry.is_object()) {
            auto it = entry.find("size");
            if (it != entry.end() && it->is_number_unsigned()) size = it->get<std::uint64_t>();
        }
        const std::string file_url = rewrite_manifest_url(text_of("url"), backend_base, default_host);
        const std::string sha256 = text_of("sha256");

        // Only web addresses, and only files that stay inside the game directory and outside the
        // launcher's own areas (code it runs, its state).
        if (path.empty() || file_url.empty() || !is_http_url(file_url)) continue;
        const fs::path rel(path);
        if (rel.is_absolute() || has_parent_component(rel) || in_managed_area(rel, fold_case)) continue;

        if (pending.collides(rel)) run_pending();

        const fs::path local = game_dir / rel;
        std::error_code ec;
        if (fs::exists(local, ec)) {
            auto have = fs::file_size(local, ec);
            if (!ec && have == size) {
                if (sha256.empty()) continue;
                auto digest = sha256_file_hex(local);
                if (digest && constant_time_equal(*digest, ascii_lower(sha256))) continue;
            }
        }
        pending.add({i, path, {file_url, local, sha256}}, rel);
    }
    if (!pending.empty()) run_pending();

    for (const auto& [path, reason] : missing) emit_log(app, "> Не удалось загрузить " + path + ": " + reason);
    if (!missing.empty())
        emit_log(app, "> Сборка загружена не полностью: не удалось загрузить " + std::to_string(missing.size()) +
                          " из " + std::to_string(attempted) + " файлов. Игра запустится без них.");
}

}  // namespace tarnhold
