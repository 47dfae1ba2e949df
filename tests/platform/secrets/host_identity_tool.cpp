// Loads or creates the host identity in the user's secret store, as the program does at start-up,
// and prints the log lines and the result. Run by the secret store tests in a private session.
#include <cstdio>

#include "base/logger.hpp"
#include "pairing/host_identity.hpp"
#include "platform/linux/secrets/user_secret_store.hpp"

int main() {
    using namespace kestrune;
    setLogSink([](const LogRecord& r) {
        std::printf("%s|%.*s\n", r.level == LogLevel::error ? "error" : "notice", int(r.message.size()),
                    r.message.data());
    });
    auto store = openUserSecretStore();
    const HostIdentity identity = HostIdentity::loadOrCreate(*store);
    std::printf("identity|%s|%s|%zu\n", identity.hostID.c_str(),
                HostIdentity::fingerprint(identity.secret).c_str(), identity.secret.size());
    return 0;
}
