#pragma once
// The launcher order of app names: case-insensitive, embedded numbers by value ("App 9" before
// "App 10"), then the bundle identifier, so an unchanged set of apps always comes out the same.
#include <string>
#include <vector>

#include "protocol/host_records.hpp"

namespace kestrune {

void sortAppsByName(std::vector<MacApp>& apps);

}  // namespace kestrune
