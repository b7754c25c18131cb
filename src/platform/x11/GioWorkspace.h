#pragma once

#include "platform/Workspace.h"

// The workspace over GIO: the installed desktop entries, mimeapps.list defaults and GIO's launcher.
// Showing a file asks the file manager over D-Bus (org.freedesktop.FileManager1) and falls back to
// opening the folder.
class GioWorkspace : public Workspace {
public:
    QList<DesktopApplication> applicationsForType(const QString& mimeType) override;
    QList<DesktopApplication> applicationsForURL(const QUrl& url) override;
    Result openWith(const QList<QUrl>& urls, const QString& applicationID) override;
    Result openWithDefault(const QUrl& url) override;
    using Workspace::reveal;
    Result reveal(const QStringList& paths) override;

    // The MIME type GIO looks applications up by: a local file's type, else the address's scheme handler.
    static QString typeForURL(const QUrl& url);
};
