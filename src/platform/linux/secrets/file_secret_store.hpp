#pragma once
// Secret items as files in the user's private data folder, for desktops without a Secret Service.
// <data home>/<service>/<account>: folder 0700, file 0600, replaced atomically, never through a
// symlink. A file that others could read or write counts as a failure, never as a missing item, so
// it is not silently replaced.
#include <string>

#include "platform/secret_store.hpp"

namespace kestrune {

class FileSecretStore final : public SecretStore {
  public:
    // dataHome: the folder that holds ours (XDG_DATA_HOME or ~/.local/share).
    explicit FileSecretStore(std::string dataHome);
    // From the environment: XDG_DATA_HOME when it is absolute, else $HOME/.local/share.
    static std::string defaultDataHome();

    Expected<Bytes, SecretStatus> read(const SecretItemKey& key) override;
    SecretStatus update(const SecretItemKey& key, ByteView data) override;
    SecretStatus add(const SecretItemKey& key, ByteView data, const std::string& label) override;

  private:
    SecretStatus write(const SecretItemKey& key, ByteView data, bool mustExist);
    std::string dataHome_;
};

}  // namespace kestrune
