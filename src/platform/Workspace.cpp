#include "platform/Workspace.h"

#include <QFile>
#include <QMimeDatabase>
#include <QSet>

#include <sys/stat.h>

namespace {
// Types whose default handler executes, loads or installs the file. Subtypes count too (a Python
// script is text/x-python, a shell script application/x-shellscript, both under application/x-executable
// in some databases; each is listed so the check does not rest on that).
const char* const launchingTypes[] = {
    "application/x-desktop",
    "application/x-executable",
    "application/x-pie-executable",
    "application/x-sharedlib",
    "application/x-object",
    "application/x-shellscript",
    "application/x-csh",
    "application/x-perl",
    "application/x-ruby",
    "application/x-php",
    "application/x-tcl",
    "application/javascript",
    "text/x-python",
    "text/x-python3",
    "application/x-ms-dos-executable",
    "application/x-msdownload",
    "application/x-msi",
    "application/x-ms-shortcut",
    "application/x-bat",
    "application/x-java-archive",
    "application/x-java-jnlp-file",
    "application/vnd.appimage",
    "application/x-iso9660-appimage",
    "application/vnd.flatpak",
    "application/vnd.flatpak.ref",
    "application/vnd.flatpak.repo",
    "application/x-executable-script",
};

bool isLaunchingType(const QMimeType& type) {
    if (!type.isValid())
        return false;
    for (const char* name : launchingTypes) {
        if (type.inherits(QString::fromLatin1(name)))
            return true;
    }
    return false;
}
} // namespace

QList<DesktopApplication> Workspace::ordered(const QList<DesktopApplication>& all,
                                             const std::optional<DesktopApplication>& first) {
    QList<DesktopApplication> result;
    QSet<QString> seen;
    auto add = [&](const DesktopApplication& app) {
        if (result.size() >= applicationLimit || app.id.isEmpty() || seen.contains(app.id))
            return;
        seen.insert(app.id);
        result.append(app);
    };
    if (first)
        add(*first);
    for (const DesktopApplication& app : all)
        add(app);
    return result;
}

bool Workspace::runsWhenOpened(const QString& path) {
    struct stat st {};
    if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &st) != 0)
        return true;
    if (S_ISDIR(st.st_mode))
        return false;
    // Devices, pipes and sockets have no business with a viewer, and reading their content could block.
    if (!S_ISREG(st.st_mode))
        return true;
    if (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH))
        return true;
    const QMimeDatabase types;
    // Without a type database nothing can be told apart: everything counts as risky.
    if (!types.mimeTypeForName(QStringLiteral("application/x-desktop")).isValid())
        return true;
    // By name and by content: a renamed program, or a script without a shebang, is caught by the other.
    return isLaunchingType(types.mimeTypeForFile(path, QMimeDatabase::MatchExtension)) ||
           isLaunchingType(types.mimeTypeForFile(path, QMimeDatabase::MatchContent));
}
