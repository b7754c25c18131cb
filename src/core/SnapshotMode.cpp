/*
 * Looks up the value after a command-line flag and treats the snapshot mode as on when either
 * snapshot flag has one.
 */
#include "core/SnapshotMode.h"

#include <QCoreApplication>

namespace SnapshotMode {

std::optional<QString> path(const QString& flag, const QStringList& arguments) {
    const qsizetype at = arguments.indexOf(flag);
    // With the flag last, at + 1 equals the size and there is no value to return.
    if (at < 0 || at + 1 >= arguments.size())
        return std::nullopt;
    return arguments.at(at + 1);
}

std::optional<QString> path(const QString& flag) {
    return path(flag, QCoreApplication::arguments());
}

bool isOn(const QStringList& arguments) {
    return path(snapshotFlag, arguments).has_value() || path(settingsSnapshotFlag, arguments).has_value();
}

bool isOn() {
    return isOn(QCoreApplication::arguments());
}

} // namespace SnapshotMode
