/*
 * Turns a clip into local files or web addresses and hands them to the desktop. An image is first
 * copied out under a readable name into its clip's own folder, and that copy is what gets opened;
 * a file clip gives its paths that still exist, and a link its checked address. Opening a clip and
 * listing applications for files and links start from the same URLs. Opening or revealing that
 * fails ends in a beep, while a failed export returns nothing.
 */
#include "model/commands/OpeningCommands.h"

#include "core/UnicodeText.h"
#include "model/ExportedImages.h"
#include "model/commands/CommandContext.h"
#include "platform/Workspace.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QTimeZone>

#include <sys/stat.h>

namespace {
// Counts characters as a reader sees them. The byte limit below may cut further, as one such
// character can take several bytes.
constexpr int exportNameGraphemes = 120;
// One path component on every file system we write to is at most 255 bytes; ".png" takes four.
constexpr int exportNameBytes = 240;
const QString pngType = QStringLiteral("image/png");

// Sizes are compared first, so files of different length are told apart without reading them. The
// rest goes in chunks of 1 MiB, which keeps large images out of memory.
bool sameBytes(const QString& a, const QString& b) {
    QFile first(a);
    QFile second(b);
    if (!first.open(QIODevice::ReadOnly) || !second.open(QIODevice::ReadOnly) || first.size() != second.size())
        return false;
    constexpr qint64 chunk = 1 << 20;
    while (!first.atEnd()) {
        const QByteArray left = first.read(chunk);
        // An empty read before the end means reading failed. It counts as a difference, which also
        // keeps the loop from running forever.
        if (left.isEmpty() || left != second.read(chunk))
            return false;
    }
    return true;
}

// lstat does not follow symbolic links, so a link at this path is not taken for the exported file
// and exportImage replaces it.
bool isRegularFile(const QString& path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode);
}

// The file names may not end in the middle of a character.
QString cutToBytes(QString text, int maxBytes) {
    // Whole characters are dropped from the end one at a time: 120 characters of three bytes each
    // make 360 bytes, so 40 go to reach 240.
    while (text.toUtf8().size() > maxBytes) {
        const qsizetype count = UnicodeText::graphemeCount(text);
        text = UnicodeText::prefixGraphemes(text, count - 1);
    }
    return text;
}
} // namespace

OpeningCommands::OpeningCommands(CommandContext& context, Workspace* workspace)
    : context(context), workspace(workspace) {}

QString OpeningCommands::exportFileName(const ClipItem& clip) {
    // A title of nothing but white space counts as none and gets the dated name.
    QString base = clip.title ? UnicodeText::trimmed(*clip.title) : QString();
    if (base.isEmpty()) {
        // The creation time is kept in seconds and Qt wants milliseconds. The name shows local
        // time, and the C locale below keeps its form the same in every language.
        const QDateTime created = QDateTime::fromMSecsSinceEpoch(qint64(clip.createdAt.secondsSince1970 * 1000.0),
                                                                 QTimeZone::systemTimeZone());
        base = QStringLiteral("Sorvanta Image ") +
               QLocale::c().toString(created, QStringLiteral("yyyy-MM-dd 'at' HH.mm.ss"));
    }
    // A slash would be read as a folder boundary in the destination path. The title "a/b:c" gives
    // "a-b-c.png".
    base.replace(u'/', u'-').replace(u':', u'-');
    // A NUL cannot stand in a file name.
    base.replace(QChar(u'\0'), u'-');
    // The extension is added after the cut, so it is never lost and the full name takes at most
    // 244 bytes.
    base = cutToBytes(UnicodeText::prefixGraphemes(base, exportNameGraphemes), exportNameBytes);
    return base + QStringLiteral(".png");
}

std::optional<QString> OpeningCommands::exportedImagePath(const ClipItem& clip) const {
    if (clip.kind != ClipKind::image || !clip.blobPath)
        return std::nullopt;
    return exportImage(clip, context.content.blobPath(*clip.blobPath), context.exportedImagesRoot());
}

std::optional<QString> OpeningCommands::exportImage(const ClipItem& clip, const std::optional<QString>& source,
                                                    const QString& imagesRoot) {
    if (clip.kind != ClipKind::image || !clip.blobPath)
        return std::nullopt;
    if (!source || !QFileInfo(*source).isFile())
        return std::nullopt;
    const std::optional<QString> folder = ExportedImages::makeClipFolder(imagesRoot, clip.uuid);
    if (!folder)
        return std::nullopt;
    const QString name = exportFileName(clip);
    const QString destination = *folder + u'/' + name;
    // Reuse needs both the same name and the same bytes; a renamed clip or a changed image falls
    // through to a new copy.
    if (isRegularFile(destination) && sameBytes(*source, destination))
        return destination;
    // The folder holds the one picture of the clip's current image: an older name (a renamed clip) goes too.
    QDir dir(*folder);
    // Hidden entries are listed because a title starting with a dot gives a hidden file, and
    // system entries because broken links count among them.
    const QStringList present = dir.entryList(QDir::Files | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QString& entry : present)
        dir.remove(entry);
    // QFile::copy does not overwrite, so the folder has to be emptied first. If an old file of
    // this name could not be removed, the export fails here.
    if (!QFile::copy(*source, destination))
        return std::nullopt;
    return destination;
}

void OpeningCommands::clearExportedImage(const QString& uuid, const QString& imagesRoot) {
    ExportedImages::removeClipFolder(imagesRoot, uuid);
}

QList<QUrl> OpeningCommands::openableURLs(const ClipItem& clip) const {
    switch (clip.kind) {
    case ClipKind::image:
        if (const std::optional<QString> path = exportedImagePath(clip))
            return {QUrl::fromLocalFile(*path)};
        return {};
    case ClipKind::file: {
        QList<QUrl> urls;
        for (const QString& path : clip.filePaths()) {
            if (!path.isEmpty() && QFileInfo::exists(path))
                urls.append(QUrl::fromLocalFile(path));
        }
        return urls;
    }
    case ClipKind::link: {
        const QUrl url(UnicodeText::trimmed(clip.text), QUrl::StrictMode);
        const QString scheme = url.scheme().toLower();
        if (url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")))
            return {url};
        return {};
    }
    default:
        return {};
    }
}

QList<DesktopApplication> OpeningCommands::applications(const ClipItem& clip) const {
    if (!workspace)
        return {};
    // Asked by type, so that merely listing applications does not export the image.
    if (clip.kind == ClipKind::image)
        return workspace->applicationsForType(pngType);
    if (clip.kind != ClipKind::file && clip.kind != ClipKind::link)
        return {};
    const QList<QUrl> urls = openableURLs(clip);
    // The first URL alone decides the list, even when the clip has several files.
    return urls.isEmpty() ? QList<DesktopApplication>() : workspace->applicationsForURL(urls.first());
}

void OpeningCommands::openInBrowser(const QUrl& url) {
    static const QStringList schemes = {QStringLiteral("http"), QStringLiteral("https"), QStringLiteral("mailto"),
                                        QStringLiteral("tel")};
    if (!url.isValid() || !schemes.contains(url.scheme().toLower()) || !workspace ||
        workspace->openWithDefault(url) != Workspace::Result::opened)
        context.beep();
}

void OpeningCommands::reveal(const ClipItem& clip) {
    QStringList present;
    if (clip.kind == ClipKind::file) {
        for (const QString& path : clip.filePaths()) {
            if (QFileInfo::exists(path))
                present.append(path);
        }
    }
    if (present.isEmpty() || !workspace || workspace->reveal(present) != Workspace::Result::opened)
        context.beep();
}

void OpeningCommands::open(const ClipItem& clip, const std::optional<QString>& applicationID) {
    QList<QUrl> urls = openableURLs(clip);
    if (!applicationID) {
        // Opening by default must not run anything: a program or script goes only to a chosen application.
        urls.removeIf(
            [](const QUrl& url) { return url.isLocalFile() && Workspace::runsWhenOpened(url.toLocalFile()); });
    }
    // Checked before anything is hidden, so a clip that cannot be opened leaves the panel and the
    // preview as they are.
    if (urls.isEmpty() || !workspace) {
        context.beep();
        return;
    }
    const AppModel::Services& services = context.services;
    if (services.preview)
        services.preview->hide();
    context.model.setPreviewingClipID(std::nullopt);
    context.hidePanel();

    bool started = true;
    if (applicationID) {
        started = workspace->openWith(urls, *applicationID) == Workspace::Result::opened;
    } else {
        // The call stands to the left of the &&, so the remaining URLs are still opened after one
        // has failed; one failure is enough for the beep.
        for (const QUrl& url : std::as_const(urls))
            started = workspace->openWithDefault(url) == Workspace::Result::opened && started;
    }
    if (!started)
        context.beep();
}
