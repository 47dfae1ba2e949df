/*
 * Sorts apps by name with Qt's locale-aware collation. Each name is converted to a QString once,
 * the pairs of key and index are sorted, and the apps are then moved into that order.
 */
#include "services/apps/app_name_order.hpp"

#include <QCollator>
#include <QLocale>
#include <QString>

#include <algorithm>

namespace kestrune {

void sortAppsByName(std::vector<MacApp>& apps) {
    // The C locale compares plain code units and ignores numeric mode.
    QLocale locale = QLocale::system();
    if (locale.language() == QLocale::C) locale = QLocale(QLocale::English, QLocale::UnitedStates);
    QCollator collator(locale);
    collator.setNumericMode(true);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::vector<std::pair<QString, std::size_t>> keys;
    keys.reserve(apps.size());
    for (std::size_t i = 0; i < apps.size(); ++i) keys.emplace_back(QString::fromStdString(apps[i].name), i);
    // The comparator reads bundleID through the index when names compare equal, so the apps must
    // stay in place until sorting is done.
    std::sort(keys.begin(), keys.end(), [&](const auto& a, const auto& b) {
        int c = collator.compare(a.first, b.first);
        if (c != 0) return c < 0;
        return apps[a.second].bundleID < apps[b.second].bundleID;
    });
    std::vector<MacApp> sorted;
    sorted.reserve(apps.size());
    for (const auto& [name, index] : keys) sorted.push_back(std::move(apps[index]));
    apps = std::move(sorted);
}

}  // namespace kestrune
