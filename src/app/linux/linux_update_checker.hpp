#pragma once
// The update checker with the build's feed, libcurl, /etc/os-release, Qt alerts and GIO. In a unit of
// its own: its fetcher's request types share names with the router clients'.
#include <memory>

#include "base/executor.hpp"

namespace kestrune {

class UpdateChecker;
std::shared_ptr<UpdateChecker> makeLinuxUpdateChecker(Executor& main);

}  // namespace kestrune
