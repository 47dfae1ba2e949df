// kestrune-host [--display :N] [--loopback-only]: the host program. Shares this X display with the
// paired phones; one runs per user, and a second start shows the first one's window.
#include <malloc.h>
#include <sys/prctl.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/host/host_options.hpp"
#include "app/host/host_program.hpp"
#include "app/host/stop_signals.hpp"

int main(int argc, char** argv) {
    // Before anything else, while this is the only thread.
    kestrune::StopSignals stop;
    // Resident memory while streaming: the encoder advises huge pages for its frame buffers, which
    // rounds each up to 2 MB pages (about 8 MB at 1080p), and every thread that allocates would get
    // an arena of its own. Programs the host starts get the huge pages back.
    ::prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0);
    ::mallopt(M_ARENA_MAX, 2);
    const auto options = kestrune::HostOptions::parse(std::vector<std::string>(argv + 1, argv + argc));
    if (!options) {
        std::fputs(kestrune::HostOptions::kUsage, stderr);
        return 2;
    }
    if (options->help) {
        std::fputs(kestrune::HostOptions::kUsage, stdout);
        return 0;
    }
    if (stop.fd() < 0) {
        std::fputs("kestrune-host: cannot watch for SIGTERM\n", stderr);
        return 1;
    }
    return kestrune::HostProgram(*options, stop).run(argv[0]);
}
