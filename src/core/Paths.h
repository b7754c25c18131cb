#pragma once

#include <QByteArray>
#include <QString>

// Where Sorvanta keeps its files. Folders are created mode 0700, files written mode 0600.
namespace Paths {
// $XDG_DATA_HOME/Sorvanta (default ~/.local/share/Sorvanta), created on call.
QString dataRoot();
// $XDG_CONFIG_HOME/Sorvanta (default ~/.config/Sorvanta), created on call.
QString configRoot();
// configRoot()/settings.json
QString settingsFile();
// Tests and the developer snapshot mode point the data folder elsewhere.
void setDataRootOverride(const QString& path);

// mkdir -p, then chmod 0700 on the leaf. False when it cannot be created.
bool ensurePrivateDirectory(const QString& path);
// Writes through a temporary file in the same folder and renames it into place; mode 0600.
bool writeFileAtomically(const QString& path, const QByteArray& data);
} // namespace Paths
