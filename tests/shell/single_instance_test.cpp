// One window per data folder: a later start asks the first to show its window, and no connection to the
// socket, however silent, holds up the first launcher's loop.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

#include "shell/single_instance.hpp"
#include "support/files.hpp"

namespace tarnhold::shell {
namespace {

using Clock = std::chrono::steady_clock;

int connect_silently(const std::filesystem::path& sock) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, sock.c_str(), sock.native().size());
    EXPECT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
    return fd;
}

TEST(SingleInstance, SilentConnectionsNeverHoldUpTheRequestThatAsksForTheWindow) {
    test::TempDir dir{"instance"};
    auto first = SingleInstance::claim(dir.path());
    ASSERT_EQ(first.role(), SingleInstance::Role::first);
    ASSERT_GE(first.listen_fd(), 0);

    // Thirty connections that send nothing, then a second start.
    std::vector<int> silent;
    for (int i = 0; i < 30; ++i) silent.push_back(connect_silently(dir.path() / "instance.sock"));
    auto second = std::async(std::launch::async, [&] { return SingleInstance::claim(dir.path()).role(); });

    pollfd p{first.listen_fd(), POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 10000), 1) << "the request never showed";
    const auto t0 = Clock::now();
    ASSERT_TRUE(first.take_request());
    const auto took = Clock::now() - t0;
    first.answer(true);
    EXPECT_EQ(second.get(), SingleInstance::Role::raised);
    // Before, each silent connection was read on the caller's loop for up to a second.
    EXPECT_LT(took, std::chrono::milliseconds(500));
    EXPECT_FALSE(first.take_request()) << "nothing else waits";
    for (int fd : silent) ::close(fd);

    // Released, the folder is free for the next launcher.
    first.release();
    EXPECT_EQ(SingleInstance::claim(dir.path()).role(), SingleInstance::Role::first);
}

}  // namespace
}  // namespace tarnhold::shell
