#include "app/host/tray_icon.hpp"

#include "app/host/symbol_icon.hpp"
#include "app/shell/shell_rules.hpp"
#include "base/logger.hpp"

namespace kestrune {

std::unique_ptr<TrayIcon> TrayIcon::createIfAvailable(std::function<void()> onOpen,
                                                      std::function<void()> onQuit) {
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        hostLog().notice("This session has no system tray; Kestrune Host runs without its tray icon");
        return nullptr;
    }
    return std::make_unique<TrayIcon>(std::move(onOpen), std::move(onQuit));
}

TrayIcon::TrayIcon(std::function<void()> onOpen, std::function<void()> onQuit) {
    menu_.addAction(QStringLiteral("Open Kestrune Host Window…"), [onOpen] {
        if (onOpen) onOpen();
    });
    menu_.addSeparator();
    menu_.addAction(QStringLiteral("Quit"), [onQuit] {
        if (onQuit) onQuit();
    });
    icon_.setContextMenu(&menu_);
    icon_.setToolTip(QStringLiteral("Kestrune Host"));
    QObject::connect(&icon_, &QSystemTrayIcon::activated, [onOpen](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger && onOpen) onOpen();
    });
    update(UiSnapshot{});
    icon_.show();
}

void TrayIcon::update(const UiSnapshot& snapshot) {
    const std::string symbol =
        menuBarIconName(snapshot.attentionCount, snapshot.connectedDeviceName.has_value());
    if (symbol == symbol_) return;
    symbol_ = symbol;
    icon_.setIcon(symbolIcon(symbol_));
}

}  // namespace kestrune
