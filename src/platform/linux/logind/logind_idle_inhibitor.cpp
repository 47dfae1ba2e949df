#include "platform/linux/logind/logind_idle_inhibitor.hpp"

#include <fcntl.h>
#include <unistd.h>

namespace kestrune {
namespace {

class FdHold final : public InhibitorHold {
  public:
    explicit FdHold(int fd) : fd_(fd) {}
    ~FdHold() override { ::close(fd_); }

  private:
    int fd_;
};

}  // namespace

LogindIdleInhibitor::LogindIdleInhibitor(LogindOptions options)
    : system_(BusKind::system, std::move(options.systemBus), options.callTimeout) {}

std::unique_ptr<InhibitorHold> LogindIdleInhibitor::inhibitIdle(const std::string& who,
                                                                const std::string& why) {
    sd_bus_message* m = system_.newCall(
        {"org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "Inhibit"});
    // "idle" only: a user's own suspend (lid, menu) still works, as it does with the Mac's assertion.
    if (!m || sd_bus_message_append(m, "ssss", "idle", who.c_str(), why.c_str(), "block") < 0) {
        sd_bus_message_unref(m);
        return nullptr;
    }
    BusReply reply(system_.send(m));
    int fd = -1;
    if (!reply || sd_bus_message_read(reply.message, "h", &fd) < 0 || fd < 0) return nullptr;
    // The reply owns its descriptor; ours must not leak into programs we start.
    const int held = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (held < 0) return nullptr;
    return std::make_unique<FdHold>(held);
}

}  // namespace kestrune
