#include "ui/qt/qt_test_app.hpp"

#include <stdlib.h>

#include <cstdlib>

namespace kestrune::testing {

namespace {

std::mutex mutex;
std::vector<std::string> warnings;

void collect(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type == QtDebugMsg || type == QtInfoMsg) return;
    std::string line = message.toStdString();
    if (context.file) line += std::string(" (") + context.file + ")";
    std::lock_guard lock(mutex);
    warnings.push_back(line);
}

}  // namespace

QGuiApplication& QtTestApp::get(const char* platform) {
    static int argc = 1;
    static char name[] = "kestrune-ui-test";
    static char* argv[] = {name, nullptr};
    static QGuiApplication* app = [&] {
        ::setenv("QT_QPA_PLATFORM", platform, 1);
        if (!std::getenv("XDG_RUNTIME_DIR")) {
            // Build machines have no session: give Qt a private runtime folder (0700) instead of its
            // warning.
            static char dir[] = "/tmp/kestrune-ui-runtime-XXXXXX";
            if (::mkdtemp(dir)) ::setenv("XDG_RUNTIME_DIR", dir, 1);
        }
        // The style is fixed so the test does not depend on the desktop's settings.
        ::setenv("QT_QUICK_CONTROLS_STYLE", "Basic", 1);
        qInstallMessageHandler(collect);
        return new QGuiApplication(argc, argv);
    }();
    return *app;
}

std::vector<std::string> QtTestApp::takeWarnings() {
    std::lock_guard lock(mutex);
    auto out = std::move(warnings);
    warnings.clear();
    return out;
}

}  // namespace kestrune::testing

// Fontconfig keeps its configuration for the life of the process and Qt never releases it: not ours
// to fix, and the leak checker would fail every test that draws text.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}
