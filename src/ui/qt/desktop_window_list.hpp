#pragma once
// The placement attempts' window list from the desktop: the X11 list read off the main executor and
// put in the window server's convention (relative to the first screen) when it comes back.
#include "platform/linux/windowlist/async_window_list.hpp"
#include "ui/core/guide_placer.hpp"

namespace kestrune {

WindowListEntry windowListEntry(const WindowInfo& info);

// list must outlive every attempt that uses the function.
GuidePlacer::ListWindows desktopWindowList(AsyncWindowList& list);

}  // namespace kestrune
