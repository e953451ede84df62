#pragma once
// The real dev backend as a child process, serving the offline launch fixtures built for this run.
// Needs TARNHOLD_BUILD_DIR and TARNHOLD_SOURCE_DIR.
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/config.hpp"
#include "platform/process.hpp"
#include "support/files.hpp"

namespace tarnhold::test {

inline fs::path devserver_binary() { return fs::path(TARNHOLD_BUILD_DIR) / "tarnhold-devserver"; }
inline fs::path fixture_script() { return fs::path(TARNHOLD_SOURCE_DIR) / "devserver/fixtures/make-fixtures.sh"; }

// Builds the fixtures once per test run; the error is the script's output.
inline std::expected<fs::path, std::string> launch_fixtures() {
    static std::mutex m;
    static std::optional<std::expected<fs::path, std::string>> built;
    std::lock_guard lk(m);
    if (!built) {
        const fs::path out = run_scoped_dir("l2-fixtures");
        auto run = run_collect({"bash", fixture_script().string(), out.string()});
        if (!run)
            built = std::unexpected(run.error());
        else if (!run->status.success())
            built = std::unexpected(run->out + run->err);
        else
            built = out;
    }
    return *built;
}

class DevServer {
public:
    // Starts the backend on a free port with the fixtures' CDN and the given signing key.
    // `extra` goes to the command line as it stands (e.g. "--latency-ms", "1000").
    DevServer(const fs::path& fixtures, const std::string& signing_key, const std::vector<std::string>& extra = {}) {
        key_file_ = make_temp_dir("l2-key") / "key.txt";
        write_file(key_file_, signing_key);
        std::vector<std::string> argv = {
            devserver_binary().string(), "--port",          "0", "--cdn", (fixtures / "cdn").string(),
            "--signing-key-file",        key_file_.string()};
        argv.insert(argv.end(), extra.begin(), extra.end());
        auto child = spawn_piped(argv);
        if (!child) throw std::runtime_error("devserver did not start: " + child.error());
        child_ = std::move(*child);
        const int out = child_.take_stdout();
        ::close(child_.take_stderr());
        reader_ = std::thread([this, out] {
            std::string pending;
            char buf[4096];
            for (;;) {
                ssize_t n = ::read(out, buf, sizeof buf);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) break;
                pending.append(buf, static_cast<size_t>(n));
                for (size_t nl; (nl = pending.find('\n')) != std::string::npos; pending.erase(0, nl + 1)) {
                    std::lock_guard lk(m_);
                    lines_.push_back(pending.substr(0, nl));
                    cv_.notify_all();
                }
            }
            ::close(out);
        });
        const std::string ready = "tarnhold-devserver listening on ";
        std::unique_lock lk(m_);
        if (!cv_.wait_for(lk, std::chrono::seconds(30), [&] { return !lines_.empty(); }) ||
            !lines_.front().starts_with(ready))
            throw std::runtime_error("devserver printed no ready line");
        base_ = lines_.front().substr(ready.size());
    }
    ~DevServer() {
        ::kill(child_.pid(), SIGTERM);
        (void)child_.wait();
        if (reader_.joinable()) reader_.join();
        std::error_code ec;
        fs::remove_all(key_file_.parent_path(), ec);
    }

    const std::string& base() const { return base_; }
    const fs::path& key_file() const { return key_file_; }

    // The fixtures' configuration text with every address of the backend moved to this server.
    std::string config_text(const fs::path& fixtures) const {
        std::string text = read_file(fixtures / "launcher.json");
        const std::string built_for = "http://127.0.0.1:3001";
        for (size_t pos; (pos = text.find(built_for)) != std::string::npos;) text.replace(pos, built_for.size(), base_);
        return text;
    }

    // Request log lines ("METHOD TARGET STATUS") printed so far.
    std::vector<std::string> requests() const {
        std::lock_guard lk(m_);
        std::vector<std::string> out;
        for (size_t i = 1; i < lines_.size(); ++i)
            if (lines_[i].starts_with("GET ") || lines_[i].starts_with("POST ") || lines_[i].starts_with("PUT ") ||
                lines_[i].starts_with("DELETE "))
                out.push_back(lines_[i]);
        return out;
    }
    // The log is written after each reply: wait until it has been quiet for a moment.
    std::vector<std::string> settled_requests() const {
        auto last = requests();
        for (int quiet = 0; quiet < 5;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            auto now = requests();
            quiet = now.size() == last.size() ? quiet + 1 : 0;
            last = std::move(now);
        }
        return last;
    }

    // The fixtures' configuration, its addresses pointed at this server.
    Config config(const fs::path& fixtures, const std::string& signing_key) const {
        auto c = parse_config(config_text(fixtures), signing_key);
        if (!c) throw std::runtime_error(c.error());
        return *c;
    }

private:
    fs::path key_file_;
    PipedChild child_;
    std::thread reader_;
    mutable std::mutex m_;
    std::condition_variable cv_;
    std::vector<std::string> lines_;
    std::string base_;
};

// One dev backend on the launch fixtures for a whole suite, which is skipped where the dev backend is
// not built. `Suite` names its signing key as `kKey`.
template <class Suite>
class SharedDevBackend : public ::testing::Test {
protected:
    static inline fs::path fixtures;
    static inline std::unique_ptr<DevServer> server;

    static void SetUpTestSuite() {
        if (!fs::exists(devserver_binary())) return;
        auto f = launch_fixtures();
        if (!f) throw std::runtime_error("fixtures: " + f.error());
        fixtures = *f;
        server = std::make_unique<DevServer>(fixtures, Suite::kKey);
    }
    static void TearDownTestSuite() { server.reset(); }
    void SetUp() override {
        if (!server) GTEST_SKIP() << "tarnhold-devserver is not built at " << devserver_binary();
    }
};

}  // namespace tarnhold::test
