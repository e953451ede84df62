#include "launch/tools.hpp"

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <algorithm>
#include <charconv>
#include <optional>
#include <random>
#include <poll.h>
#include <unistd.h>

#include "core/disk_space.hpp"
#include "core/json_input.hpp"

#include "platform/crypto.hpp"
#include "platform/text.hpp"

namespace tarnhold {

namespace fs = std::filesystem;

ProcessOptions tool_options(const HostContext& host) {
    ProcessOptions opts;
    opts.search_path = host.env.path;
    // A tool never outlives a killed launcher: it would finish into files nothing watches.
    opts.die_with_parent = true;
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
constexpr size_t kTempTail = 1 + 16 + 5;  // "." + 16 hex digits + ".part"

// "." + the destination's name, cut so that the temporary name stays a valid file name, + ".".
std::string temp_stem(const fs::path& dest) {
    std::string name = dest.filename().string();
    const size_t room = kNameMax - 1 - kTempTail;
    if (name.size() > room) {
        size_t cut = room;
        // Never in the middle of a UTF-8 sequence.
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
        name.resize(cut);
    }
    return "." + name + ".";
}

// A name no other download picks, in the destination's own folder so the final rename stays atomic.
fs::path temp_beside(const fs::path& dest) {
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    char suffix[17];
    std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(rng()));
    return dest.parent_path() / (temp_stem(dest) + suffix + ".part");
}

// Temporary files a killed launcher left beside this destination. Only old ones: a fresh one may
// belong to a download that is still running.
void remove_stale_parts(const fs::path& dest) {
    const std::string stem = temp_stem(dest);
    const auto limit = fs::file_time_type::clock::now() - std::chrono::hours(24);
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

// Puts a finished transfer in place: curl writes no file for an empty body, and a digest, when given,
// must match before anything counts as there.
std::expected<void, std::string> land(const fs::path& temp, const fs::path& dest, std::string_view url,
                                      const std::string* expected_sha256) {
    auto drop_temp = [&] {
        std::error_code ec;
        fs::remove(temp, ec);
    };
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
            return std::unexpected("Failed to check the SHA-256 digest of " + path_to_text(dest) + ": " +
                                   actual.error());
        }
        if (!constant_time_equal(*actual, ascii_lower(*expected_sha256))) {
            drop_temp();
            return std::unexpected("SHA-256 digest mismatch for " + utf8_lossy(url) + ": expected " +
                                   ascii_lower(*expected_sha256) + ", got " + *actual);
        }
    }
    fs::rename(temp, dest, ec);
    if (ec) {
        drop_temp();
        return std::unexpected("Failed to move the download to " + path_to_text(dest) + ": " +
                               os_error_text(ec.value()));
    }
    return {};
}

}  // namespace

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

std::expected<void, std::string> download(const HostContext& host, std::string_view url, const fs::path& dest,
                                          const std::string* expected_sha256) {
    if (!is_http_url(url)) return std::unexpected(non_http_url_error(url));
    prepare_destination(dest);
    const fs::path temp = temp_beside(dest);
    auto drop_temp = [&] {
        std::error_code ec;
        fs::remove(temp, ec);
    };
    std::vector<std::string> argv = curl_command(CurlReply::File, "15", {"-f", "-S", "-L"});
    argv.insert(argv.end(), {"-o", path_to_text(temp), std::string(url)});
    auto run = run_tool_collect(host, argv);
    if (!run) return std::unexpected("Failed to execute curl: " + run.error());
    if (!run->status.success()) {
        // Judged while the partial file still takes its room.
        std::string why =
            curl_failure_text(run->status.code(), run->status.describe(), trim(utf8_lossy(run->err)), dest);
        drop_temp();
        return std::unexpected(std::move(why));
    }
    return land(temp, dest, url, expected_sha256);
}

}  // namespace

std::expected<void, std::string> download_file(const HostContext& host, std::string_view url, const fs::path& dest) {
    return download(host, url, dest, nullptr);
}

std::expected<void, std::string> download_file_sha256(const HostContext& host, std::string_view url,
                                                      const fs::path& dest, std::string_view sha256_hex) {
    const std::string expected(sha256_hex);
    return download(host, url, dest, &expected);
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

namespace {

// Printed by curl on standard error (unbuffered, unlike its standard output into a pipe) as each
// transfer ends: "<marker><url index> <exit code> <error message>".
constexpr std::string_view kDoneMarker = "tarnhold-transfer-done ";
// Files per curl run and bytes of arguments per run, well inside the kernel's limits on a command line.
constexpr size_t kBatchFilesPerRun = 256;
constexpr size_t kBatchArgBytes = 512 * 1024;
constexpr size_t kMaxArgBytes = 64 * 1024;

struct DoneLine {
    size_t index;
    int code;
    std::string message;
};

std::optional<DoneLine> parse_done_line(std::string_view line) {
    // Anything before the marker (a progress meter's carriage returns) is not ours.
    const size_t at = line.find(kDoneMarker);
    if (at == std::string_view::npos) return std::nullopt;
    line.remove_prefix(at + kDoneMarker.size());
    DoneLine d{};
    auto [p1, e1] = std::from_chars(line.data(), line.data() + line.size(), d.index);
    if (e1 != std::errc() || p1 == line.data() + line.size() || *p1 != ' ') return std::nullopt;
    const char* end = line.data() + line.size();
    auto [p2, e2] = std::from_chars(p1 + 1, end, d.code);
    if (e2 != std::errc()) return std::nullopt;
    d.message = trim(utf8_lossy(std::string_view(p2, static_cast<size_t>(end - p2))));
    return d;
}

}  // namespace

std::vector<std::expected<void, std::string>> download_files(const HostContext& host,
                                                             const std::vector<BatchFile>& files, size_t parallel,
                                                             const std::function<void(size_t)>& on_turn) {
    const size_t n = files.size();
    parallel = std::max<size_t>(parallel, 1);
    std::vector<std::expected<void, std::string>> results(n);

    // Files curl is never given (not a web address, an argument too long for a command line) fail at once.
    std::vector<bool> in_run(n, false);
    std::vector<size_t> run_files;  // indices into files, in order
    for (size_t i = 0; i < n; ++i) {
        if (!is_http_url(files[i].url)) {
            results[i] = std::unexpected(non_http_url_error(files[i].url));
        } else if (files[i].url.size() > kMaxArgBytes || files[i].dest.native().size() > kMaxArgBytes) {
            results[i] = std::unexpected("Failed to execute curl: " + os_error_text(E2BIG));
        } else {
            in_run[i] = true;
            run_files.push_back(i);
        }
    }

    // Turns come in list order; a file curl is not given takes no slot.
    size_t next_turn = 0, run_turned = 0;
    auto turns_until = [&](size_t run_count) {
        while (next_turn < n && (!in_run[next_turn] || run_turned < run_count)) {
            if (in_run[next_turn]) ++run_turned;
            on_turn(next_turn++);
        }
    };

    for (size_t first = 0; first < run_files.size();) {
        // One curl run for the files [first, last) of run_files.
        std::vector<std::string> argv = curl_command(CurlReply::File, "15", {"-f", "--no-progress-meter", "-L"});
        argv.insert(argv.end(), {"--parallel", "--parallel-immediate", "--parallel-max", std::to_string(parallel)});
        argv.insert(argv.end(), {"-w", "%{stderr}" + std::string(kDoneMarker) + "%{urlnum} %{exitcode} %{errormsg}\n"});
        std::vector<fs::path> temps;
        size_t last = first, bytes = 0;
        for (; last < run_files.size() && last - first < kBatchFilesPerRun && bytes < kBatchArgBytes; ++last) {
            const BatchFile& f = files[run_files[last]];
            prepare_destination(f.dest);
            temps.push_back(temp_beside(f.dest));
            argv.insert(argv.end(), {"-o", path_to_text(temps.back()), f.url});
            bytes += f.url.size() + temps.back().native().size() + 8;
        }
        const size_t count = last - first;
        std::vector<bool> done(count, false);
        auto finish = [&](size_t k, int code, const std::string& message) {
            if (k >= count || done[k]) return;
            done[k] = true;
            const size_t i = run_files[first + k];
            const BatchFile& f = files[i];
            if (code == 0) {
                results[i] = land(temps[k], f.dest, f.url, f.sha256.empty() ? nullptr : &f.sha256);
            } else {
                results[i] =
                    std::unexpected(curl_failure_text(code, "exit status: " + std::to_string(code), message, f.dest));
                std::error_code ec;
                fs::remove(temps[k], ec);
            }
        };

        turns_until(std::min(first + parallel, last));
        auto child = spawn_piped(argv, tool_options(host));
        if (!child) {
            for (size_t k = 0; k < count; ++k)
                results[run_files[first + k]] = std::unexpected("Failed to execute curl: " + child.error());
            turns_until(last);
            first = last;
            continue;
        }
        pollfd fds[2] = {{child->take_stdout(), POLLIN, 0}, {child->take_stderr(), POLLIN, 0}};
        std::string pending, other;  // partial line of standard error; its lines that are not results
        size_t finished = 0;
        char buf[8192];
        while (fds[0].fd >= 0 || fds[1].fd >= 0) {
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                break;
            }
            for (int s = 0; s < 2; ++s) {
                if (fds[s].fd < 0 || !(fds[s].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                const ssize_t got = ::read(fds[s].fd, buf, sizeof buf);
                if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
                if (got <= 0) {
                    ::close(fds[s].fd);
                    fds[s].fd = -1;
                    continue;
                }
                if (s == 0) continue;  // bodies go to files; nothing is expected here
                pending.append(buf, static_cast<size_t>(got));
                for (size_t nl; (nl = pending.find('\n')) != std::string::npos; pending.erase(0, nl + 1)) {
                    const std::string_view line(pending.data(), nl);
                    if (auto d = parse_done_line(line); d && d->index < count && !done[d->index]) {
                        finish(d->index, d->code, d->message);
                        ++finished;
                        // curl takes up the next file as soon as a transfer ends.
                        turns_until(std::min(first + parallel + finished, last));
                    } else if (other.size() < 4096) {
                        other.append(line).push_back('\n');
                    }
                }
                if (pending.size() > 64 * 1024) pending.clear();  // no line of ours is that long
            }
        }
        for (auto& f : fds)
            if (f.fd >= 0) ::close(f.fd);
        auto status = child->wait();
        // Transfers curl ended without a result line: it exits 0 only when every one of them succeeded.
        for (size_t k = 0; k < count; ++k) {
            if (done[k]) continue;
            if (status && status->success()) {
                finish(k, 0, "");
            } else {
                std::error_code ec;
                fs::remove(temps[k], ec);
                results[run_files[first + k]] =
                    std::unexpected("curl failed with status " + (status ? status->describe() : status.error()) + ": " +
                                    trim(utf8_lossy(other)));
                done[k] = true;
            }
        }
        turns_until(last);
        first = last;
    }
    turns_until(run_files.size());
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
