
#include "app/controller/permission_reader.hpp"
#include "ui/core/permission.hpp"

namespace kestrune {

PermissionSet LivePermissions::read() {
    PermissionServices services{source_, probe_, launcher_};
    return readGrantedPermissions(services);
}

}  // namespace kestrune
