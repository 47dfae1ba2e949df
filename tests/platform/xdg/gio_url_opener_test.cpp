// The page opener hands the address to gio as one argument, never through a shell.
#include "platform/linux/xdg/gio_url_opener.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/child_process.hpp"

namespace kestrune {
namespace {

using namespace std::chrono_literals;

TEST(GioUrlOpener, PassesTheAddressAsOneArgument) {
    testing::TempDir dir;
    const std::string record = dir.file("argv");
    {
        std::ofstream gio(dir.file("gio"));
        gio << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > " << record << ".tmp\nmv "
            << record << ".tmp " << record << "\n";
    }
    chmod(dir.file("gio").c_str(), 0755);
    const char* oldPath = std::getenv("PATH");
    const std::string saved = oldPath ? oldPath : "";
    setenv("PATH", (dir.path() + ":" + saved).c_str(), 1);

    GioUrlOpener opener;
    // If a shell read this address, ";" and "&" would split it and the touch would create the file
    // pwned.
    const std::string url = "https://127.0.0.1/a;touch${IFS}" + dir.file("pwned") + "&b=$(id)";
    EXPECT_TRUE(opener.open(url));
    EXPECT_FALSE(opener.open("file:///etc/passwd"));
    EXPECT_FALSE(opener.open("--help"));
    EXPECT_FALSE(opener.open("https:/"));
    setenv("PATH", saved.c_str(), 1);

    std::string got;
    // The script runs in its own process, so its record is awaited for up to 400 tries of 25 ms,
    // about ten seconds.
    for (int i = 0; i < 400 && got.empty(); ++i) {
        std::ifstream in(record);
        std::stringstream s;
        s << in.rdbuf();
        got = s.str();
        if (got.empty()) std::this_thread::sleep_for(25ms);
    }
    EXPECT_EQ(got, "open\n--\n" + url + "\n");
    EXPECT_FALSE(std::ifstream(dir.file("pwned")).good());
}

}  // namespace
}  // namespace kestrune
