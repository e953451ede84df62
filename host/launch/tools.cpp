#include "launch/tools.hpp"

#include <cctype>
#include <thread>
#include <mutex>
#include <csignal>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <algorithm>
#include <charconv>
#include <optional>
#include <unistd.h>

#include "core/disk_space.hpp"
#include "core/json_input.hpp"

#include "platform/crypto.hpp"
#include "platform/files.hpp"
#include "platform/text.hpp"

namespace tarnhold {

namespace fs = std::filesystem;

ProcessOptions tool_options(const HostContext& host) {
    ProcessOptions opts;
    opts.search_path = host.env.path;
    // A tool never outlives a killed launcher: it would finish into files nothing watches.
    opts.die_with_parent = true;
    opts.low_priority = host.background;
    // Work that gives way stops its single transfers at once; what arrived stays for the next try.
    opts.cancel = host.stop;
    return opts;
}

std::vector<std::string> curl_command(CurlReply reply, std::string_view connect_timeout,
                                      std::initializer_list<std::string_view> flags) {
    std::vector<std::string> argv = {"curl"};
    for (std::string_view f : flags) argv.emplace_back(f);
    argv.insert(argv.end(), {"-s", "-g", "--connect-timeout", std::string(connect_timeout), "--speed-limit", "1024",
                             "--speed-time", "60"});
    if (reply == CurlReply::Json) argv.insert(argv.end(), {"--max-filesize", std::to_string(kMaxJsonReplyBytes)});
    return argv;
}

std::expected<CollectedOutput, std::string> run_json_request(const HostContext& host,
                                                             const std::vector<std::string>& argv) {
    ProcessOptions opts = tool_options(host);
    opts.max_output = kMaxJsonReplyBytes;
    return run_collect(argv, opts);
}

bool reply_too_large(const CollectedOutput& run) {
    // 63: curl's "maximum file size exceeded", known in advance from Content-Length.
    return run.capped || (run.status.exited() && run.status.code() == 63);
}

std::string reply_too_large_text() { return "the reply exceeds the " + size_limit_text(kMaxJsonReplyBytes) + " limit"; }

std::expected<CollectedOutput, std::string> run_tool_collect(const HostContext& host,
                                                             const std::vector<std::string>& argv) {
    return run_collect(argv, tool_options(host));
}

std::expected<ExitStatus, std::string> run_tool_inherit(const HostContext& host, const std::vector<std::string>& argv) {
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

constexpr size_t kNameMax = 255;          // bytes in one file name
constexpr size_t kTempTail = 1 + 16 + 5;  // "." + 16 hex digits + ".part": an older launcher's temporaries
constexpr size_t kPartTail = 5 + 5;       // ".part" + ".json"
// A temporary older than this is not continued: whatever wrote it is long gone, and the file behind
// its URL may have changed since.
constexpr auto kPartMaxAge = std::chrono::hours(24);

// "." + the destination's name, cut so that `tail` more bytes still make a valid file name.
std::string cut_stem(const fs::path& dest, size_t tail) {
    std::string name = dest.filename().string();
    const size_t room = kNameMax - 1 - tail;
    if (name.size() > room) {
        size_t cut = room;
        // Never in the middle of a UTF-8 sequence.
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
        name.resize(cut);
    }
    return "." + name;
}

std::string temp_stem(const fs::path& dest) { return cut_stem(dest, kTempTail) + "."; }

// Random-suffix temporaries an older launcher or a killed one left beside this destination. Only old
// ones: a fresh one may belong to a download that is still running.
void remove_stale_parts(const fs::path& dest) {
    const std::string stem = temp_stem(dest);
    const auto limit = fs::file_time_type::clock::now() - kPartMaxAge;
    std::error_code ec;
    fs::directory_iterator it(dest.has_parent_path() ? dest.parent_path() : fs::path("."), ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.size() != stem.size() + kTempTail - 1 || !name.starts_with(stem) || !name.ends_with(".part")) continue;
        std::error_code e2;
        if (!it->is_regular_file(e2) || it->last_write_time(e2) >= limit || e2) continue;
        fs::remove(it->path(), e2);
    }
}

// What a temporary holds the beginning of.
struct Sidecar {
    std::string url, dest;
    std::optional<std::uint64_t> size;
    std::string sha256;
    bool operator==(const Sidecar&) const = default;
};

std::string sidecar_text(const Sidecar& s) {
    nlohmann::ordered_json j = {{"url", s.url}, {"dest", s.dest}, {"size", nullptr}, {"sha256", s.sha256}};
    if (s.size) j["size"] = *s.size;
    return j.dump(2) + "\n";
}

std::optional<Sidecar> read_sidecar(const fs::path& meta) {
    auto text = read_whole_file(meta);
    if (!text || text->size() > 64 * 1024) return std::nullopt;
    auto j = nlohmann::json::parse(*text, nullptr, false);
    if (!j.is_object()) return std::nullopt;
    Sidecar s;
    auto str = [&](const char* key, std::string& out) {
        auto it = j.find(key);
        if (it == j.end() || !it->is_string()) return false;
        out = it->get<std::string>();
        return true;
    };
    if (!str("url", s.url) || !str("dest", s.dest) || !str("sha256", s.sha256)) return std::nullopt;
    auto size = j.find("size");
    if (size == j.end()) return std::nullopt;
    if (size->is_number_unsigned()) {
        s.size = size->get<std::uint64_t>();
    } else if (!size->is_null()) {
        return std::nullopt;
    }
    return s;
}

// One download's temporary and what it is for.
struct Part {
    fs::path part, meta;
    Sidecar want;
};

Part part_for(std::string_view url, const fs::path& dest, const DownloadExpect& expected, const fs::path& part) {
    Part p;
    p.part = part.empty() ? part_beside(dest) : part;
    p.meta = part_sidecar(p.part);
    p.want = {std::string(url), dest.filename().string(), expected.size, ascii_lower(expected.sha256)};
    if (p.part.has_parent_path()) {
        std::error_code ec;
        fs::create_directories(p.part.parent_path(), ec);
    }
    return p;
}

void drop_part(const Part& p) {
    remove_quietly(p.part);
    remove_quietly(p.meta);
}

// Why a transfer failed. Judged while its partial file still takes its room; on a full disk the partial goes,
// as the space is what the player needs back.
std::string give_up_on(const Part& p, int code, const std::string& status, const std::string& message,
                       const fs::path& dest) {
    if (code == kCurlWriteError)
        if (auto full = out_of_space_text(dest.parent_path())) {
            drop_part(p);
            return *full;
        }
    return curl_failure_text(code, status, message, dest);
}

// Size of a regular file younger than kPartMaxAge.
std::optional<std::uintmax_t> fresh_size(const fs::path& file) {
    std::error_code ec;
    if (!fs::is_regular_file(file, ec)) return std::nullopt;
    const auto written = fs::last_write_time(file, ec);
    if (ec || written < fs::file_time_type::clock::now() - kPartMaxAge) return std::nullopt;
    const auto size = fs::file_size(file, ec);
    if (ec) return std::nullopt;
    return size;
}

enum class Start {
    Fresh,     // from zero; no temporary left
    Continue,  // the temporary holds the beginning of this very download
    Complete,  // ...all of it, by the expected size
    Foreign,   // the temporary belongs to another download of this destination and is kept for now
};

Start inspect(const Part& p, bool keep_foreign) {
    const auto have = fresh_size(p.part);
    const auto meta = have ? read_sidecar(p.meta) : std::nullopt;
    if (meta && *meta == p.want && *have > 0) {
        if (!p.want.size || *have < *p.want.size) return Start::Continue;
        if (*have == *p.want.size) return Start::Complete;
    } else if (meta && keep_foreign && *have > 0 && !(meta->size && *have > *meta->size)) {
        return Start::Foreign;
    }
    drop_part(p);
    return Start::Fresh;
}

// The identity of a file on disk, to tell whether curl wrote to it.
struct Stamp {
    bool exists = false;
    std::uintmax_t size = 0;
    fs::file_time_type written{};
    bool operator==(const Stamp&) const = default;
};

Stamp stamp_of(const fs::path& p) {
    Stamp s;
    std::error_code ec;
    if (!fs::is_regular_file(p, ec)) return s;
    s.exists = true;
    s.size = fs::file_size(p, ec);
    s.written = fs::last_write_time(p, ec);
    return s;
}

// curl could not continue: the server ignores ranges (33), or the temporary is already as long as the
// file or longer (416).
bool must_restart(int code, std::string_view http_code) { return code == 33 || (code == 22 && http_code == "416"); }

std::string larger_than_text(std::string_view url, std::uint64_t size) {
    return "Size mismatch for " + utf8_lossy(url) + ": the reply is longer than the expected " + std::to_string(size) +
           " bytes";
}

// curl stops a reply at --max-filesize only when its length is announced; this stops the rest: while a
// transfer runs, a temporary that outgrows its expected size ends the run (or the whole batch run, whose
// other files keep their bytes for the next try).
class OversizeWatch {
public:
    explicit OversizeWatch(const HostContext& host) : host_(host) {}
    ~OversizeWatch() { stop(); }
    void add(const fs::path& part, std::uint64_t size) {
        std::lock_guard lk(m_);
        parts_.push_back({part, size});
        armed_ = true;
    }
    // Collect mode: the child is killed through its cancel flag, which also carries host.stop (set
    // before the child starts, so that a stopped download never begins).
    ProcessOptions options(ProcessOptions opts) {
        if (!armed_) return opts;
        cancel_.store(host_.stop_requested());
        opts.cancel = &cancel_;
        start([this] { cancel_.store(true); }, true);
        return opts;
    }
    // Piped mode (a batch): the child is killed by its pid. host.stop is not relayed: a batch finishes
    // the transfers it began.
    void watch_pid(pid_t pid) {
        if (armed_) start([pid] { ::kill(pid, SIGTERM); }, false);
    }
    void stop() {
        done_.store(true);
        if (thread_.joinable()) thread_.join();
    }
    bool tripped() const { return tripped_.load(); }
    // The part that outgrew its size, once tripped.
    bool outgrew(const fs::path& part) const {
        std::lock_guard lk(m_);
        return tripped_ && part == outgrown_;
    }

private:
    void start(std::function<void()> kill, bool relay_stop) {
        thread_ = std::thread([this, kill = std::move(kill), relay_stop] {
            while (!done_.load()) {
                if (relay_stop && host_.stop_requested()) {
                    kill();
                    return;
                }
                if (armed_) {
                    std::lock_guard lk(m_);
                    for (const auto& [part, size] : parts_) {
                        std::error_code ec;
                        const auto have = fs::file_size(part, ec);
                        if (!ec && have > size) {
                            outgrown_ = part;
                            tripped_.store(true);
                            kill();
                            return;
                        }
                    }
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        });
    }

    const HostContext& host_;
    bool armed_ = false;
    mutable std::mutex m_;
    std::vector<std::pair<fs::path, std::uint64_t>> parts_;
    fs::path outgrown_;
    std::atomic<bool> cancel_{false}, done_{false}, tripped_{false};
    std::thread thread_;
};

// Puts a finished transfer in place: curl writes no file for an empty body, and a digest, when given,
// must match before anything counts as there. A failed check removes the temporary.
std::expected<void, std::string> land(const fs::path& temp, const fs::path& dest, std::string_view url,
                                      const std::string* expected_sha256, std::optional<std::uint64_t> expected_size,
                                      const std::function<void()>& before_rename = {}) {
    auto drop_temp = [&] { remove_quietly(temp); };
    std::error_code ec;
    if (!fs::exists(temp, ec)) {
        // curl writes no file for an empty body.
        if (std::FILE* f = std::fopen(temp.c_str(), "wb")) {
            std::fclose(f);
        } else {
            return std::unexpected("Failed to create " + path_to_text(dest) + ": " + os_error_text(errno));
        }
    }
    // A body shorter or longer than the file it stands for is not that file, whatever else matches.
    if (expected_size) {
        const auto got = fs::file_size(temp, ec);
        if (ec || got != *expected_size) {
            drop_temp();
            return std::unexpected("Size mismatch for " + utf8_lossy(url) + ": expected " +
                                   std::to_string(*expected_size) + " bytes, got " +
                                   (ec ? std::string("none") : std::to_string(got)));
        }
    }
    if (expected_sha256) {
        auto actual = sha256_file_hex(temp);
        if (!actual) {
            drop_temp();
            return std::unexpected("Failed to check the SHA-256 digest of " + path_to_text(dest) + ": " +
                                   actual.error());
        }
        if (!constant_time_equal(*actual, ascii_lower(*expected_sha256))) {
            drop_temp();
            return std::unexpected("SHA-256 digest mismatch for " + utf8_lossy(url) + ": expected " +
                                   ascii_lower(*expected_sha256) + ", got " + *actual);
        }
    }
    if (before_rename) before_rename();
    fs::rename(temp, dest, ec);
    if (ec) {
        drop_temp();
        return std::unexpected("Failed to move the download to " + path_to_text(dest) + ": " +
                               os_error_text(ec.value()));
    }
    return {};
}

}  // namespace

std::optional<TransferDone> parse_transfer_done(std::string_view line, std::string_view marker) {
    // Anything before the marker (a progress meter's carriage returns) is not ours.
    const size_t at = line.find(marker);
    if (at == std::string_view::npos) return std::nullopt;
    line.remove_prefix(at + marker.size());
    TransferDone d{};
    const char* end = line.data() + line.size();
    auto [p1, e1] = std::from_chars(line.data(), end, d.index);
    if (e1 != std::errc() || p1 == end || *p1 != ' ') return std::nullopt;
    auto [p2, e2] = std::from_chars(p1 + 1, end, d.code);
    if (e2 != std::errc() || p2 == end || *p2 != ' ') return std::nullopt;
    const char* p3 = p2 + 1;
    const char* space = std::find(p3, end, ' ');
    d.http_code.assign(p3, space);
    d.message = trim(utf8_lossy(std::string_view(space, static_cast<size_t>(end - space))));
    return d;
}

std::string curl_failure_text(int code, const std::string& status, const std::string& message, const fs::path& dest) {
    // 23: curl could not write what it received.
    if (code == kCurlWriteError)
        if (auto full = out_of_space_text(dest.parent_path())) return *full;
    return "curl failed with status " + status + ": " + message;
}

namespace {

void prepare_destination(const fs::path& dest) {
    if (dest.has_parent_path()) {
        // curl reports an unusable folder itself.
        std::error_code ec;
        fs::create_directories(dest.parent_path(), ec);
    }
    remove_stale_parts(dest);
}

const std::string* digest_of(const Sidecar& want) { return want.sha256.empty() ? nullptr : &want.sha256; }

}  // namespace

fs::path part_beside(const fs::path& dest) { return dest.parent_path() / (cut_stem(dest, kPartTail) + ".part"); }

fs::path part_sidecar(const fs::path& part) {
    fs::path meta = part;
    meta += ".json";
    return meta;
}

std::expected<void, std::string> write_file_atomically(const fs::path& file, std::string_view text) {
    fs::path temp = file;
    temp += ".tmp";
    std::FILE* f = std::fopen(temp.c_str(), "wb");
    if (!f) return std::unexpected("Failed to write " + path_to_text(file) + ": " + os_error_text(errno));
    const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    const int err = errno;
    if (std::fclose(f) != 0 || !written) {
        remove_quietly(temp);
        return std::unexpected("Failed to write " + path_to_text(file) + ": " + os_error_text(written ? errno : err));
    }
    std::error_code ec;
    fs::rename(temp, file, ec);
    if (ec) {
        remove_quietly(temp);
        return std::unexpected("Failed to write " + path_to_text(file) + ": " + os_error_text(ec.value()));
    }
    return {};
}

std::expected<void, std::string> download_resumable(const HostContext& host, std::string_view url, const fs::path& dest,
                                                    const DownloadExpect& expected, const fs::path& part) {
    if (!is_http_url(url)) return std::unexpected(non_http_url_error(url));
    prepare_destination(dest);
    const Part p = part_for(url, dest, expected, part);
    const std::string* sha = digest_of(p.want);

    // At most two rounds: the temporary as found, then from zero when it could not be continued.
    for (int round = 0;; ++round) {
        const bool last = round > 0;
        const Start start = last ? Start::Fresh : inspect(p, true);
        if (start == Start::Complete) {
            auto landed = land(p.part, dest, url, sha, p.want.size);
            remove_quietly(p.meta);
            if (landed) return landed;
            continue;
        }
        // A foreign temporary keeps its bytes until this transfer delivers some (curl creates its output
        // file on the first byte); its sidecar goes now, so that a kill in between never pairs the other
        // download's record with this one's bytes.
        std::optional<std::string> foreign_meta;
        Stamp before;
        if (start == Start::Foreign) {
            foreign_meta = read_whole_file(p.meta).value_or("");
            before = stamp_of(p.part);
            remove_quietly(p.meta);
        } else if (start == Start::Fresh) {
            // Without a sidecar the transfer still runs; it just cannot be continued. curl reports a
            // folder it cannot write to.
            (void)write_file_atomically(p.meta, sidecar_text(p.want));
        }
        auto settle_foreign = [&] {
            if (!foreign_meta) return false;
            if (stamp_of(p.part) == before) {
                (void)write_file_atomically(p.meta, *foreign_meta);
                return true;  // untouched: the other download may still continue it
            }
            return false;
        };

        std::vector<std::string> argv = curl_command(CurlReply::File, "15", {"-f", "-S", "-L"});
        if (start == Start::Continue) argv.insert(argv.end(), {"-C", "-"});
        if (p.want.size)
            argv.insert(argv.end(), {"--max-filesize", std::to_string(std::max<std::uint64_t>(*p.want.size, 1))});
        argv.insert(argv.end(), {"-w", "%{http_code}", "-o", path_to_text(p.part), std::string(url)});
        // A foreign temporary is another download's bytes until curl rewrites it: not held against this size.
        OversizeWatch watch(host);
        if (p.want.size && start != Start::Foreign) watch.add(p.part, *p.want.size);
        auto run = run_collect(argv, watch.options(tool_options(host)));
        watch.stop();
        if (watch.tripped()) {
            drop_part(p);
            settle_foreign();
            return std::unexpected(larger_than_text(url, *p.want.size));
        }
        if (!run) {
            settle_foreign();
            return std::unexpected("Failed to execute curl: " + run.error());
        }
        if (!run->status.success()) {
            const int code = run->status.exited() ? run->status.code() : -1;
            if (start == Start::Continue && !last && must_restart(code, trim(utf8_lossy(run->out)))) {
                drop_part(p);
                continue;
            }
            if (!settle_foreign()) {
                // Bytes that arrived are kept for the next try; a run that got none leaves nothing.
                if (fs::exists(p.part)) {
                    (void)write_file_atomically(p.meta, sidecar_text(p.want));
                } else {
                    remove_quietly(p.meta);
                }
            }
            return std::unexpected(give_up_on(p, code, run->status.describe(), trim(utf8_lossy(run->err)), dest));
        }
        // An empty body writes nothing, so an untouched foreign temporary is not this download's file.
        if (foreign_meta && stamp_of(p.part) == before) remove_quietly(p.part);
        auto landed = land(p.part, dest, url, sha, p.want.size);
        remove_quietly(p.meta);
        // Continued bytes that fail the check may be the start of an older file: once more from zero.
        if (!landed && start == Start::Continue && !last) continue;
        return landed;
    }
}

std::expected<void, std::string> download_file(const HostContext& host, std::string_view url, const fs::path& dest) {
    return download_resumable(host, url, dest, {});
}

std::expected<void, std::string> download_file_sha256(const HostContext& host, std::string_view url,
                                                      const fs::path& dest, std::string_view sha256_hex) {
    return download_resumable(host, url, dest, {std::nullopt, std::string(sha256_hex)});
}

std::expected<void, std::string> download_file_checked(const HostContext& host, std::string_view url,
                                                       const fs::path& dest, std::string_view digest_key) {
    const std::string expected = host.config.digest(digest_key);
    // Without a digest there is nothing to vouch for the file, and downloaded code must not run unchecked.
    if (expected.empty())
        return std::unexpected("No SHA-256 digest configured for " + std::string(digest_key) + "; refusing " +
                               utf8_lossy(url));
    return download_resumable(host, url, dest, {std::nullopt, expected});
}

namespace {

// Printed by curl on standard error (unbuffered, unlike its standard output into a pipe) as each
// transfer ends: "<marker><url index> <exit code> <http code> <error message>".
constexpr std::string_view kDoneMarker = "tarnhold-transfer-done ";
// Files per curl run and bytes of arguments per run, well inside the kernel's limits on a command line.
constexpr size_t kBatchFilesPerRun = 256;
constexpr size_t kBatchArgBytes = 512 * 1024;
constexpr size_t kMaxArgBytes = 64 * 1024;

}  // namespace

std::vector<std::expected<void, std::string>> download_files(
    const HostContext& host, const std::vector<BatchFile>& files, size_t parallel,
    const std::function<void(size_t)>& on_turn, const std::function<void(size_t, const fs::path&)>& on_landing) {
    const size_t n = files.size();
    parallel = std::max<size_t>(parallel, 1);
    std::vector<std::expected<void, std::string>> results(n);
    std::vector<Part> parts(n);
    auto land_file = [&](size_t i) {
        const BatchFile& f = files[i];
        auto landed = land(parts[i].part, f.dest, f.url, digest_of(parts[i].want), parts[i].want.size, [&] {
            if (on_landing) on_landing(i, parts[i].part);
        });
        remove_quietly(parts[i].meta);
        return landed;
    };

    // Files curl is never given (not a web address, an argument too long for a command line, a temporary
    // that already holds the whole file) are done at once.
    std::vector<bool> in_run(n, false), continued(n, false);
    std::vector<size_t> run_files;  // indices into files, in order
    for (size_t i = 0; i < n; ++i) {
        const BatchFile& f = files[i];
        if (!is_http_url(f.url)) {
            results[i] = std::unexpected(non_http_url_error(f.url));
            continue;
        }
        if (f.url.size() > kMaxArgBytes || f.dest.native().size() > kMaxArgBytes ||
            f.part.native().size() > kMaxArgBytes) {
            results[i] = std::unexpected("Failed to execute curl: " + os_error_text(E2BIG));
            continue;
        }
        prepare_destination(f.dest);
        parts[i] = part_for(f.url, f.dest, {f.size, f.sha256}, f.part);
        // One run continues every file whose temporary it finds ("-C -"), so a temporary that cannot be
        // continued goes before the run.
        Start start = inspect(parts[i], false);
        if (start == Start::Complete) {
            if (auto landed = land_file(i)) {
                results[i] = std::move(landed);
                continue;
            }
            start = Start::Fresh;
        }
        continued[i] = start == Start::Continue;
        if (start == Start::Fresh) (void)write_file_atomically(parts[i].meta, sidecar_text(parts[i].want));
        in_run[i] = true;
        run_files.push_back(i);
    }

    // Turns come in list order; a file curl is not given takes no slot, and one never begun none at all.
    std::vector<bool> not_begun(n, false);
    size_t next_turn = 0, run_turned = 0;
    auto turns_until = [&](size_t run_count) {
        while (next_turn < n && (!in_run[next_turn] || run_turned < run_count)) {
            if (in_run[next_turn]) ++run_turned;
            if (!not_begun[next_turn]) on_turn(next_turn);
            ++next_turn;
        }
    };

    std::vector<size_t> again;  // continued files to fetch from zero after the runs
    // A transfer that did not succeed keeps the bytes it got for the next try.
    auto failed = [&](size_t i, std::string text) {
        if (!fs::exists(parts[i].part)) remove_quietly(parts[i].meta);
        results[i] = std::unexpected(std::move(text));
    };

    // Work that may be asked to stop runs at most `parallel` files per curl run and looks at the flag
    // between runs: the files already begun finish, no new one begins.
    const size_t per_run = host.stop ? parallel : kBatchFilesPerRun;
    for (size_t first = 0; first < run_files.size();) {
        if (host.stop_requested()) {
            for (size_t k = first; k < run_files.size(); ++k) {
                const size_t i = run_files[k];
                not_begun[i] = true;
                failed(i, std::string(kTransferStoppedText));
            }
            break;
        }
        // One curl run for the files [first, last) of run_files.
        std::vector<std::string> argv = curl_command(CurlReply::File, "15", {"-f", "--no-progress-meter", "-L"});
        argv.insert(argv.end(), {"-C", "-"});
        argv.insert(argv.end(), {"--parallel", "--parallel-immediate", "--parallel-max", std::to_string(parallel)});
        argv.insert(argv.end(), {"-w", "%{stderr}" + std::string(kDoneMarker) +
                                           "%{urlnum} %{exitcode} %{http_code} %{errormsg}\n"});
        size_t last = first, bytes = 0;
        for (; last < run_files.size() && last - first < per_run && bytes < kBatchArgBytes; ++last) {
            const size_t i = run_files[last];
            bytes += files[i].url.size() + parts[i].part.native().size() + 8;
        }
        const size_t count = last - first;
        // Where every file's size is known, no announced reply may pass the largest of them.
        std::uint64_t largest = 0;
        bool all_sized = true;
        OversizeWatch watch(host);
        for (size_t k = first; k < last; ++k) {
            const auto& want = parts[run_files[k]].want;
            if (!want.size) {
                all_sized = false;
                continue;
            }
            largest = std::max(largest, *want.size);
            watch.add(parts[run_files[k]].part, *want.size);
        }
        if (all_sized) argv.insert(argv.end(), {"--max-filesize", std::to_string(std::max<std::uint64_t>(largest, 1))});
        for (size_t k = first; k < last; ++k) {
            const size_t i = run_files[k];
            argv.insert(argv.end(), {"-o", path_to_text(parts[i].part), files[i].url});
        }
        std::vector<bool> done(count, false);
        auto finish = [&](size_t k, int code, std::string_view http_code, const std::string& message) {
            if (k >= count || done[k]) return;
            done[k] = true;
            const size_t i = run_files[first + k];
            if (watch.outgrew(parts[i].part) || code == 63) {
                drop_part(parts[i]);
                failed(i, larger_than_text(files[i].url, parts[i].want.size.value_or(0)));
            } else if (code == 0) {
                results[i] = land_file(i);
                if (!results[i] && continued[i]) again.push_back(i);
            } else if (continued[i] && must_restart(code, http_code)) {
                drop_part(parts[i]);
                again.push_back(i);
            } else {
                failed(i, give_up_on(parts[i], code, "exit status: " + std::to_string(code), message, files[i].dest));
            }
        };

        turns_until(std::min(first + parallel, last));
        auto child = spawn_piped(argv, tool_options(host));
        if (child) watch.watch_pid(child->pid());
        if (!child) {
            for (size_t k = 0; k < count; ++k) failed(run_files[first + k], "Failed to execute curl: " + child.error());
            turns_until(last);
            first = last;
            continue;
        }
        std::string other;  // lines of standard error that are not results
        size_t finished = 0;
        // Bodies go to files: nothing is expected on standard output.
        read_lines(*child, [&](int stream, std::string_view line) {
            if (stream == 0) return;
            if (auto d = parse_transfer_done(line, kDoneMarker); d && d->index < count && !done[d->index]) {
                finish(d->index, d->code, d->http_code, d->message);
                ++finished;
                // curl takes up the next file as soon as a transfer ends.
                turns_until(std::min(first + parallel + finished, last));
            } else if (other.size() < 4096) {
                other.append(line).push_back('\n');
            }
        });
        auto status = child->wait();
        watch.stop();
        // Transfers curl ended without a result line: it exits 0 only when every one of them succeeded.
        for (size_t k = 0; k < count; ++k) {
            if (done[k]) continue;
            if (watch.outgrew(parts[run_files[first + k]].part)) {
                finish(k, 63, "", "");
            } else if (status && status->success()) {
                finish(k, 0, "", "");
            } else {
                done[k] = true;
                failed(run_files[first + k], "curl failed with status " +
                                                 (status ? status->describe() : status.error()) + ": " +
                                                 trim(utf8_lossy(other)));
            }
        }
        turns_until(last);
        first = last;
    }
    turns_until(run_files.size());

    // Temporaries that could not be continued are gone now, so this round starts each from zero.
    if (!again.empty()) {
        std::vector<BatchFile> retry;
        for (size_t i : again) retry.push_back(files[i]);
        const auto second = download_files(
            host, retry, parallel, [](size_t) {},
            [&](size_t k, const fs::path& part) {
                if (on_landing) on_landing(again[k], part);
            });
        for (size_t k = 0; k < again.size(); ++k) results[again[k]] = second[k];
    }
    return results;
}

std::expected<void, std::string> extract_tar_gz(const HostContext& host, const fs::path& archive,
                                                const fs::path& dest_dir) {
    auto run = run_tool_inherit(host, {"tar", "-xzf", path_to_text(archive), "-C", path_to_text(dest_dir)});
    if (!run) return std::unexpected("Failed to run tar extraction: " + run.error());
    if (!run->success()) {
        if (auto full = out_of_space_text(dest_dir)) return std::unexpected(*full);
        return std::unexpected(std::string("tar extraction failed"));
    }
    return {};
}

std::expected<nlohmann::ordered_json, std::string> dev_login(const HostContext& host, std::string_view backend_url) {
    const std::string target = without_trailing_slashes(backend_url) + "/api/auth/dev-login";
    if (!is_http_url(target)) return std::unexpected(non_http_url_error(target));
    std::vector<std::string> argv = curl_command(CurlReply::Json, "15");
    argv.insert(argv.end(), {"-X", "POST", "-H", "Content-Type: application/json", "-d", "{}", target});
    auto run = run_json_request(host, argv);
    if (!run) return std::unexpected("Curl error: " + run.error());
    if (reply_too_large(*run)) return std::unexpected("Некорректный ответ от сервера: " + reply_too_large_text());
    if (!run->status.success()) return std::unexpected(std::string("Сервер бэкенда недоступен"));
    auto reply = parse_json_limited(utf8_lossy(run->out), kMaxJsonReplyBytes);
    if (!reply) return std::unexpected("Некорректный ответ от сервера: " + reply.error());
    return std::move(*reply);
}

}  // namespace tarnhold
