#pragma once
// The question the user answers before a phone gets the host secret: the confirmation panel, or
// wherever no panel can show, the terminal stand-in.
#include <functional>
#include <string>

namespace kestrune {

// The pairing that waits for the user's decision.
struct PendingPairing {
    std::string deviceName;  // cleaned, at most 60 characters
    std::string code;        // the six-digit check code both screens show
    bool operator==(const PendingPairing&) const = default;
};

class PairingConfirmation {
  public:
    // allow is true only for the user's explicit Allow. An answer given after the pairing it was
    // asked for has ended is ignored, so it can never decide a later one.
    using Answer = std::function<void(bool allow)>;
    virtual ~PairingConfirmation() = default;
    virtual void show(const PendingPairing& pairing, Answer answer) = 0;
    // The pairing ended without an answer from here (time-out, the phone left, the window closed).
    virtual void hide() = 0;
};

}  // namespace kestrune
