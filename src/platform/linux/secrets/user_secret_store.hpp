#pragma once
#include <memory>

#include "platform/secret_store.hpp"

namespace kestrune {

// The user's secret store: the Secret Service when one answers on the session bus, else the
// private file store (said once in the log); the choice is remembered per item.
std::unique_ptr<SecretStore> openUserSecretStore();

}  // namespace kestrune
