#pragma once
// The snapshot the views read, taken from the controller.
#include "app/controller/host_controller.hpp"
#include "ui/core/ui_snapshot.hpp"

namespace kestrune {

UiSnapshot takeUiSnapshot(const HostController& controller);

}  // namespace kestrune
