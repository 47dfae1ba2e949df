#include "app/permission_reader.hpp"
#include "ui/core/permission.hpp"

namespace kestrune {

PermissionSet LivePermissions::read() {
    PermissionServices services{source_, probe_, launcher_};
    return readGrantedPermissions(services);
}

void LivePermissions::openSettings(Permission permission) {
    kestrune::openSettings(permission, launcher_);
}

void LivePermissions::request(Permission permission) {
    PermissionServices services{source_, probe_, launcher_};
    kestrune::request(permission, services);
}

}  // namespace kestrune
