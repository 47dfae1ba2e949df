#pragma once
// Starts an application from a fixed argument vector, detached: no shell, its own session, standard
// streams on /dev/null, no descriptor of ours, and never left as a zombie (the middle process of a
// double fork is reaped at once; the app itself is adopted by init).
#include <map>
#include <string>
#include <vector>

namespace kestrune::xdg {

struct LaunchRequest {
    std::vector<std::string> argv;           // argv[0] is looked up on searchPath unless it has a '/'
    std::string workingDirectory;            // empty: the home folder
    std::map<std::string, std::string> env;  // added to or replacing our environment
    std::string searchPath;
};

// True once the program's exec has succeeded.
bool launchDetached(const LaunchRequest& request);

}  // namespace kestrune::xdg
