#pragma once
// Window states Qt has no API for.
#include <QWindow>

namespace kestrune {

// Asks the window manager to show the window on every desktop (_NET_WM_STATE_STICKY). Nothing
// happens off X11 or before the window is mapped. Sends a message and waits for nothing.
void showOnAllDesktops(QWindow& window);

}  // namespace kestrune
