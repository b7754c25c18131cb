#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <optional>

// An installed application that can open files or addresses, known by its desktop-file id.
struct DesktopApplication {
    QString id; // "org.gnome.eog.desktop"
    QString name;
    QString icon; // a theme icon name or an image path; may be empty
    bool operator==(const DesktopApplication&) const = default;
};

// Opening files and addresses in other applications, and showing files in the file manager.
class Workspace {
public:
    enum class Result {
        opened,
        refused, // a file that runs code when opened: only an application the person chose may open it
        failed,  // no handler, or the application did not start
    };

    static constexpr int applicationLimit = 15;

    virtual ~Workspace() = default;

    // The applications that open this MIME type, or this URL (a file by its content, an address by its
    // scheme): the default first, each once, at most applicationLimit.
    virtual QList<DesktopApplication> applicationsForType(const QString& mimeType) = 0;
    virtual QList<DesktopApplication> applicationsForURL(const QUrl& url) = 0;

    // All URLs in one launch of the chosen application.
    virtual Result openWith(const QList<QUrl>& urls, const QString& applicationID) = 0;
    // One URL with its default handler. Programs, scripts, libraries and desktop entries are refused.
    virtual Result openWithDefault(const QUrl& url) = 0;
    // Selects the files in the file manager, or opens the folder that holds the first.
    virtual Result reveal(const QStringList& paths) = 0;
    Result reveal(const QString& path) { return reveal(QStringList{path}); }

    // `first` ahead of `all`, each id kept once, at most applicationLimit.
    static QList<DesktopApplication> ordered(const QList<DesktopApplication>& all,
                                             const std::optional<DesktopApplication>& first);

    // Whether handing this local file to its default handler could run it: a desktop entry, a program,
    // a script, a shared library or an installer of code (by content and name), or any non-folder with
    // an execute bit. A file that cannot be examined, and anything but a regular file or folder, counts
    // as risky.
    static bool runsWhenOpened(const QString& path);
};
