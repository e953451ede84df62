#pragma once
// A real full disk: a small tmpfs mounted on a fresh folder, in a mount namespace of the calling
// thread's own (nothing outside the test sees it). Needs CAP_SYS_ADMIN; available() says whether it
// could be made. Make it before starting threads that should share it: children of this thread do.
#include <sched.h>
#include <string>
#include <sys/mount.h>

#include "support/files.hpp"

namespace tarnhold::test {

class SmallDisk {
public:
    explicit SmallDisk(const std::string& size = "512k") {
        if (::unshare(CLONE_NEWNS) != 0) return;
        // Private first, so the mount below never reaches the machine's own namespace.
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return;
        ok_ = ::mount("tmpfs", dir_.path().c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0;
    }
    ~SmallDisk() {
        if (ok_) ::umount2(dir_.path().c_str(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool available() const { return ok_; }
    const fs::path& path() const { return dir_.path(); }

private:
    TempDir dir_{"disk"};
    bool ok_ = false;
};

}  // namespace tarnhold::test
