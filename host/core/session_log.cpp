#include "core/session_log.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace tarnhold {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPrefix = "launcher-";
constexpr std::string_view kSuffix = ".log";
constexpr std::size_t kStampLength = 19;  // YYYY-MM-DD_HH-MM-SS
// Lines held while the game directory does not exist yet (only the ticket stage talks before it).
constexpr std::size_t kMaxPending = 1000;

// (stamp, sequence) of a session log name, or nothing for any other file. A second launch within the
// same second gets "-2", "-3", ... before the suffix.
std::optional<std::pair<std::string, unsigned>> parse_name(const std::string& name) {
    if (!name.starts_with(kPrefix) || !name.ends_with(kSuffix)) return std::nullopt;
    const std::string mid = name.substr(kPrefix.size(), name.size() - kPrefix.size() - kSuffix.size());
    if (mid.size() < kStampLength) return std::nullopt;
    const std::string stamp = mid.substr(0, kStampLength);
    static const std::string_view shape = "dddd-dd-dd_dd-dd-dd";
    for (std::size_t i = 0; i < kStampLength; ++i) {
        const bool digit = std::isdigit(static_cast<unsigned char>(stamp[i])) != 0;
        if (shape[i] == 'd' ? !digit : stamp[i] != shape[i]) return std::nullopt;
    }
    const std::string rest = mid.substr(kStampLength);
    if (rest.empty()) return std::pair{stamp, 1u};
    if (rest.size() < 2 || rest.size() > 6 || rest[0] != '-' ||
        !std::all_of(rest.begin() + 1, rest.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
        return std::nullopt;
    return std::pair{stamp, static_cast<unsigned>(std::stoul(rest.substr(1)))};
}

}  // namespace

std::string session_log_name(std::time_t started) {
    std::tm tm{};
    localtime_r(&started, &tm);
    char buf[64];
    std::strftime(buf, sizeof buf, "%Y-%m-%d_%H-%M-%S", &tm);
    return std::string(kPrefix) + buf + std::string(kSuffix);
}

std::vector<fs::path> session_logs(const fs::path& dir) {
    std::vector<std::pair<std::pair<std::string, unsigned>, fs::path>> found;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        if (!it->is_regular_file(ec)) continue;
        if (auto key = parse_name(it->path().filename().string())) found.emplace_back(*key, it->path());
    }
    std::sort(found.begin(), found.end());
    std::vector<fs::path> out;
    for (auto& f : found) out.push_back(std::move(f.second));
    return out;
}

std::string mask_secrets(std::string line, const std::vector<std::string>& secrets) {
    // Longest first, so a secret that contains another is masked whole.
    std::vector<const std::string*> order;
    for (const auto& s : secrets)
        if (!s.empty()) order.push_back(&s);
    std::sort(order.begin(), order.end(), [](auto* a, auto* b) { return a->size() > b->size(); });
    for (const std::string* s : order)
        for (std::size_t pos = line.find(*s); pos != std::string::npos;
             pos = line.find(*s, pos + kSessionLogMask.size()))
            line.replace(pos, s->size(), kSessionLogMask);
    return line;
}

SessionLogSink::SessionLogSink(std::shared_ptr<EventSink> inner, fs::path game_dir, std::time_t started,
                               SessionLogLimits limits)
    : inner_(std::move(inner)), game_dir_(std::move(game_dir)), started_(started), limits_(limits) {}

SessionLogSink::~SessionLogSink() {
    if (fd_ >= 0) ::close(fd_);
}

void SessionLogSink::keep_secret(std::string_view secret) {
    {
        std::lock_guard lk(m_);
        if (!secret.empty()) secrets_.emplace_back(secret);
    }
    if (inner_) inner_->keep_secret(secret);
}

std::optional<fs::path> SessionLogSink::file() const {
    std::lock_guard lk(m_);
    return file_;
}

bool SessionLogSink::open_locked() {
    if (fd_ >= 0) return true;
    if (given_up_) return false;
    std::error_code ec;
    // Never the one to create the game directory: that belongs to the launch's own stage.
    if (!fs::is_directory(game_dir_, ec)) return false;
    const fs::path dir = game_dir_ / "logs";
    fs::create_directories(dir, ec);
    const std::string name = session_log_name(started_);
    const std::string stem = name.substr(0, name.size() - kSuffix.size());
    for (unsigned n = 1; n < 1000 && fd_ < 0; ++n) {
        const fs::path p = dir / (n == 1 ? name : stem + "-" + std::to_string(n) + std::string(kSuffix));
        // The player's own: game output can carry more than the two texts masked here.
        // Read and written in place: cutting the newest output back rewrites the file's end.
        fd_ = ::open(p.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd_ >= 0)
            file_ = p;
        else if (errno != EEXIST)
            break;
    }
    if (fd_ < 0) {
        given_up_ = true;
        pending_.clear();
        return false;
    }
    auto logs = session_logs(dir);
    for (std::size_t i = 0; i + kKeptSessionLogs < logs.size(); ++i)
        if (logs[i] != *file_) fs::remove(logs[i], ec);
    for (const auto& line : pending_) write_locked(line);
    pending_.clear();
    return true;
}

void SessionLogSink::give_up_locked() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    given_up_ = true;
}

bool SessionLogSink::write_all_locked(const std::string& text) {
    const char* p = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const ssize_t n = ::write(fd_, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            give_up_locked();
            return false;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

void SessionLogSink::write_locked(const std::string& line) {
    std::string text = mask_secrets(line, secrets_);
    // One line per event, whatever the line holds.
    std::replace(text.begin(), text.end(), '\n', ' ');
    if (text.size() > limits_.line) {
        // Cut where a character starts, so the line stays UTF-8.
        std::size_t cut = limits_.line;
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
        const std::size_t dropped = text.size() - cut;
        text.resize(cut);
        text += " [... the rest of this line, " + std::to_string(dropped) + " bytes, is left out ...]";
    }
    text += '\n';
    if (!head_full_ && head_bytes_ + text.size() <= limits_.head) {
        if (write_all_locked(text)) head_bytes_ += text.size();
        return;
    }
    head_full_ = true;
    if (!write_all_locked(text)) return;
    newest_bytes_ += text.size();
    if (newest_bytes_ > 2 * limits_.tail) cut_back_locked();
}

// Keeps the launch's start and the newest whole lines of at most `tail` bytes; between them one line says
// how much of the output in between is left out.
void SessionLogSink::cut_back_locked() {
    const off_t from = static_cast<off_t>(head_bytes_ + note_bytes_);
    std::string newest(newest_bytes_, '\0');
    std::size_t got = 0;
    while (got < newest.size()) {
        const ssize_t n = ::pread(fd_, newest.data() + got, newest.size() - got, from + static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return give_up_locked();
        got += static_cast<std::size_t>(n);
    }
    // The first whole line within the last `tail` bytes.
    std::size_t keep_from = newest.size() - limits_.tail;
    if (newest[keep_from - 1] != '\n') {
        const std::size_t nl = newest.find('\n', keep_from);
        keep_from = nl == std::string::npos ? newest.size() : nl + 1;
    }
    left_out_bytes_ += keep_from;
    left_out_lines_ +=
        static_cast<std::uintmax_t>(std::count(newest.begin(), newest.begin() + static_cast<long>(keep_from), '\n'));
    std::string text = "[... " + std::to_string(left_out_lines_) + " lines (" + std::to_string(left_out_bytes_) +
                       " bytes) of output are left out here ...]\n";
    note_bytes_ = text.size();
    text.append(newest, keep_from);
    newest_bytes_ = newest.size() - keep_from;
    // Written over the old end first, then cut to size: a launcher killed between the two leaves lines twice,
    // never a launch's start lost.
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::pwrite(fd_, text.data() + done, text.size() - done,
                                   static_cast<off_t>(head_bytes_) + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return give_up_locked();
        done += static_cast<std::size_t>(n);
    }
    const off_t end = static_cast<off_t>(head_bytes_ + text.size());
    if (::ftruncate(fd_, end) != 0 || ::lseek(fd_, end, SEEK_SET) != end) give_up_locked();
}

void SessionLogSink::record(std::string_view line) {
    std::lock_guard lk(m_);
    if (open_locked())
        write_locked(std::string(line));
    else if (!given_up_ && pending_.size() < kMaxPending)
        pending_.emplace_back(line);
    if (inner_) inner_->record(line);
}

void SessionLogSink::emit(std::string_view event, const std::string& payload_json) {
    // Passed on under the same lock, so the file and the page see the lines in the same order.
    std::lock_guard lk(m_);
    if (event == kEventLog) {
        try {
            auto payload = nlohmann::json::parse(payload_json);
            if (payload.is_string()) {
                if (open_locked())
                    write_locked(payload.get_ref<const std::string&>());
                else if (!given_up_ && pending_.size() < kMaxPending)
                    pending_.push_back(payload.get<std::string>());
            }
        } catch (...) {
            // The record is a convenience: the page must get its event whatever happens here.
        }
    }
    if (inner_) inner_->emit(event, payload_json);
}

}  // namespace tarnhold
