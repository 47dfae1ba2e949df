#include "pairing/terminal_pairing_code.hpp"

#include "pairing/terminal_pairing_confirmation.hpp"

namespace kestrune {
namespace {

std::string timeLeft(std::chrono::seconds left) {
    const auto s = std::max<long long>(left.count(), 0);
    char text[32];
    std::snprintf(text, sizeof text, "%lld:%02lld", s / 60, s % 60);
    return text;
}

}  // namespace

void TerminalPairingCode::update(const PairingWindow& window) {
    if (!window.isOpen()) {
        if (shown_) {
            std::fprintf(output_, "Pairing is closed.\n");
            std::fflush(output_);
        }
        shown_.reset();
        shownPort_.reset();
        return;
    }
    const auto invite = window.pairingInvite();
    const std::string link = invite ? invite->url() : PairingInvite::kFallbackURL;
    const auto port = invite ? invite->port : std::nullopt;
    const auto& endsAt = window.pairingEndsAt();
    const std::string key =
        *window.pairingCode() + " " + (endsAt ? std::to_string(endsAt->time_since_epoch().count()) : "open");
    if (shown_ == key && (!port || port == shownPort_)) return;
    shown_ = key;
    shownPort_ = port;
    const std::string left =
        endsAt ? "open for " +
                     timeLeft(std::chrono::duration_cast<std::chrono::seconds>(*endsAt - executor_.wallNow()))
               : "open until closed";
    std::fprintf(output_, "Pairing code: %s (%s)\nInvite: %s\n",
                 TerminalPairingConfirmation::groupedCode(*window.pairingCode()).c_str(), left.c_str(),
                 link.c_str());
    std::fflush(output_);
}

}  // namespace kestrune
