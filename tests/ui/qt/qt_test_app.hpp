#pragma once
// One QGuiApplication for a test process, made on first use, and every Qt warning it prints
// collected, so a test can fail on a QML warning.
#include <QGuiApplication>

#include <mutex>
#include <string>
#include <vector>

namespace kestrune::testing {

class QtTestApp {
  public:
    // platform: "offscreen", or "xcb" with DISPLAY set by the caller.
    static QGuiApplication& get(const char* platform = "offscreen");
    // Warnings and worse since the last call.
    static std::vector<std::string> takeWarnings();
};

}  // namespace kestrune::testing
