#pragma once

#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

// Finds the installed application (.desktop file) that a window belongs to, from its WM_CLASS.
// The desktop-file id ("org.gnome.Nautilus" for .../applications/org.gnome.Nautilus.desktop) is the
// application's identity everywhere in Sorvanta.
class DesktopEntries {
public:
    struct Match {
        QString id;
        QString name;
        bool operator==(const Match&) const = default;
    };

    // Folders searched in order; an id found in an earlier folder hides the same id in later ones.
    explicit DesktopEntries(QStringList applicationDirs = defaultDirs(), QString localeName = QString());

    // $XDG_DATA_HOME/applications, then each of $XDG_DATA_DIRS (default /usr/local/share:/usr/share).
    static QStringList defaultDirs();

    // The entry for a window's WM_CLASS instance and class names; absent when no entry fits.
    std::optional<Match> find(const QString& wmInstance, const QString& wmClass);

    // The Icon value (a theme icon name or an image path) of the entry with this desktop-file id; absent
    // when no entry has that id or it names no icon. A miss re-reads stale folders like find().
    std::optional<QString> icon(const QString& id);

    // An installed application as a chooser lists it.
    struct Application {
        QString id;
        QString name;
        QString icon; // the Icon value; empty when the entry names none
        bool operator==(const Application&) const = default;
    };
    // Every application a person would pick from a menu (NoDisplay entries left out), by name, then id.
    QList<Application> applications();
    // The name of the entry with this id, shown or not; absent when none is installed.
    std::optional<QString> name(const QString& id);

    // Reads the folders again (also done on a miss when the last read is older than rescanInterval).
    void reload();

    static constexpr qint64 rescanIntervalMs = 30'000;

private:
    struct Entry {
        QString id;
        QString name;
        QString startupWMClass;
        QString execName;
        QString icon;
        bool noDisplay = false;
    };
    const Entry* entryWithId(const QString& id) const;
    std::optional<Match> lookup(const QString& wmInstance, const QString& wmClass) const;
    void load();
    void loadIfNeeded();

    QStringList dirs;
    QString locale;
    QList<Entry> entries;
    QHash<QString, std::optional<Match>> cache;
    QElapsedTimer loadedAt;
};
