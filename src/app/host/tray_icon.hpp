#pragma once
// The host's icon in the desktop's system tray: laptop, laptop with phone while one is connected, a
// warning while something needs attention. A click or the menu opens the setup window; the menu
// also quits. Sessions without a tray (a bare X server) get none; that is logged once.
#include <QMenu>
#include <QSystemTrayIcon>

#include <functional>
#include <memory>
#include <string>

#include "ui/core/ui_snapshot.hpp"

namespace kestrune {

class TrayIcon {
  public:
    // None when the session has no system tray.
    static std::unique_ptr<TrayIcon> createIfAvailable(std::function<void()> onOpen,
                                                       std::function<void()> onQuit);

    void update(const UiSnapshot& snapshot);
    // The symbol shown now.
    const std::string& symbol() const { return symbol_; }

    TrayIcon(std::function<void()> onOpen, std::function<void()> onQuit);  // use createIfAvailable()

  private:
    QMenu menu_;
    QSystemTrayIcon icon_;
    std::string symbol_;
};

}  // namespace kestrune
