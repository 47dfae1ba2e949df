#pragma once
// A folder whose every access waits, as one on a network file system whose server is gone: a FUSE
// mount that nobody serves. It lives in a mount namespace of the test's own, entered by the calling
// thread when this is made, so only that thread and the threads and processes it starts afterwards
// see it; nothing outside the test ever can. release() ends the waits (they fail) and unmounts.
#include <string>

namespace kestrune::testing {

class HungFolder {
  public:
    // Make it before the threads that should see the folder hang.
    HungFolder();
    ~HungFolder();
    HungFolder(const HungFolder&) = delete;
    HungFolder& operator=(const HungFolder&) = delete;

    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }
    // From now on every access to path, an existing folder, waits. False (with error()) when the
    // mount fails.
    bool hang(const std::string& path);
    void release();

  private:
    int fuse_ = -1;
    std::string mounted_;
    std::string error_;
};

// Skips the current test when no folder can be made to hang here (no /dev/fuse, no right to mount).
#define KESTRUNE_REQUIRE_HUNG_FOLDER(folder)                                                       \
    do {                                                                                           \
        if (!(folder).ok()) GTEST_SKIP() << "no folder can be made to hang: " << (folder).error(); \
    } while (0)

}  // namespace kestrune::testing
