#include "support/hung_folder.hpp"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kestrune::testing {

namespace {

std::string failed(const char* what) {
    return std::string(what) + ": " + std::strerror(errno);
}

}  // namespace

HungFolder::HungFolder() {
    if (::unshare(CLONE_NEWNS) != 0) {
        error_ = failed("unshare");
        return;
    }
    // Nothing mounted from here on travels back to the machine's namespace.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        error_ = failed("making the mounts private");
        return;
    }
    fuse_ = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (fuse_ < 0) error_ = failed("/dev/fuse");
}

HungFolder::~HungFolder() {
    release();
}

bool HungFolder::hang(const std::string& path) {
    if (fuse_ < 0 || !mounted_.empty()) return false;
    // The kernel sends its first request (INIT) at once; until someone answers it, every access waits.
    const std::string options = "fd=" + std::to_string(fuse_) + ",rootmode=40000,user_id=0,group_id=0";
    if (::mount("kestrune-hung", path.c_str(), "fuse", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
        error_ = failed("mounting the hung folder");
        return false;
    }
    mounted_ = path;
    return true;
}

void HungFolder::release() {
    // Closing the device aborts the connection: every waiting call fails with ENOTCONN.
    if (fuse_ >= 0) ::close(fuse_);
    fuse_ = -1;
    if (!mounted_.empty()) ::umount2(mounted_.c_str(), MNT_DETACH);
    mounted_.clear();
}

}  // namespace kestrune::testing
