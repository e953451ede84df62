#include "core/settings.hpp"

#include "core/disk_space.hpp"

#include <cctype>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/json_input.hpp"
#include "core/game_dir.hpp"
#include "platform/text.hpp"

namespace tarnhold {

std::string default_profile() { return std::string(kDefaultProfile); }

LauncherSettings default_settings(const Config& config) {
    // Memory size, Java path and fullscreen keep the initial values of LauncherSettings; only the
    // fields below come from the configuration or the default profile.
    LauncherSettings s;
    s.backend_url = config.backend_url;
    s.auto_connect_server = config.game_server;
    s.profile = default_profile();
    return s;
}

std::string sanitize_backend_url(std::string_view url, const Config& config) {
    const std::string s = without_trailing_slashes(trim(url));
    // The search covers the whole text, so a local name anywhere in it selects the configured
    // address.
    if (s.empty() || s.find("localhost") != std::string::npos || s.find("127.0.0.1") != std::string::npos)
        return config.backend_url;
    return s;
}

std::expected<LauncherSettings, std::string> settings_from_json(const nlohmann::ordered_json& j) {
    if (!j.is_object()) return std::unexpected("settings must be an object");
    LauncherSettings s;
    // Reads one required string field; on a missing key or wrong type, out is left untouched and
    // the error names the key.
    auto text = [&](const char* key, std::string& out) -> std::expected<void, std::string> {
        auto it = j.find(key);
        if (it == j.end()) return std::unexpected(std::string("missing field `") + key + "`");
        if (!it->is_string()) return std::unexpected(std::string("invalid type for `") + key + "`, expected a string");
        out = it->get<std::string>();
        return {};
    };
    auto ram = j.find("ram_mb");
    if (ram == j.end()) return std::unexpected("missing field `ram_mb`");
    // Negative numbers and fractions such as 2048.0 are not unsigned integers to the parser and
    // are refused. The value is compared as 64 bits first, since the cast below would turn
    // 4294967296 into 0. The allowed memory range is checked in save_settings, not here.
    if (!ram->is_number_unsigned() || ram->get<std::uint64_t>() > 0xFFFFFFFFull)
        return std::unexpected("invalid value for `ram_mb`, expected u32");
    s.ram_mb = static_cast<std::uint32_t>(ram->get<std::uint64_t>());
    if (auto r = text("java_path", s.java_path); !r) return std::unexpected(r.error());
    if (auto r = text("backend_url", s.backend_url); !r) return std::unexpected(r.error());
    if (auto r = text("auto_connect_server", s.auto_connect_server); !r) return std::unexpected(r.error());
    auto fs = j.find("fullscreen");
    if (fs == j.end()) return std::unexpected("missing field `fullscreen`");
    if (!fs->is_boolean()) return std::unexpected("invalid type for `fullscreen`, expected a boolean");
    s.fullscreen = fs->get<bool>();
    // The one optional field: a file without it still loads with the default profile, but a value
    // that is not a string is an error.
    if (j.contains("profile")) {
        if (auto r = text("profile", s.profile); !r) return std::unexpected(r.error());
    } else {
        s.profile = default_profile();
    }
    return s;
}

nlohmann::ordered_json settings_to_json(const LauncherSettings& s) {
    nlohmann::ordered_json j;
    j["ram_mb"] = s.ram_mb;
    j["java_path"] = s.java_path;
    j["backend_url"] = s.backend_url;
    j["auto_connect_server"] = s.auto_connect_server;
    j["fullscreen"] = s.fullscreen;
    j["profile"] = s.profile;
    return j;
}

std::string settings_to_text(const LauncherSettings& s) {
    // Indented by two spaces. Invalid UTF-8 is replaced, because dump would otherwise throw on it.
    return settings_to_json(s).dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

namespace {

// Missing and unusable both load as defaults, but save_settings keeps an unusable file aside and
// has nothing to keep for a missing one.
enum class Stored { missing, unusable, usable };

struct StoredSettings {
    Stored state = Stored::missing;
    LauncherSettings settings;
};

// Only a regular file of a sane size is read: a FIFO would block and a device would never end.
StoredSettings read_stored(const std::filesystem::path& file) {
    // lstat does not follow links, so a dangling link is not missing: the open below fails and it
    // counts as unusable.
    struct stat st {};
    // Any failure to query the path counts as absence.
    if (::lstat(file.c_str(), &st) != 0) return {};
    // O_NONBLOCK lets the open of a FIFO return at once, so that the type check on the next lines
    // can refuse it.
    int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return {Stored::unusable, {}};
    std::string text;
    // Asked of the open descriptor, so the answer is about the very file that will be read, even
    // if the path has changed since lstat.
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
              static_cast<std::uintmax_t>(st.st_size) <= kMaxSettingsFileBytes;
    char buf[16384];
    while (ok) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        if (n <= 0) break;
        text.append(buf, static_cast<size_t>(n));
        // The file may grow after fstat, so the limit is applied again while reading; text passes
        // it by at most one buffer before the loop stops.
        if (text.size() > kMaxSettingsFileBytes) ok = false;
    }
    ::close(fd);
    // Encoding, JSON limits and field types are checked in turn, and a failure in any of them
    // makes the whole file unusable; no field is salvaged on its own.
    if (!ok || !is_valid_utf8(text)) return {Stored::unusable, {}};
    auto parsed = parse_json_limited(text, kMaxSettingsFileBytes);
    if (!parsed) return {Stored::unusable, {}};
    auto s = settings_from_json(*parsed);
    if (!s) return {Stored::unusable, {}};
    return {Stored::usable, std::move(*s)};
}

}  // namespace

LauncherSettings get_settings(const HostContext& host) {
    auto stored = read_stored(get_game_dir(host) / kSettingsFile);
    if (stored.state != Stored::usable) return default_settings(host.config);
    // The file can hold an empty or local address, so the rule used when saving is applied on
    // loading too.
    stored.settings.backend_url = sanitize_backend_url(stored.settings.backend_url, host.config);
    return stored.settings;
}

namespace {

bool has_http_scheme(std::string_view url) {
    for (std::string_view scheme : {"http://", "https://"}) {
        if (url.size() <= scheme.size()) continue;
        bool same = true;
        for (size_t i = 0; i < scheme.size() && same; ++i)
            same = std::tolower(static_cast<unsigned char>(url[i])) == scheme[i];
        if (same) return true;
    }
    return false;
}

}  // namespace

std::expected<void, std::string> save_settings(LauncherSettings settings, const HostContext& host) {
    // Checked after sanitising: an empty or local address still means "the default backend".
    settings.backend_url = sanitize_backend_url(settings.backend_url, host.config);
    if (settings.ram_mb < kMinRamMb || settings.ram_mb > kMaxRamMb) return std::unexpected(std::string(kRamRangeError));
    if (!has_http_scheme(settings.backend_url)) return std::unexpected(std::string(kBackendUrlError));
    auto dir = ensure_game_dirs(host);
    if (!dir) return std::unexpected(dir.error());
    const std::string text = settings_to_text(settings);
    // What could not be read back is not written: the next start would silently fall back to defaults.
    if (text.size() > kMaxSettingsFileBytes)
        return std::unexpected("Настройки не сохранены: они занимают больше " +
                               std::to_string(kMaxSettingsFileBytes / (1024 * 1024)) + " МБ");
    const auto target = *dir / kSettingsFile;
    const auto write_error = [&](int e) { return e == ENOSPC ? no_space_text(*dir) : os_error_text(e); };
    // Written beside the target and renamed over it, so a reader never sees half a file.
    auto tmp = target;
    tmp += ".tmp-" + std::to_string(::getpid()) + "-" +
           std::to_string(reinterpret_cast<std::uintptr_t>(&settings) & 0xffffff);
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return std::unexpected(write_error(errno));
    size_t off = 0;
    while (off < text.size()) {
        ssize_t n = ::write(fd, text.data() + off, text.size() - off);
        if (n < 0) {
            if (errno == EINTR) continue;
            int e = errno;
            ::close(fd);
            ::unlink(tmp.c_str());
            return std::unexpected(write_error(e));
        }
        off += static_cast<size_t>(n);
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        int e = errno;
        ::unlink(tmp.c_str());
        return std::unexpected(write_error(e));
    }
    // A file that could not be read is kept aside before it is replaced: it may hold what the player typed.
    if (read_stored(target).state == Stored::unusable) {
        auto kept = target;
        kept += kUnreadableSuffix;
        if (::rename(target.c_str(), kept.c_str()) != 0) {
            int e = errno;
            ::unlink(tmp.c_str());
            return std::unexpected(os_error_text(e));
        }
    }
    if (::rename(tmp.c_str(), target.c_str()) != 0) {
        int e = errno;
        ::unlink(tmp.c_str());
        return std::unexpected(os_error_text(e));
    }
    return {};
}

}  // namespace tarnhold
