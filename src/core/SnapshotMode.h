#pragma once

#include <QString>
#include <QStringList>
#include <optional>

// The developer snapshot mode is chosen on the command line; the model, start-up and a few views
// behave differently while it is on.
namespace SnapshotMode {

inline const QString snapshotFlag = QStringLiteral("--snapshot");
inline const QString settingsSnapshotFlag = QStringLiteral("--snapshot-settings");

// The argument right after the first occurrence of `flag`, taken as it stands (even when it
// begins with "--"); nothing when the flag is missing or last.
std::optional<QString> path(const QString& flag, const QStringList& arguments);
// The same over the process's own arguments.
std::optional<QString> path(const QString& flag);

// On exactly when either flag is followed by a value.
bool isOn(const QStringList& arguments);
bool isOn();

} // namespace SnapshotMode
