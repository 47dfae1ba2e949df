#include "pairing_report.hpp"

#include <cstdio>

namespace kestrune::tools {

PairingReport::PairingReport(HostController& controller)
    : controller_(controller), paired_(controller.pairedDeviceCount()) {}

void PairingReport::fieldChanged(std::string_view field) {
    if (field == "pairingWindow") {
        const PairingWindow& window = controller_.pairingWindow();
        // Every new listener counts, even on the port the last one had: each wrong code restarts it.
        if (window.pairingRevision() != revision_) {
            revision_ = window.pairingRevision();
            if (auto port = controller_.deps().server->pairingPort())
                std::printf("pairing %u\n", static_cast<unsigned>(*port));
        }
        if (window.failedPairingAttempts() != attempts_) {
            attempts_ = window.failedPairingAttempts();
            if (attempts_ > 0) std::printf("attempts %d\n", attempts_);
        }
        if (window.isOpen() != open_) {
            open_ = window.isOpen();
            if (!open_) std::printf("pairing closed\n");
        }
    } else if (field == "pairedDeviceCount") {
        // Forget-all sets it back to 0, which is reported as "forgot" by whoever asked for it.
        const auto paired = controller_.pairedDeviceCount();
        if (paired > paired_) std::printf("paired %lld\n", static_cast<long long>(paired));
        paired_ = paired;
    }
    std::fflush(stdout);
}

}  // namespace kestrune::tools
