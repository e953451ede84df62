#pragma once
// One launch per game folder: an advisory lock (flock) on G/.launch.lock, held by the launch that
// prepares the folder and, through an inherited descriptor, by the game it starts, for as long as
// that game runs, whichever launcher process started it.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace tarnhold {

inline constexpr std::string_view kGameLockFile = ".launch.lock";
inline constexpr std::string_view kGameBusyText = "Игра уже запускается или запущена из этой папки";

class GameDirLock {
public:
    GameDirLock() = default;
    GameDirLock(GameDirLock&& o) noexcept;
    GameDirLock& operator=(GameDirLock&& o) noexcept;
    GameDirLock(const GameDirLock&) = delete;
    GameDirLock& operator=(const GameDirLock&) = delete;
    // Closes this process's descriptor only: a game that inherited the lock keeps holding it.
    ~GameDirLock();

    // Never waits. Error: kGameBusyText while another launch or its game holds the folder, otherwise
    // the OS's description of why the lock file cannot be opened.
    static std::expected<GameDirLock, std::string> acquire(const std::filesystem::path& game_dir);

    bool held() const { return fd_ >= 0; }
    // Close-on-exec; a child that is to hold the lock gets it passed explicitly.
    int fd() const { return fd_; }

private:
    explicit GameDirLock(int fd) : fd_(fd) {}
    int fd_ = -1;
};

}  // namespace tarnhold
