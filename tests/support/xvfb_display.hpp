#pragma once
// A private X server for one test (Xvfb with -displayfd, never a fixed number), with openbox when a
// window manager is wanted. Everything it started is ended by pid when it goes away.
#include <string>
#include <vector>

#include "support/child_process.hpp"

namespace kestrune::testing {

struct XvfbOptions {
    int width = 1920;
    int height = 1080;
    bool windowManager = false;  // start openbox and wait until it manages the screen
    std::vector<std::string> extraArguments =
        {};  // e.g. {"-extension", "XTEST"} to test without an extension
};

class XvfbDisplay {
  public:
    explicit XvfbDisplay(const XvfbOptions& options = {});
    ~XvfbDisplay();
    XvfbDisplay(const XvfbDisplay&) = delete;
    XvfbDisplay& operator=(const XvfbDisplay&) = delete;

    bool ok() const { return !display_.empty(); }
    // ":N", for DISPLAY or xcb_connect.
    const std::string& display() const { return display_; }
    // The reason when ok() is false.
    const std::string& error() const { return error_; }
    // Environment for child processes on this display.
    SpawnOptions spawnOptions() const;
    // Ends the window manager and the X server now, as a crashed or lost server would go.
    void stopServer();

  private:
    TempDir dir_;
    ChildProcess server_;
    ChildProcess windowManager_;
    std::string display_;
    std::string error_;
};

// Skips the current test with the reason when the display could not start.
#define KESTRUNE_REQUIRE_DISPLAY(xvfb)                                                \
    do {                                                                              \
        if (!(xvfb).ok()) GTEST_SKIP() << "no private X display: " << (xvfb).error(); \
    } while (0)

}  // namespace kestrune::testing
