#pragma once
// Command-line transfers (curl) and archive extraction (tar); every network and archive job of the host.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/context.hpp"
#include "platform/process.hpp"

namespace tarnhold {

// Tools are found on host.env.path, never on the launcher's own PATH.
ProcessOptions tool_options(const HostContext& host);

// Collect mode: stdout and stderr captured, waits for exit. The error is the OS's description
// when the tool cannot be started.
std::expected<CollectedOutput, std::string> run_tool_collect(const HostContext& host,
                                                             const std::vector<std::string>& argv);
// Inherit mode: the tool writes to the launcher's own streams.
std::expected<ExitStatus, std::string> run_tool_inherit(const HostContext& host, const std::vector<std::string>& argv);

// What a curl run does with the reply: a file on disk, or JSON read into memory (capped).
enum class CurlReply { File, Json };

// The start of every curl run: "curl", `flags`, "-s" (no progress meter), "-g" (the URL is taken as
// written: "{a,b}" or "[1-9]" in it never becomes many requests), the time limits (the given connect
// timeout, and an abort when the transfer stays under 1 KB/s for 60 s) and, for JSON replies,
// "--max-filesize" with the reply cap. The caller appends its own options and the URL.
std::vector<std::string> curl_command(CurlReply reply, std::string_view connect_timeout,
                                      std::initializer_list<std::string_view> flags = {});
// Collect mode with the JSON reply cap also enforced on the bytes read (curl only knows the size
// in advance when the peer sends Content-Length).
std::expected<CollectedOutput, std::string> run_json_request(const HostContext& host,
                                                             const std::vector<std::string>& argv);
bool reply_too_large(const CollectedOutput& run);
std::string reply_too_large_text();

// True for texts that begin with "http://" or "https://" (scheme case-insensitive). Anything else
// could be read by curl as an option or a local file, so it is never handed over.
bool is_http_url(std::string_view url);
std::string non_http_url_error(std::string_view url);

// What a download should turn out to be; empty members are unknown.
struct DownloadExpect {
    std::optional<std::uint64_t> size;  // only decides whether a temporary can be continued
    std::string sha256;                 // any case; the file is put in place only when it matches
};

// The temporary a download of `dest` is written to and continued from: ".<name>.part" beside it.
std::filesystem::path part_beside(const std::filesystem::path& dest);
// A temporary's sidecar ("<part>.json"): the URL, destination name, expected size and digest it is for.
std::filesystem::path part_sidecar(const std::filesystem::path& part);

// curl -f -s -S -L -o <part> URL, then rename over dest. `part` (part_beside(dest) when empty) outlives a
// failed or killed transfer: the next call for the same URL, destination and expectation continues it
// ("-C -"). A part for another URL or expectation, one longer than the expected size, a day-old one, or a
// server that answers a range request with the whole body (or 416) starts the file from zero. A part the
// next call leaves unused is only replaced once the new transfer delivers bytes, so a fallback source
// that fails at once does not cost the first source its progress. A failed run leaves nothing at dest.
// Errors: "Failed to execute curl: {}", "curl failed with status {}: {}", the digest texts.
std::expected<void, std::string> download_resumable(const HostContext& host, std::string_view url,
                                                    const std::filesystem::path& dest, const DownloadExpect& expected,
                                                    const std::filesystem::path& part = {});

// download_resumable with nothing expected.
std::expected<void, std::string> download_file(const HostContext& host, std::string_view url,
                                               const std::filesystem::path& dest);
// As download_file, but the file is put in place only if its SHA-256 equals
// host.config.digest(digest_key); a mismatch deletes it and fails. An unknown key fails too.
std::expected<void, std::string> download_file_checked(const HostContext& host, std::string_view url,
                                                       const std::filesystem::path& dest, std::string_view digest_key);

// As download_file, but the file is put in place only if its SHA-256 equals sha256_hex (any case).
std::expected<void, std::string> download_file_sha256(const HostContext& host, std::string_view url,
                                                      const std::filesystem::path& dest, std::string_view sha256_hex);

// One file of a batch download; sha256 empty: no digest check.
struct BatchFile {
    std::string url;
    std::filesystem::path dest;
    std::string sha256;
    std::optional<std::uint64_t> size = std::nullopt;  // as in DownloadExpect
    std::filesystem::path part = {};                   // the temporary; empty: part_beside(dest)
};

// The outcome of a batch file that was never begun because host.stop was set.
inline constexpr std::string_view kTransferStoppedText = "transfer stopped before it began";

// Fetches the files with one curl run (--parallel), at most `parallel` transfers at once, each into its
// temporary (continued as download_resumable does) that is renamed into place as soon as its transfer ends
// (and its digest matches, when one is given). on_turn(i) is called once per file, in list order, when curl
// takes the file up: the first `parallel` before the run, the next each time a transfer ends, any rest when
// curl is gone. on_landing(i, part), when given, runs right before a checked temporary is renamed to its
// destination. The result holds one outcome per file, with download_file's error texts. While host.stop
// is set, files not yet begun are not begun (kTransferStoppedText, no turn) and those begun finish.
std::vector<std::expected<void, std::string>> download_files(
    const HostContext& host, const std::vector<BatchFile>& files, size_t parallel,
    const std::function<void(size_t)>& on_turn,
    const std::function<void(size_t, const std::filesystem::path&)>& on_landing = {});

// Writes text to a temporary beside `file` and renames it over `file`: a reader (or a killed writer)
// never leaves half a file.
std::expected<void, std::string> write_file_atomically(const std::filesystem::path& file, std::string_view text);

// One line curl's "-w" prints on standard error as a transfer of a --parallel run ends:
// "<marker><url index> <exit code> <http code> <error message>".
struct TransferDone {
    size_t index = 0;
    int code = 0;
    std::string http_code;
    std::string message;
};
std::optional<TransferDone> parse_transfer_done(std::string_view line, std::string_view marker);

inline constexpr int kCurlWriteError = 23;
// The error of a curl run that failed on dest: "curl failed with status {status}: {message}", or,
// when curl could not write (code 23) and the disk is full, "Недостаточно места на диске: {folder}".
std::string curl_failure_text(int code, const std::string& status, const std::string& message,
                              const std::filesystem::path& dest);

// tar -xzf ARCHIVE -C DEST_DIR (DEST_DIR must exist). Errors: "Failed to run tar extraction: {}",
// "tar extraction failed".
std::expected<void, std::string> extract_tar_gz(const HostContext& host, const std::filesystem::path& archive,
                                                const std::filesystem::path& dest_dir);

// The developer sign-in: POST {} to <backend_url without trailing "/">/api/auth/dev-login and return
// the reply unchanged, whatever its HTTP status.
std::expected<nlohmann::ordered_json, std::string> dev_login(const HostContext& host, std::string_view backend_url);

}  // namespace tarnhold
