/*
 * Reads the excluded-apps setting as a set of ids, and separately names the type of a stored value
 * that load cannot use as a list.
 */
#include "capture/ExcludedApps.h"

#include "core/Settings.h"
#include "core/UserDefaults.h"

namespace ExcludedApps {

QSet<QString> load(const UserDefaults& defaults) {
    QSet<QString> ids;
    for (const QVariant& value : defaults.arrayValue(Settings::Keys::excludedApps).value_or(QVariantList{})) {
        // Entries of other types are skipped singly; the rest of the list still counts.
        if (value.typeId() == QMetaType::QString)
            ids.insert(value.toString());
    }
    return ids;
}

std::optional<QString> unusableType(const UserDefaults& defaults) {
    const QVariant raw = defaults.object(Settings::Keys::excludedApps);
    // An absent value is not reported.
    if (!raw.isValid() || raw.typeId() == QMetaType::QVariantList)
        return std::nullopt;
    return QString::fromLatin1(raw.typeName());
}

} // namespace ExcludedApps
