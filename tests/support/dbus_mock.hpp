#pragma once
// A python3-dbusmock service on a private bus for one test: one of its templates (logind,
// gnome_screensaver ...) or a bare mock object, served on the DbusSession, which stands for both
// the system and the session bus. Debian's interpreter runs it (the python3 on the PATH may lack the
// module). Ended by pid when it goes away.
#include <string>
#include <vector>

#include "support/child_process.hpp"
#include "support/dbus_session.hpp"

namespace kestrune::testing {

struct DbusMockSpec {
    std::string busName;       // the name the mock owns, waited for before the test goes on
    std::string templateName;  // a template, or empty for a bare object:
    std::string objectPath;    //   its path
    std::string interface;     //   and main interface
    std::string parameters;    // JSON for the template, or empty

    static DbusMockSpec fromTemplate(std::string busName, std::string name, std::string json = {}) {
        return {std::move(busName), std::move(name), {}, {}, std::move(json)};
    }
    static DbusMockSpec object(std::string busName, std::string path, std::string interface) {
        return {std::move(busName), {}, std::move(path), std::move(interface), {}};
    }
};

class DbusMock {
  public:
    DbusMock(const DbusSession& bus, const DbusMockSpec& spec);
    ~DbusMock();
    DbusMock(const DbusMock&) = delete;
    DbusMock& operator=(const DbusMock&) = delete;

    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }
    // The mock's process, for tests that stop it to play a peer that never answers.
    pid_t pid() const { return process_.pid(); }

    // A method call through gdbus with arguments in GVariant text ("'idle'", "true", "uint32 1000");
    // the reply as gdbus prints it, e.g. "(true,)". Status 0 on success.
    RunResult call(const std::string& path, const std::string& method,
                   const std::vector<std::string>& args = {}) const;
    // The mock's own interface (org.freedesktop.DBus.Mock) on an object: AddMethod, UpdateProperties ...
    RunResult mock(const std::string& path, const std::string& method,
                   const std::vector<std::string>& args = {}) const;

  private:
    const DbusSession& bus_;
    DbusMockSpec spec_;
    ChildProcess process_;
    std::string error_;
};

// The dbusmock module with Debian's interpreter; the reason when it is missing.
std::string dbusmockMissing();

#define KESTRUNE_REQUIRE_DBUSMOCK(mock)                                              \
    do {                                                                             \
        if (!(mock).ok()) GTEST_SKIP() << "no python3-dbusmock: " << (mock).error(); \
    } while (0)

}  // namespace kestrune::testing
