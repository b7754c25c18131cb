/*
 * Reads the desktop entries under a list of application folders into memory and answers from them:
 * which application a window class belongs to, an application's name or icon by id, and the list
 * of applications to show. load() fills the entries, empties the match cache and restarts the
 * clock. The query methods load on first use; after that, find(), icon() and name() scan again
 * only when they miss and rescanIntervalMs has passed, so repeated misses don't read the folders
 * each time.
 */
#include "platform/DesktopEntries.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QSet>
#include <algorithm>

namespace {

// A larger file yields no keys, so load() lists nothing for it, though its id still hides later
// ones.
constexpr qint64 maxDesktopFileBytes = 256 * 1024;

// Turns \s, \n, \t and \r into the characters they stand for; before anything else the backslash
// is dropped, so "\\" gives one backslash. A lone backslash at the very end is kept.
QString unescape(const QString& value) {
    QString out;
    out.reserve(value.size());
    for (qsizetype i = 0; i < value.size(); ++i) {
        QChar c = value[i];
        if (c == u'\\' && i + 1 < value.size()) {
            QChar n = value[++i];
            switch (n.unicode()) {
            case 's': out += u' '; break;
            case 'n': out += u'\n'; break;
            case 't': out += u'\t'; break;
            case 'r': out += u'\r'; break;
            default: out += n; break;
            }
        } else {
            out += c;
        }
    }
    return out;
}

// The keys of the [Desktop Entry] group; other groups (actions) are ignored.
QHash<QString, QString> readMainGroup(const QString& path) {
    QHash<QString, QString> keys;
    QFile file(path);
    if (file.size() > maxDesktopFileBytes || !file.open(QIODevice::ReadOnly)) {
        return keys;
    }
    bool inMain = false;
    const QList<QByteArray> lines = file.readAll().split('\n');
    for (const QByteArray& raw : lines) {
        QString line = QString::fromUtf8(raw).trimmed();
        if (line.isEmpty() || line.startsWith(u'#')) {
            continue;
        }
        if (line.startsWith(u'[')) {
            inMain = line == QStringLiteral("[Desktop Entry]");
            continue;
        }
        if (!inMain) {
            continue;
        }
        qsizetype eq = line.indexOf(u'=');
        // Skips lines without "=" and lines with nothing before it.
        if (eq <= 0) {
            continue;
        }
        QString key = line.left(eq).trimmed();
        // The first of two equal keys wins. The value is trimmed before unescaping, so a blank
        // written as \s at its start survives.
        if (!keys.contains(key)) {
            keys.insert(key, unescape(line.mid(eq + 1).trimmed()));
        }
    }
    return keys;
}

// Reduces a command line to its program's file name: "/usr/bin/firefox %u" gives "firefox". An
// empty command gives an empty name.
QString execName(const QString& exec) {
    QString first = exec.section(u' ', 0, 0, QString::SectionSkipEmpty);
    if (first.startsWith(u'"') && first.endsWith(u'"') && first.size() >= 2) {
        first = first.mid(1, first.size() - 2);
    }
    return QFileInfo(first).fileName();
}

} // namespace

// An empty locale name means the current locale's, in a form such as "de_DE".
DesktopEntries::DesktopEntries(QStringList applicationDirs, QString localeName)
    : dirs(std::move(applicationDirs)), locale(localeName.isEmpty() ? QLocale().name() : localeName) {}

QStringList DesktopEntries::defaultDirs() {
    QStringList out;
    QString dataHome = qEnvironmentVariable("XDG_DATA_HOME");
    if (dataHome.isEmpty()) {
        dataHome = QDir::homePath() + QStringLiteral("/.local/share");
    }
    // The order matters: load() keeps the first entry of an id, so the user's own folder comes
    // before the system's and can override it.
    out << dataHome + QStringLiteral("/applications");
    QString dataDirs = qEnvironmentVariable("XDG_DATA_DIRS");
    if (dataDirs.isEmpty()) {
        dataDirs = QStringLiteral("/usr/local/share:/usr/share");
    }
    for (const QString& d : dataDirs.split(u':', Qt::SkipEmptyParts)) {
        out << d + QStringLiteral("/applications");
    }
    return out;
}

void DesktopEntries::load() {
    entries.clear();
    // Cached matches were made from the old entries, so they go with them.
    cache.clear();
    QSet<QString> seen;
    QString lang = locale.section(u'_', 0, 0);
    for (const QString& dir : dirs) {
        QDir base(dir);
        if (!base.exists()) {
            continue;
        }
        QDirIterator it(dir, {QStringLiteral("*.desktop")}, QDir::Files | QDir::Readable, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QString path = it.next();
            QString rel = base.relativeFilePath(path);
            // The 8 is the length of ".desktop". An entry in a subfolder takes the folder into its
            // id: "kde/konsole.desktop" becomes "kde-konsole".
            QString id = rel.left(rel.size() - 8).replace(u'/', u'-');
            if (seen.contains(id)) {
                continue;
            }
            seen.insert(id); // hidden or broken entries still hide later ones with the same id
            auto keys = readMainGroup(path);
            if (keys.value(QStringLiteral("Type")) != QStringLiteral("Application") ||
                keys.value(QStringLiteral("Hidden")) == QStringLiteral("true")) {
                continue;
            }
            // From the most exact name to the least: for "de_DE" it tries Name[de_DE], Name[de],
            // then Name, and at last the id below.
            QString name = keys.value(QStringLiteral("Name[%1]").arg(locale));
            if (name.isEmpty()) {
                name = keys.value(QStringLiteral("Name[%1]").arg(lang));
            }
            if (name.isEmpty()) {
                name = keys.value(QStringLiteral("Name"));
            }
            // NoDisplay entries are kept, since a window may still belong to one; only
            // applications() leaves them out.
            entries.append({id, name.isEmpty() ? id : name, keys.value(QStringLiteral("StartupWMClass")),
                            execName(keys.value(QStringLiteral("Exec"))), keys.value(QStringLiteral("Icon")),
                            keys.value(QStringLiteral("NoDisplay")) == QStringLiteral("true")});
        }
    }
    // A valid timer is also the sign that the entries have been read, even when none were found.
    loadedAt.start();
}

void DesktopEntries::reload() {
    load();
}

// Works on the entries as loaded and neither reads folders nor touches the cache. Each rule is
// tried for the class and then the instance over all entries before the next, weaker rule, so a
// StartupWMClass match on the instance beats an id match on the class. Within a rule the earliest
// entry wins.
std::optional<DesktopEntries::Match> DesktopEntries::lookup(const QString& wmInstance, const QString& wmClass) const {
    const QStringList names = {wmClass, wmInstance};
    auto matchWith = [&](auto&& pred) -> std::optional<Match> {
        for (const QString& n : names) {
            // An empty name would equal the empty StartupWMClass of entries that set none.
            if (n.isEmpty()) {
                continue;
            }
            for (const Entry& e : entries) {
                if (pred(e, n)) {
                    return Match{e.id, e.name};
                }
            }
        }
        return std::nullopt;
    };
    // Strongest evidence first: the entry names the window class itself.
    if (auto m = matchWith([](const Entry& e, const QString& n) { return e.startupWMClass == n; })) {
        return m;
    }
    if (auto m = matchWith([](const Entry& e, const QString& n) {
            return e.startupWMClass.compare(n, Qt::CaseInsensitive) == 0;
        })) {
        return m;
    }
    if (auto m = matchWith([](const Entry& e, const QString& n) { return e.id.compare(n, Qt::CaseInsensitive) == 0; })) {
        return m;
    }
    // Reverse-DNS ids: org.gnome.Nautilus for the class "Nautilus".
    if (auto m = matchWith([](const Entry& e, const QString& n) {
            return e.id.contains(u'.') && e.id.section(u'.', -1).compare(n, Qt::CaseInsensitive) == 0;
        })) {
        return m;
    }
    return matchWith([](const Entry& e, const QString& n) {
        return !e.execName.isEmpty() && e.execName.compare(n, Qt::CaseInsensitive) == 0;
    });
}

std::optional<DesktopEntries::Match> DesktopEntries::find(const QString& wmInstance, const QString& wmClass) {
    if (!loadedAt.isValid()) {
        load();
    }
    // The null character keeps the halves apart: "a" with "bc" and "ab" with "c" get different
    // keys.
    QString key = wmInstance + QChar(0) + wmClass;
    auto it = cache.constFind(key);
    // A cached match holds until the next load(); a cached miss holds only while the entries are
    // fresh, so a newly installed application can be found.
    if (it != cache.constEnd() && (it->has_value() || loadedAt.elapsed() < rescanIntervalMs)) {
        return *it;
    }
    auto result = lookup(wmInstance, wmClass);
    if (!result && loadedAt.elapsed() >= rescanIntervalMs) {
        load(); // an application installed since the last read
        result = lookup(wmInstance, wmClass);
    }
    // Stored after the possible load(), which would have emptied the cache.
    cache.insert(key, result);
    return result;
}

// The pointer leads into `entries` and load() invalidates it, so callers look the id up again
// after loading. Ids are compared with case.
const DesktopEntries::Entry* DesktopEntries::entryWithId(const QString& id) const {
    for (const Entry& e : entries) {
        if (e.id == id) {
            return &e;
        }
    }
    return nullptr;
}

// Gives the Icon value as the entry has it, and nothing when the id is unknown or the entry names
// no icon.
std::optional<QString> DesktopEntries::icon(const QString& id) {
    if (!loadedAt.isValid()) {
        load();
    }
    const Entry* entry = entryWithId(id);
    if (!entry && loadedAt.elapsed() >= rescanIntervalMs) {
        load();
        entry = entryWithId(id);
    }
    if (!entry || entry->icon.isEmpty()) {
        return std::nullopt;
    }
    return entry->icon;
}

// Goes by age alone, because a list has no miss that would show an application was added.
void DesktopEntries::loadIfNeeded() {
    if (!loadedAt.isValid() || loadedAt.elapsed() >= rescanIntervalMs)
        load();
}

QList<DesktopEntries::Application> DesktopEntries::applications() {
    loadIfNeeded();
    QList<Application> out;
    out.reserve(entries.size());
    for (const Entry& e : entries) {
        if (!e.noDisplay)
            out.append({e.id, e.name, e.icon});
    }
    std::sort(out.begin(), out.end(), [](const Application& a, const Application& b) {
        const int byName = QString::localeAwareCompare(a.name, b.name);
        // Equal names are ordered by id, as std::sort alone would leave their order open.
        return byName != 0 ? byName < 0 : a.id < b.id;
    });
    return out;
}

// Also answers for NoDisplay entries, which applications() does not list.
std::optional<QString> DesktopEntries::name(const QString& id) {
    if (!loadedAt.isValid())
        load();
    const Entry* entry = entryWithId(id);
    if (!entry && loadedAt.elapsed() >= rescanIntervalMs) {
        load();
        entry = entryWithId(id);
    }
    if (!entry)
        return std::nullopt;
    return entry->name;
}
