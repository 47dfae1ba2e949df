#pragma once
// The permission answers on X11, where nothing asks the user: accessibility holds when the XTEST
// extension is there and the server accepts a fake-input request; screen recording when the root
// window can be read and the extensions capture needs (MIT-SHM, Composite, Damage, XFixes) are
// there. The checks run on the source's own queue with its own connection; the main executor only
// reads the last answers.
#include <xcb/xcb.h>

#include <memory>
#include <string>

#include "base/executor.hpp"
#include "base/serial_queue.hpp"
#include "platform/permission_source.hpp"

namespace kestrune {

struct XPermissionAnswers {
    bool accessibility = false;
    bool screenCapture = false;
    bool operator==(const XPermissionAnswers&) const = default;
};

class X11PermissionSource final : public PermissionSource {
  public:
    // display: ":N"; empty uses $DISPLAY. main must outlive the source.
    explicit X11PermissionSource(Executor& main, std::string display = {});
    ~X11PermissionSource() override;

    bool accessibilityTrusted() const override { return answers_.accessibility; }
    bool screenCaptureAllowed() const override { return answers_.screenCapture; }
    // At most one check at a time; a call while one runs does nothing.
    void refresh() override;
    bool checking() const { return checking_; }

    // The checks themselves, blocking the caller on X round trips: for the queue and for tests. The
    // fake input releases a key that is not down, which the server drops: no event, no idle reset.
    static XPermissionAnswers check(xcb_connection_t* connection);

  private:
    Executor& main_;
    std::string display_;
    XPermissionAnswers answers_;
    bool checking_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    xcb_connection_t* connection_ = nullptr;  // the queue's
    SerialQueue queue_{"permissions"};        // declared last: joined before the rest goes
};

}  // namespace kestrune
