/*
 * Switches start at login on and off by writing or removing one desktop file. The file itself is
 * the only record: isEnabled reads it afresh, so a change made by another program is seen.
 * setEnabled builds the Exec value first and touches the disk only once the path has proved
 * expressible.
 */
#include "platform/x11/XdgAutostart.h"

#include "platform/ActiveAppTracker.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace {

// A larger file is not read and counts as not enabled.
constexpr qint64 maxEntryBytes = 64 * 1024;

QString defaultFolder() {
    QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (config.isEmpty()) {
        config = QDir::homePath() + QStringLiteral("/.config");
    }
    return config + QStringLiteral("/autostart");
}

} // namespace

XdgAutostart::XdgAutostart(QString programPath, QString autostartFolder)
    : program(std::move(programPath)), folder(autostartFolder.isEmpty() ? defaultFolder() : autostartFolder) {}

QString XdgAutostart::entryPath() const {
    return folder + QLatin1Char('/') + ActiveAppTracker::ownBundleID() + QStringLiteral(".desktop");
}

// Two layers of escaping apply, since a reader first undoes the string escapes and then the
// quoting. The path /opt/50%/a$b becomes "/opt/50%%/a\\$b", quotes included; spaces need nothing
// more than the quotes.
std::optional<QString> XdgAutostart::execValue(const QString& program) {
    QString quoted;
    for (QChar c : program) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f) {
            return std::nullopt;
        }
        // Inside double quotes these four take a backslash; the string escape then doubles every backslash.
        if (c == u'"' || c == u'`' || c == u'$') {
            // Writes two backslashes: the string escape reduces them to one, which then protects
            // the character appended below.
            quoted += QStringLiteral("\\\\");
        } else if (c == u'\\') {
            // Four backslashes stand for one: they become two, then one. The continue keeps the
            // character from being added again.
            quoted += QStringLiteral("\\\\\\\\");
            continue;
        } else if (c == u'%') {
            quoted += u'%'; // field codes: a literal percent is written twice
        }
        quoted += c;
    }
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

bool XdgAutostart::isEnabled() const {
    QFile file(entryPath());
    if (!QFileInfo(file).isFile() || file.size() > maxEntryBytes || !file.open(QIODevice::ReadOnly)) {
        return false;
    }
    // The keys count only inside the main group, so a Hidden=true under another heading does not
    // turn the entry off.
    bool inMain = false;
    for (const QByteArray& raw : file.readAll().split('\n')) {
        const QByteArray line = raw.trimmed();
        if (line.startsWith('[')) {
            inMain = line == "[Desktop Entry]";
        } else if (inMain && (line == "Hidden=true" || line == "X-GNOME-Autostart-enabled=false")) {
            return false;
        }
    }
    return true;
}

// An absent result means success; otherwise it holds the reason as text. Disabling when there is
// no entry succeeds, and enabling replaces whatever entry is there.
std::optional<QString> XdgAutostart::setEnabled(bool enabled) {
    const QString path = entryPath();
    if (!enabled) {
        // exists() follows links and is false for a dangling one, so links are tested separately;
        // remove() then deletes the link, not its target.
        if (QFileInfo(path).isSymLink() || QFileInfo::exists(path)) {
            QFile file(path);
            if (!file.remove()) {
                return QStringLiteral("cannot remove %1: %2").arg(path, file.errorString());
            }
        }
        return std::nullopt;
    }
    const auto exec = execValue(program);
    if (!exec) {
        return QStringLiteral("the program path %1 cannot be started from a desktop entry").arg(program);
    }
    if (!QDir().mkpath(folder)) {
        return QStringLiteral("cannot create %1").arg(folder);
    }
    // Both values go in with one arg() call, so a percent sign followed by a digit in the path is
    // not taken for a placeholder.
    const QString entry = QStringLiteral("[Desktop Entry]\n"
                                         "Type=Application\n"
                                         "Name=Sorvanta\n"
                                         "Comment=Clipboard history\n"
                                         "Exec=%1\n"
                                         "Icon=%2\n"
                                         "Terminal=false\n"
                                         "X-GNOME-Autostart-enabled=true\n")
                              .arg(*exec, ActiveAppTracker::ownBundleID());
    // QSaveFile writes through a temporary file, so a crash leaves the old entry or the new one.
    QSaveFile file(path);
    // The entry changes only at commit(); if an earlier step fails, the old file stays.
    if (!file.open(QIODevice::WriteOnly) || file.write(entry.toUtf8()) < 0 || !file.commit()) {
        return QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
    }
    return std::nullopt;
}
