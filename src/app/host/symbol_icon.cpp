#include "app/host/symbol_icon.hpp"

#include <QFile>

namespace kestrune {

QIcon symbolIcon(std::string_view name) {
    const QString path = QStringLiteral(":/kestrune/host/icons/") +
                         QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())) +
                         QStringLiteral(".svg");
    if (!QFile::exists(path)) return {};
    return QIcon(path);
}

}  // namespace kestrune
