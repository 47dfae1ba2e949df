#include "app/controller/logging_stand_ins.hpp"

#include "base/logger.hpp"

namespace kestrune {

void LoggingPanel::show() {
    hostLog().info("The " + name_ + " is not available yet");
}

void LoggingPanel::close() {}

}  // namespace kestrune
