#pragma once

#include "core/ClipTypes.h"

#include <QList>
#include <QString>
#include <QUrl>
#include <optional>

class CommandContext;
class Workspace;
struct DesktopApplication;

// Opening clips in other applications: an image as its exported file, a file clip's files, an http or
// https link. Exported images live in a private folder per clip.
class OpeningCommands {
public:
    OpeningCommands(CommandContext& context, Workspace* workspace);

    // What opening the clip hands over: an image's exported file, a file clip's existing files, an
    // http or https link.
    QList<QUrl> openableURLs(const ClipItem& clip) const;
    // With no application each URL goes to its default handler; programs and scripts are then left out.
    void open(const ClipItem& clip, const std::optional<QString>& applicationID);
    // An address for the default handler: http, https, mailto or tel; a beep for anything else or a
    // handler that did not start.
    void openInBrowser(const QUrl& url);
    // Shows a file clip's files that still exist in the file manager; a beep when none does.
    void reveal(const ClipItem& clip);
    // The applications offered for the clip, the default first.
    QList<DesktopApplication> applications(const ClipItem& clip) const;

    // The image's blob copied under exportFileName() into the clip's export folder; reused while its
    // bytes are the same. Nothing when the clip is no image or the file cannot be made.
    std::optional<QString> exportedImagePath(const ClipItem& clip) const;
    // The same for a blob file and an exports folder of the caller's choice (off the main thread too).
    static std::optional<QString> exportImage(const ClipItem& clip, const std::optional<QString>& blobFile,
                                              const QString& imagesRoot);
    static QString exportFileName(const ClipItem& clip);
    static void clearExportedImage(const QString& uuid, const QString& imagesRoot);

private:
    CommandContext& context;
    Workspace* workspace;
};
