#pragma once

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>
#include <mutex>
#include <optional>
#include <type_traits>

class QFileSystemWatcher;
class Scheduler;

namespace Settings {
template <typename T> class Key;
template <typename T, typename Wanted>
concept OtherThan = !std::is_same_v<T, Wanted>;
} // namespace Settings

// Typed settings kept in one JSON file. Values keep their type apart: bool, integer (qint64),
// double, string, data (QByteArray, stored as {"$data": "<base64>"}), array (QVariantList) and
// dictionary (QVariantMap). A read gives the user's value, else the registered default, else nothing.
// Registered defaults are never written to the file. Writes are atomic and the file is mode 0600.
// A file that does not read (at start or after another program changed it) is never written over: the
// values in use stay, and the next save first keeps the file aside with ".invalid" (".invalid-2", ... when
// one was kept before). A file that goes away while running leaves the values in use too, and the next save
// writes them. A save that fails is tried again on the scheduler, and once more at quit, until it succeeds.
// Thread-safe; changed() is emitted on the object's thread.
class UserDefaults : public QObject {
    Q_OBJECT
public:
    // An empty path keeps the values in memory only (tests).
    explicit UserDefaults(const QString& filePath = QString(), QObject* parent = nullptr);
    ~UserDefaults() override;

    // The application's settings ($XDG_CONFIG_HOME/Sorvanta/settings.json), made on first use. Only app (and tests)
    // reach it; everything else is handed the settings it reads.
    static UserDefaults& standard();
    // Replaces what standard() returns (tests, the developer snapshot mode). Not owned.
    static void setStandard(UserDefaults* defaults);

    void registerDefaults(const QVariantMap& values);

    // The raw value (user's, else registered), or an invalid QVariant when absent.
    QVariant object(const QString& key) const;
    bool contains(const QString& key) const { return object(key).isValid(); }

    // Each typed read gives nothing when the key is absent or holds another type.
    std::optional<bool> boolValue(const QString& key) const;
    std::optional<qint64> integerValue(const QString& key) const;
    std::optional<double> doubleValue(const QString& key) const; // integers read as doubles too
    std::optional<QString> stringValue(const QString& key) const;
    std::optional<QByteArray> dataValue(const QString& key) const;
    std::optional<QVariantList> arrayValue(const QString& key) const;
    std::optional<QStringList> stringArrayValue(const QString& key) const; // every element a string
    std::optional<QVariantMap> dictionaryValue(const QString& key) const;

    // Convenience: the typed value, or `fallback` when absent or of another type.
    bool boolOr(const QString& key, bool fallback) const { return boolValue(key).value_or(fallback); }
    qint64 integerOr(const QString& key, qint64 fallback) const { return integerValue(key).value_or(fallback); }
    double doubleOr(const QString& key, double fallback) const { return doubleValue(key).value_or(fallback); }
    QString stringOr(const QString& key, const QString& fallback) const { return stringValue(key).value_or(fallback); }

    // A key of the settings table is read only as its own type, and its fallback is the table's: these
    // catch the other reads at compile time.
    template <Settings::OtherThan<bool> T> std::optional<bool> boolValue(const Settings::Key<T>&) const = delete;
    template <Settings::OtherThan<qint64> T> std::optional<qint64> integerValue(const Settings::Key<T>&) const = delete;
    template <Settings::OtherThan<double> T> std::optional<double> doubleValue(const Settings::Key<T>&) const = delete;
    template <Settings::OtherThan<QString> T>
    std::optional<QString> stringValue(const Settings::Key<T>&) const = delete;
    template <Settings::OtherThan<QByteArray> T>
    std::optional<QByteArray> dataValue(const Settings::Key<T>&) const = delete;
    template <Settings::OtherThan<QStringList> T>
    std::optional<QVariantList> arrayValue(const Settings::Key<T>&) const = delete;
    template <Settings::OtherThan<QStringList> T>
    std::optional<QStringList> stringArrayValue(const Settings::Key<T>&) const = delete;
    template <typename T> std::optional<QVariantMap> dictionaryValue(const Settings::Key<T>&) const = delete;
    template <typename T, typename F> bool boolOr(const Settings::Key<T>&, F) const = delete;
    template <typename T, typename F> qint64 integerOr(const Settings::Key<T>&, F) const = delete;
    template <typename T, typename F> double doubleOr(const Settings::Key<T>&, F) const = delete;
    template <typename T, typename F> QString stringOr(const Settings::Key<T>&, const F&) const = delete;

    // Stores a value (bool, integer, double, QString, QByteArray, QVariantList, QVariantMap) and saves.
    void set(const QString& key, const QVariant& value);
    void remove(const QString& key);

    // Re-reads the file (called when another program changed it); emits changed() for keys that differ.
    void reload();
    // Calls reload() whenever the file is replaced or written by another program. standard() does this.
    void watchForExternalChanges();

    QString filePath() const { return path; }
    // Where failed saves are tried again, and where a file that does not read is looked at once more before
    // it is reported (an editor may be writing it). Without one nothing is retried and a bad read is reported
    // at once. Not owned; set on the object's thread. standard() uses the event loop's.
    void setScheduler(Scheduler* scheduler);

    // True while the last save could not be written: the values hold in this run but are not on disk.
    bool lastWriteFailed() const;
    // Writes the values again now when the last save failed (at quit; the scheduler does it meanwhile).
    void retryFailedWrite();
    // True while the file on disk does not read and has not been kept aside yet: the values in use are the
    // ones held before.
    bool fileUnreadable() const;
    // Where an unreadable settings file was last put aside by a save; empty if none.
    QString keptInvalidFile() const;
    // The name the next unreadable file is put aside under: the path with ".invalid", else ".invalid-N" one past
    // the highest N there, so no kept file is written over and the numbers follow the order of keeping.
    QString invalidFilePath() const;

    // Delays between tries of a failed save: doubling from the first to the last, then the last again.
    static constexpr double firstRetrySeconds = 2;
    static constexpr double lastRetrySeconds = 60;
    // How long a file that does not read, or is gone, is given to be finished or put back by whoever writes it.
    static constexpr double settleSeconds = 1;

Q_SIGNALS:
    void changed(const QString& key);
    // A save failed, a save succeeded after one failed, the file stopped or started reading, or an
    // unreadable file was put aside.
    void writeStateChanged();

private:
    void reloadFile(bool settled);
    void saveLocked();
    // On the object's thread: arms or ends the retry of a failed save.
    void followWriteState();
    QVariant effectiveLocked(const QString& key) const;
    void announce(const QStringList& keys);
    QString path;
    void announceWriteState();
    // The file on disk did not read: a save keeps it aside first. Reported once it is said.
    bool invalidFileOnDisk = false;
    bool unreadableReported = false;
    // The file is gone and that was logged; cleared when it reads again.
    bool missingReported = false;
    bool failedWrite = false;
    bool writeStatePending = false;
    QString keptFile;
    QFileSystemWatcher* watcher = nullptr;
    // Used on the object's thread only.
    Scheduler* scheduler = nullptr;
    quint64 retryTicket = 0;
    double nextRetrySeconds = firstRetrySeconds;
    quint64 settleTicket = 0;
    mutable std::mutex mutex;
    QVariantMap userValues;
    QVariantMap registered;
};
