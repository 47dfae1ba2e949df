#pragma once
// The bundled icons, by the symbol names the shell rules give (laptopcomputer and its variants).
#include <QIcon>

#include <string_view>

namespace kestrune {

// A null icon for a name that is not bundled.
QIcon symbolIcon(std::string_view name);

}  // namespace kestrune
