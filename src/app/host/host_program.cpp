#include "app/host/host_program.hpp"

#include <signal.h>
#include <xcb/xcb.h>

#include <QApplication>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <optional>

#include "app/host/host_snapshot.hpp"
#include "app/host/setup_window.hpp"
#include "app/host/tray_icon.hpp"
#include "app/linux/linux_host.hpp"
#include "app/shell/shell_rules.hpp"
#include "app/shell/single_instance.hpp"
#include "base/logger.hpp"
#include "pairing/terminal_pairing_code.hpp"
#include "platform/linux/qt/qt_executor.hpp"

namespace kestrune {
namespace {

// Asked before Qt, which ends the process when it cannot reach the display.
bool displayReachable(const std::string& display) {
    xcb_connection_t* c = xcb_connect(display.empty() ? nullptr : display.c_str(), nullptr);
    const bool ok = xcb_connection_has_error(c) == 0;
    xcb_disconnect(c);
    return ok;
}

// The single-instance claim: false when another host runs (it was asked to show its window).
bool claimInstance(std::unique_ptr<SingleInstance>& instance) {
    const auto directory = singleInstanceDirectory(std::string(kLogSubsystem));
    if (!directory) {
        hostLog().error("No private runtime folder for the single-instance lock; starting without it");
        return true;
    }
    switch (SingleInstance::claim(*directory, instance)) {
        case SingleInstance::Outcome::activatedOther:
            return false;
        case SingleInstance::Outcome::failed:
            hostLog().error("The single-instance lock could not be taken; starting without it");
            return true;
        case SingleInstance::Outcome::first:
            return true;
    }
    return true;
}

}  // namespace

int HostProgram::run(char* programName) {
    std::unique_ptr<SingleInstance> instance;
    if (!claimInstance(instance)) return 0;

    const std::string& display = options_.display;
    if (!display.empty()) ::setenv("DISPLAY", display.c_str(), 1);
    if (!displayReachable(display)) {
        std::fprintf(stderr, "kestrune-host: cannot open the X display%s%s (give one with --display :N)\n",
                     display.empty() ? "" : " ", display.c_str());
        return 1;
    }
    // An X11 program: its windows go where its capture and input go.
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    int qtArgc = 1;
    char* qtArgv[] = {programName, nullptr};
    QApplication app(qtArgc, qtArgv);
    QApplication::setApplicationName(QStringLiteral("Kestrune Host"));
    // A tray program: closing its window does not end it.
    QApplication::setQuitOnLastWindowClosed(false);

    QtExecutor main;
    if (instance) instance->listen(main);
    auto window = std::make_shared<SetupWindow>();

    LinuxHostOptions hostOptions;
    hostOptions.display = display;
    if (options_.loopbackOnly) {
        hostOptions.listenAddress = "127.0.0.1";
        hostOptions.advertise = false;
        hostOptions.routerMapping = false;
        hostOptions.checksForUpdates = false;
    }
    hostOptions.setupWindow = window;
    auto opened = LinuxHost::open(main, hostOptions);
    if (!opened) {
        std::fprintf(stderr, "kestrune-host: %s\n", opened.error().c_str());
        return 1;
    }
    std::unique_ptr<LinuxHost> host = std::move(*opened);
    HostController& controller = host->controller();
    std::unique_ptr<TrayIcon> tray =
        TrayIcon::createIfAvailable([window] { window->show(); }, [] { QCoreApplication::quit(); });
    // Where no tray can show the code, it goes to the terminal (never into the log).
    std::optional<TerminalPairingCode> terminalCode;
    if (!tray) terminalCode.emplace(main);
    bool launchDecided = false;
    TaskHandle launchWait;
    // The launch rule, once the permissions are known: paired with every permission, no window.
    auto decideLaunch = [&] {
        if (launchDecided) return;
        launchDecided = true;
        launchWait.cancel();
        if (showsSetupWindowAtLaunch(controller.pairedDeviceCount(), controller.grantedPermissions().size()))
            window->show();
    };
    controller.onFieldChange = [&](std::string_view field) {
        const UiSnapshot snapshot = takeUiSnapshot(controller);
        window->refresh();
        if (tray) tray->update(snapshot);
        if (terminalCode && field == "pairingWindow") terminalCode->update(controller.pairingWindow());
        if (!launchDecided && field == "grantedPermissions" &&
            snapshot.grantedPermissions.size() == kAllPermissions.size())
            decideLaunch();
    };
    window->setSource([&controller] { return takeUiSnapshot(controller); });
    controller.start();

    if (tray) tray->update(takeUiSnapshot(controller));
    if (instance) instance->onActivate = [window] { window->show(); };
    // Once the loop runs, as launching finishes.
    QTimer::singleShot(0, &app, [&] {
        const UiSnapshot snapshot = takeUiSnapshot(controller);
        if (snapshot.pairedDeviceCount == 0 || snapshot.grantedPermissions.size() == kAllPermissions.size()) {
            decideLaunch();
            return;
        }
        launchWait = main.after(kFirstPermissionsWait, decideLaunch);
    });
    TaskHandle stopWatch = main.watch(stop_.fd(), kFdReadable, [this](unsigned) {
        const int signal = stop_.take();
        if (signal == 0) return;
        hostLog().notice(std::string("Quitting on ") + (signal == SIGINT ? "SIGINT" : "SIGTERM"));
        QCoreApplication::quit();
    });
    app.exec();

    // The termination clean-up, on the loop too, within its limit.
    stopWatch.cancel();
    launchWait.cancel();
    launchDecided = true;
    QTimer::singleShot(0, &app, [&] { host->shutDown([] { QCoreApplication::quit(); }); });
    QTimer::singleShot(std::chrono::milliseconds(kCleanUpLimit).count(), &app, &QCoreApplication::quit);
    app.exec();

    controller.onFieldChange = nullptr;
    if (instance) instance->onActivate = nullptr;
    tray.reset();
    window->setSource(nullptr);
    host.reset();
    window.reset();
    instance.reset();
    return 0;
}

}  // namespace kestrune
