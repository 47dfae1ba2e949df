/*
 * Runs python-dbusmock as a child process on a private bus and talks to it through the gdbus
 * command. The constructor checks the prerequisites, starts the mock and polls until its bus name
 * is owned; a failure is kept as text in error_ and not thrown. Afterwards call() and mock() each
 * run one gdbus command against that name.
 */
#include "support/dbus_mock.hpp"

#include <chrono>
#include <thread>

namespace kestrune::testing {
namespace {

constexpr const char* kPython = "/usr/bin/python3";

SpawnOptions busEnvironment(const DbusSession& bus) {
    SpawnOptions o = bus.spawnOptions();
    // Clients that look for the system bus are sent to the private one too, so a mocked system
    // service never needs the real bus.
    o.env["DBUS_SYSTEM_BUS_ADDRESS"] = bus.address();
    o.unsetEnv = {"PYTHONPATH", "PYTHONHOME"};
    return o;
}

}  // namespace

std::string dbusmockMissing() {
    if (!haveProgram("gdbus")) return "gdbus is not installed";
    SpawnOptions o;
    o.unsetEnv = {"PYTHONPATH", "PYTHONHOME"};
    // A trial import with the interpreter that later runs the mock, and without the same Python
    // variables, so both resolve modules alike.
    const auto r = runCommand({kPython, "-c", "import dbusmock"}, o, std::chrono::seconds(20));
    return r.status == 0 ? std::string()
                         : "the dbusmock module cannot be imported by " + std::string(kPython);
}

DbusMock::DbusMock(const DbusSession& bus, const DbusMockSpec& spec) : bus_(bus), spec_(spec) {
    if (!bus.ok()) {
        error_ = "no private bus: " + bus.error();
        return;
    }
    error_ = dbusmockMissing();
    if (!error_.empty()) return;
    std::vector<std::string> argv{kPython, "-m", "dbusmock"};
    // A template is passed no bus name on the command line, yet spec.busName must still match the
    // one it takes, because the wait below asks for that name.
    if (!spec.templateName.empty()) {
        argv.insert(argv.end(), {"--template", spec.templateName});
        if (!spec.parameters.empty()) argv.insert(argv.end(), {"--parameters", spec.parameters});
    } else {
        argv.insert(argv.end(), {spec.busName, spec.objectPath, spec.interface});
    }
    process_ = ChildProcess(argv, busEnvironment(bus));
    // Ready once the name is owned.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        const auto r = runCommand(
            {"gdbus", "call", "--address", bus.address(), "--dest", "org.freedesktop.DBus", "--object-path",
             "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.NameHasOwner", spec.busName},
            {}, std::chrono::seconds(5));
        if (r.status == 0 && r.output.find("true") != std::string::npos) return;
        // A mock that has already exited will never take the name, so there is no point in using
        // up the 20 seconds.
        if (!process_.running()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    error_ = "dbusmock did not take the name " + spec.busName;
    process_.stop();
}

DbusMock::~DbusMock() {
    process_.stop();
}

RunResult DbusMock::call(const std::string& path, const std::string& method,
                         const std::vector<std::string>& args) const {
    std::vector<std::string> argv{"gdbus",       "call",          "--address", bus_.address(), "--dest",
                                  spec_.busName, "--object-path", path,        "--method",     method};
    argv.insert(argv.end(), args.begin(), args.end());
    return runCommand(argv, {}, std::chrono::seconds(10));
}

RunResult DbusMock::mock(const std::string& path, const std::string& method,
                         const std::vector<std::string>& args) const {
    // "Reset", for example, becomes "org.freedesktop.DBus.Mock.Reset", the interface dbusmock uses
    // to control its objects.
    return call(path, "org.freedesktop.DBus.Mock." + method, args);
}

}  // namespace kestrune::testing
