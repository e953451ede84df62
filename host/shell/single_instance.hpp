#pragma once
// One window per data folder. The first launcher holds D/instance.lock (flock) for its whole life
// and listens on D/instance.sock; a later start with the same folder asks it to show its window and
// exits. The folder, not a fixed name, keys it: launchers of other users or homes never meet.
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

namespace tarnhold::shell {

class SingleInstance {
public:
    enum class Role {
        first,   // this process shows the window; listen_fd() is readable when another start asks
        raised,  // another launcher showed its window; this one should end
        alone,   // no way to tell (folder or socket unusable): go on with a window of our own
    };

    // Never returns `raised` without an answer from the other launcher. A launcher that is just ending
    // is waited for (up to `patience`), then this one takes over.
    static SingleInstance claim(const std::filesystem::path& data_dir,
                                std::chrono::milliseconds patience = std::chrono::seconds(10));
    SingleInstance(SingleInstance&& o) noexcept;
    SingleInstance& operator=(SingleInstance&& o) noexcept;
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;
    ~SingleInstance();

    Role role() const { return role_; }
    // Readable while a request waits. Connections are read on a thread of their own, each for at most a
    // second, so no connection, however slow or silent, holds up the caller's loop.
    int listen_fd() const { return listen_fd_; }
    // One waiting request: true when it asked for the window, which the caller then shows and
    // answers (shown false: there is no window any more; the asker waits for this process to end).
    // Never blocks.
    bool take_request();
    void answer(bool shown);
    // Stops answering (the window is gone): a start from now on waits for this process to end.
    void release();

private:
    SingleInstance() = default;
    Role role_ = Role::alone;
    int lock_fd_ = -1;
    int listen_fd_ = -1;  // the read end of the requests' wake-up pipe
    int pending_ = -1;    // the connection of the request being answered
    struct Requests;
    std::shared_ptr<Requests> requests_;
};

}  // namespace tarnhold::shell
