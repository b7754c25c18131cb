#pragma once

#include <QString>
#include <optional>

// Image clips handed to other applications (opened with one, dragged out) are written as files into
// a folder per clip, named by the clip's uuid, inside one folder per user. That folder is private
// (mode 0700): $XDG_RUNTIME_DIR/Sorvanta Images, else $XDG_CACHE_HOME/Sorvanta/Sorvanta Images. The
// shared /tmp is never used, so another user can neither read the pictures nor plant a link there.
namespace ExportedImages {

inline const QString folderName = QStringLiteral("Sorvanta Images");

// The per-user folder (not created here).
QString defaultRoot();

// Creates `root` (0700, a real folder, never a link) and the clip's folder in it (0700); returns the
// clip's folder, or nothing when either cannot be made safely.
std::optional<QString> makeClipFolder(const QString& root, const QString& uuid);

// Removes the clip's folder with everything in it. Never follows a symbolic link: a link in its
// place, or inside it, is removed itself and its target left alone; a `root` that is a link is not
// entered. Errors are ignored.
void removeClipFolder(const QString& root, const QString& uuid);

} // namespace ExportedImages
