/*
 * Captures log records through a replaceable sink and checks how each channel fills in their
 * fields.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/logger.hpp"

using namespace kestrune;

TEST(Logger, ChannelsCarryTheSubsystemTheirCategoryAndTheLevel) {
    std::vector<std::string> lines;
    setLogSink([&](const LogRecord& r) {
        lines.push_back(std::string(r.subsystem) + "/" + std::string(r.category) + "/" +
                        std::to_string(static_cast<int>(r.level)) + "/" + std::string(r.message));
    });
    hostLog().error("a");
    streamLog().info("b");
    makeLogger("other").notice("c");
    // The sink holds lines by reference, so it is removed before that vector goes out of scope.
    setLogSink(nullptr);
    // The digit is the numeric level: error 0, notice 1, info 2.
    EXPECT_EQ(lines, (std::vector<std::string>{"org.orvellan.quorvale.host/host/0/a",
                                               "org.orvellan.quorvale.host/stream/2/b",
                                               "org.orvellan.quorvale.host/other/1/c"}));
    EXPECT_EQ(&hostLog(), &hostLog());
}
