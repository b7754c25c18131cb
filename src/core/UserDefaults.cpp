/*
 * Keeps typed settings in two maps behind one mutex, user values over registered defaults, and
 * mirrors the user values to a JSON file. A change is normalized to a few stored types, put in the
 * map and saved under the lock; the signals go out after it is released, on the object's thread. A
 * reload runs the other way, from the file through JSON into the map, and signals the keys whose
 * effective value moved. Failed saves and unreadable files are tracked by flags shared by save,
 * reload and retry. Methods ending in Locked need the mutex held already.
 */
#include "core/UserDefaults.h"

#include "core/Diagnostics.h"
#include "core/Paths.h"
#include "core/Scheduler.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QMetaObject>
#include <QPointer>
#include <QThread>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <utility>

using json = nlohmann::json;

namespace {
// The single key of the object that stands for bytes: the three bytes "abc" are written as
// {"$data": "YWJj"}.
const QString dataMarker = QStringLiteral("$data");

// Null means standard() uses its own instance. Atomic because standard() may be called on one
// thread while another replaces the override.
std::atomic<UserDefaults*> standardOverride{nullptr};

// The stored forms: bool, qint64, double, QString, QByteArray, QVariantList, QVariantMap.
std::optional<QVariant> normalized(const QVariant& value) {
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value;
    case QMetaType::Int:
    case QMetaType::Short:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::Long:
    case QMetaType::LongLong:
        return QVariant(value.toLongLong());
    case QMetaType::UInt:
    case QMetaType::UShort:
    case QMetaType::UChar:
    case QMetaType::ULong:
    case QMetaType::ULongLong: {
        const qulonglong u = value.toULongLong();
        if (u <= qulonglong(std::numeric_limits<qint64>::max()))
            return QVariant(qint64(u));
        // Above the qint64 range the value becomes the nearest double, so 2^64 - 1 is kept as
        // about 1.8446744073709552e19. fromJson() treats large integers in a file the same way.
        return QVariant(double(u));
    }
    case QMetaType::Float:
    case QMetaType::Double: {
        const double d = value.toDouble();
        if (!std::isfinite(d))
            return std::nullopt; // JSON has no form for it
        return QVariant(d);
    }
    case QMetaType::QString:
        return value;
    case QMetaType::QByteArray:
        return value;
    // Turned into a plain list so that only one array type is ever stored; stringArrayValue()
    // builds the string list again on reading.
    case QMetaType::QStringList: {
        QVariantList list;
        for (const QString& s : value.toStringList())
            list << QVariant(s);
        return QVariant(list);
    }
    case QMetaType::QVariantList: {
        QVariantList list;
        for (const QVariant& element : value.toList()) {
            auto n = normalized(element);
            // One element without a stored form rejects the whole list, at any depth, rather than
            // storing it with a gap.
            if (!n)
                return std::nullopt;
            list << *n;
        }
        return QVariant(list);
    }
    case QMetaType::QVariantMap:
    case QMetaType::QVariantHash: {
        QVariantMap map;
        const QVariantMap source = value.toMap();
        for (auto it = source.begin(); it != source.end(); ++it) {
            auto n = normalized(it.value());
            if (!n)
                return std::nullopt;
            map.insert(it.key(), *n);
        }
        return QVariant(map);
    }
    default:
        return std::nullopt;
    }
}

// Equal in type and value; unlike QVariant::operator== a Boolean never equals the integer 1.
bool sameValue(const QVariant& a, const QVariant& b) {
    // An invalid QVariant stands for an absent key, so absent equals absent and differs from every
    // present value.
    if (a.isValid() != b.isValid())
        return false;
    if (!a.isValid())
        return true;
    if (a.typeId() != b.typeId())
        return false;
    if (a.typeId() == QMetaType::QVariantList) {
        const QVariantList la = a.toList(), lb = b.toList();
        if (la.size() != lb.size())
            return false;
        for (qsizetype i = 0; i < la.size(); ++i)
            if (!sameValue(la[i], lb[i]))
                return false;
        return true;
    }
    if (a.typeId() == QMetaType::QVariantMap) {
        const QVariantMap ma = a.toMap(), mb = b.toMap();
        if (ma.size() != mb.size())
            return false;
        // Both maps iterate in key order and have the same size, so walking them in step pairs
        // equal keys and cannot run past the end of the second.
        for (auto it = ma.begin(), jt = mb.begin(); it != ma.end(); ++it, ++jt)
            if (it.key() != jt.key() || !sameValue(it.value(), jt.value()))
                return false;
        return true;
    }
    return a == b;
}

// Expects a value that went through normalized() or fromJson(). Integers and doubles stay apart in
// the text as well: 1 is written as 1 and 1.0 as 1.0, so each reads back as its own type.
json toJson(const QVariant& value) {
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool();
    case QMetaType::LongLong:
        return value.toLongLong();
    case QMetaType::Double:
        return value.toDouble();
    case QMetaType::QString:
        return value.toString().toStdString();
    case QMetaType::QByteArray:
        return json{{dataMarker.toStdString(), value.toByteArray().toBase64().toStdString()}};
    case QMetaType::QVariantList: {
        json array = json::array();
        for (const QVariant& element : value.toList())
            array.push_back(toJson(element));
        return array;
    }
    case QMetaType::QVariantMap: {
        json object = json::object();
        const QVariantMap map = value.toMap();
        for (auto it = map.begin(); it != map.end(); ++it)
            object[it.key().toStdString()] = toJson(it.value());
        return object;
    }
    default:
        return nullptr;
    }
}

// JSON null has no counterpart and reads as absent.
std::optional<QVariant> fromJson(const json& value) {
    switch (value.type()) {
    case json::value_t::boolean:
        return QVariant(value.get<bool>());
    case json::value_t::number_integer:
        return QVariant(qint64(value.get<std::int64_t>()));
    // The parser gives non-negative integers as unsigned, so an ordinary 5 arrives here and
    // becomes a qint64, while -5 takes the case above.
    case json::value_t::number_unsigned: {
        const auto u = value.get<std::uint64_t>();
        if (u <= std::uint64_t(std::numeric_limits<qint64>::max()))
            return QVariant(qint64(u));
        return QVariant(double(u));
    }
    case json::value_t::number_float:
        return QVariant(value.get<double>());
    case json::value_t::string:
        return QVariant(QString::fromStdString(value.get<std::string>()));
    case json::value_t::array: {
        QVariantList list;
        // Nulls are dropped, not kept as gaps: [1, null, 2] reads as a list of two, and the later
        // elements move up.
        for (const json& element : value)
            if (auto v = fromJson(element))
                list << *v;
        return QVariant(list);
    }
    case json::value_t::object: {
        if (value.size() == 1 && value.contains(dataMarker.toStdString()) &&
            value.at(dataMarker.toStdString()).is_string()) {
            const QByteArray encoded = QByteArray::fromStdString(value.at(dataMarker.toStdString()).get<std::string>());
            // Strict decoding, so that a string with characters outside base64 is not turned into
            // shortened bytes but falls through to the dictionary below.
            auto decoded = QByteArray::fromBase64Encoding(encoded, QByteArray::AbortOnBase64DecodingErrors);
            if (decoded)
                return QVariant(decoded.decoded);
            // Not base64: keep it as the dictionary it literally is.
        }
        QVariantMap map;
        for (auto it = value.begin(); it != value.end(); ++it)
            if (auto v = fromJson(it.value()))
                map.insert(QString::fromStdString(it.key()), *v);
        return QVariant(map);
    }
    default:
        return std::nullopt;
    }
}

// Missing is kept apart from invalid because only an invalid file has content that must be put
// aside before a save.
enum class LoadResult { loaded, missing, invalid };

// Fills `out` only when the result is loaded; otherwise the caller's map is untouched. A file that
// exists but cannot be opened counts as invalid, as does an empty one or one whose top level is
// not an object.
LoadResult loadFile(const QString& path, QVariantMap& out) {
    QFile file(path);
    if (!file.exists())
        return LoadResult::missing;
    if (!file.open(QIODevice::ReadOnly))
        return LoadResult::invalid;
    const QByteArray bytes = file.readAll();
    // The last argument turns parse exceptions off; a syntax error gives a discarded value
    // instead, tested next.
    const json document = json::parse(bytes.constData(), bytes.constData() + bytes.size(), nullptr, false);
    if (document.is_discarded() || !document.is_object())
        return LoadResult::invalid;
    QVariantMap values;
    for (auto it = document.begin(); it != document.end(); ++it)
        if (auto v = fromJson(it.value()))
            values.insert(QString::fromStdString(it.key()), *v);
    out = values;
    return LoadResult::loaded;
}
} // namespace

UserDefaults::UserDefaults(const QString& filePath, QObject* parent) : QObject(parent), path(filePath) {
    if (path.isEmpty())
        return;
    // A missing file is the normal first run and leaves the map empty without a message. For an
    // invalid one both flags are set together, so fileUnreadable() is true from the start and a
    // later reload of the same broken file does not report it again.
    if (loadFile(path, userValues) == LoadResult::invalid) {
        invalidFileOnDisk = true;
        unreadableReported = true;
        qWarning("Settings file %s cannot be read; it is kept as .invalid on the next save", qPrintable(path));
    }
}

UserDefaults::~UserDefaults() {
    UserDefaults* self = this;
    // Clears the override only if it still points to this object. The exchange overwrites its
    // first argument when it does not match, hence the local copy of `this`.
    standardOverride.compare_exchange_strong(self, nullptr);
    // Both scheduled callbacks capture `this`, so they must not outlive the object.
    if (scheduler) {
        scheduler->cancel(retryTicket);
        scheduler->cancel(settleTicket);
    }
    // The last chance for values a failed save left only in memory.
    std::lock_guard guard(mutex);
    if (failedWrite)
        saveLocked();
}

UserDefaults& UserDefaults::standard() {
    // Looked at on every call, so an override works even after the shared instance was made, and
    // as long as one is set the instance is not created here.
    if (UserDefaults* chosen = standardOverride.load())
        return *chosen;
    static UserDefaults* instance = [] {
        auto* defaults = new UserDefaults(Paths::settingsFile()); // lives for the process
        auto* app = QCoreApplication::instance();
        if (app && defaults->thread() != app->thread()) {
            // Made off the main thread: the watcher must be created on the thread that owns the object.
            defaults->moveToThread(app->thread());
            QMetaObject::invokeMethod(
                defaults, [defaults] { defaults->watchForExternalChanges(); }, Qt::QueuedConnection);
        } else {
            defaults->watchForExternalChanges();
        }
        if (app) {
            // Failed saves are tried again meanwhile, and once more at quit.
            QMetaObject::invokeMethod(
                defaults,
                [defaults, app] {
                    // Runs on the object's thread because the scheduler and its tickets are used
                    // there only. Without an application object this step is left out and failed
                    // saves are not retried on a timer.
                    defaults->setScheduler(&Scheduler::main());
                    QObject::connect(app, &QCoreApplication::aboutToQuit, defaults,
                                     [defaults] { defaults->retryFailedWrite(); });
                },
                defaults->thread() != QThread::currentThread() ? Qt::QueuedConnection : Qt::DirectConnection);
        }
        return defaults;
    }();
    return *instance;
}

void UserDefaults::setStandard(UserDefaults* defaults) {
    standardOverride.store(defaults);
}

void UserDefaults::setScheduler(Scheduler* chosen) {
    if (scheduler) {
        // The tickets belong to the old scheduler, so they are cancelled there and zeroed before
        // the pointer changes. A leftover retry ticket would make followWriteState() believe that
        // a try is already pending.
        scheduler->cancel(std::exchange(retryTicket, 0));
        scheduler->cancel(std::exchange(settleTicket, 0));
    }
    scheduler = chosen;
    // A save may have failed before there was a scheduler; this arms its retry now.
    followWriteState();
}

void UserDefaults::watchForExternalChanges() {
    // A second call does nothing, so the signals are connected once.
    if (path.isEmpty() || watcher)
        return;
    watcher = new QFileSystemWatcher(this);
    const QString folder = QFileInfo(path).absolutePath();
    // The folder is watched even when the file does not exist yet, which is how its creation is
    // noticed.
    watcher->addPath(folder);
    if (QFileInfo::exists(path))
        watcher->addPath(path);
    // An atomic replace shows up as a change of the folder; a write in place as a change of the file.
    auto rewatch = [this] {
        // The watch follows the old file after a replace; renew it on the current one.
        if (watcher->files().contains(path))
            watcher->removePath(path);
        if (QFileInfo::exists(path))
            watcher->addPath(path);
        // Our own saves trigger this too; the file then holds the values in memory, so no key is
        // reported as changed.
        reload();
    };
    connect(watcher, &QFileSystemWatcher::fileChanged, this, rewatch);
    connect(watcher, &QFileSystemWatcher::directoryChanged, this, rewatch);
}

void UserDefaults::registerDefaults(const QVariantMap& values) {
    QStringList changedKeys;
    {
        std::lock_guard guard(mutex);
        for (auto it = values.begin(); it != values.end(); ++it) {
            auto n = normalized(it.value());
            if (!n)
                continue;
            // Compared through the effective value: a new default under a key the user has set is
            // registered but changes nothing that readers see, so it is not announced.
            const QVariant before = effectiveLocked(it.key());
            registered.insert(it.key(), *n);
            if (!sameValue(before, effectiveLocked(it.key())))
                changedKeys << it.key();
        }
    }
    announce(changedKeys);
}

QVariant UserDefaults::effectiveLocked(const QString& key) const {
    if (auto it = userValues.constFind(key); it != userValues.constEnd())
        return it.value();
    // Gives an invalid QVariant when neither map has the key.
    return registered.value(key);
}

QVariant UserDefaults::object(const QString& key) const {
    std::lock_guard guard(mutex);
    return effectiveLocked(key);
}

// The typed reads take one copy through object() and test its exact type, with no conversion: an
// integer 1 is not read as true. Stored values have only the types normalized() gives, so one type
// test for each read is enough.
std::optional<bool> UserDefaults::boolValue(const QString& key) const {
    const QVariant v = object(key);
    if (v.typeId() == QMetaType::Bool)
        return v.toBool();
    return std::nullopt;
}

std::optional<qint64> UserDefaults::integerValue(const QString& key) const {
    const QVariant v = object(key);
    if (v.typeId() == QMetaType::LongLong)
        return v.toLongLong();
    return std::nullopt;
}

std::optional<double> UserDefaults::doubleValue(const QString& key) const {
    const QVariant v = object(key);
    // A whole number written by hand, such as 2, is stored as an integer; it is accepted here and
    // read as 2.0.
    if (v.typeId() == QMetaType::Double || v.typeId() == QMetaType::LongLong)
        return v.toDouble();
    return std::nullopt;
}

std::optional<QString> UserDefaults::stringValue(const QString& key) const {
    const QVariant v = object(key);
    if (v.typeId() == QMetaType::QString)
        return v.toString();
    return std::nullopt;
}

std::optional<QByteArray> UserDefaults::dataValue(const QString& key) const {
    const QVariant v = object(key);
    if (v.typeId() == QMetaType::QByteArray)
        return v.toByteArray();
    return std::nullopt;
}

std::optional<QVariantList> UserDefaults::arrayValue(const QString& key) const {
    const QVariant v = object(key);
    if (v.typeId() == QMetaType::QVariantList)
        return v.toList();
    return std::nullopt;
}

std::optional<QStringList> UserDefaults::stringArrayValue(const QString& key) const {
    const auto list = arrayValue(key);
    if (!list)
        return std::nullopt;
    QStringList strings;
    for (const QVariant& element : *list) {
        // One element of another type makes the whole read give nothing. An empty array is still a
        // valid, empty string list.
        if (element.typeId() != QMetaType::QString)
            return std::nullopt;
        strings << element.toString();
    }
    return strings;
}

std::optional<QVariantMap> UserDefaults::dictionaryValue(const QString& key) const {
    const QVariant v = object(key);
    if (v.typeId() == QMetaType::QVariantMap)
        return v.toMap();
    return std::nullopt;
}

void UserDefaults::set(const QString& key, const QVariant& value) {
    if (!value.isValid()) {
        remove(key);
        return;
    }
    const auto n = normalized(value);
    if (!n) {
        qWarning("UserDefaults: value of \"%s\" has no stored form (%s); not stored", qPrintable(key),
                 value.typeName() ? value.typeName() : "invalid");
        return;
    }
    QStringList changedKeys;
    {
        std::lock_guard guard(mutex);
        // Writing the file costs an fsync: a value stored again unchanged is not written. Nor does it move
        // aside a file that stopped reading: whoever is editing it may still mend it.
        if (userValues.contains(key) && sameValue(userValues.value(key), *n))
            return;
        // Taken before the insert, because setting a value equal to the registered default is
        // saved but not announced. With a default of 10, set(10) writes 10 to the file, and
        // readers saw 10 before and after.
        const QVariant before = effectiveLocked(key);
        userValues.insert(key, *n);
        saveLocked();
        if (!sameValue(before, *n))
            changedKeys << key;
    }
    // Called after the lock is released: slots may run directly and read settings, and the mutex
    // is not recursive.
    announceWriteState();
    announce(changedKeys);
}

void UserDefaults::remove(const QString& key) {
    QStringList changedKeys;
    {
        std::lock_guard guard(mutex);
        // A key that has only a registered default is left as it is, and no file is written.
        if (!userValues.contains(key))
            return;
        const QVariant before = effectiveLocked(key);
        userValues.remove(key);
        saveLocked();
        // The default shows through once the user's value is gone. Removing 5 over a default of 5
        // is saved without a signal; over a default of 3 it is announced.
        if (!sameValue(before, effectiveLocked(key)))
            changedKeys << key;
    }
    announceWriteState();
    announce(changedKeys);
}

void UserDefaults::reload() {
    reloadFile(false);
}

// `settled` is false for a first look and true for the second one made after the wait. Only a
// first look may ask for a wait, so a file that stays broken or gone is reported after one delay.
void UserDefaults::reloadFile(bool settled) {
    if (path.isEmpty())
        return;
    QStringList changedKeys;
    bool settle = false;
    bool report = false;
    bool reportMissing = false;
    {
        std::lock_guard guard(mutex);
        QVariantMap fresh;
        // Read with the mutex held, so no set() on another thread can save between this read and
        // the assignment of the fresh values below.
        const LoadResult result = loadFile(path, fresh);
        if (result == LoadResult::missing) {
            // Moved aside by an editor that writes it back in a moment, or deleted: either way the values in
            // use stay, and the next save writes them. Nothing is left to keep aside.
            if (!settled && scheduler) {
                settle = true;
            } else {
                invalidFileOnDisk = false;
                if (std::exchange(unreadableReported, false))
                    writeStatePending = true;
                // The exchange gives the old flag, so the message appears only the first time the
                // file is found gone.
                reportMissing = !std::exchange(missingReported, true);
            }
        } else if (result == LoadResult::invalid) {
            // Broken, or half-written by another program: the values we have stay, and from now on a save
            // keeps the file aside instead of writing over it. Said once, if it still does not read a moment
            // later.
            if (invalidFileOnDisk && unreadableReported)
                return;
            // Set before the wait begins, so a save made during it already puts the file aside.
            invalidFileOnDisk = true;
            if (!settled && scheduler) {
                settle = true;
            } else {
                unreadableReported = true;
                writeStatePending = true;
                report = true;
            }
        } else {
            invalidFileOnDisk = false;
            missingReported = false;
            if (std::exchange(unreadableReported, false))
                writeStatePending = true;
            // Keys of both maps, so that one deleted from the file is also compared and announced.
            QStringList keys = userValues.keys() + fresh.keys();
            keys.removeDuplicates();
            const QVariantMap old = userValues;
            userValues = fresh;
            for (const QString& key : keys) {
                // effectiveLocked() already sees the new map, so the old effective value is worked
                // out by hand. If the file loses a key that held 5 and the default is 3, this
                // gives 5 against 3 and the key is reported.
                const QVariant before = old.contains(key) ? old.value(key) : registered.value(key);
                if (!sameValue(before, effectiveLocked(key)))
                    changedKeys << key;
            }
        }
    }
    if (settle) {
        // One replaced file can cause several watcher events; they share the one pending look.
        if (!settleTicket)
            settleTicket = scheduler->schedule(settleSeconds, [this] {
                settleTicket = 0;
                reloadFile(true);
            });
        return;
    }
    if (report) {
        const QString line = QStringLiteral("Settings file %1 cannot be read; the settings in use stay, and the file "
                                            "is kept as %2 at the next change")
                                 .arg(path, invalidFilePath());
        qWarning("%s", qUtf8Printable(line));
        Diagnostics::log(line);
    }
    if (reportMissing) {
        const QString line =
            QStringLiteral("Settings file %1 is gone; the settings in use stay and are written to it at the next change")
                .arg(path);
        qWarning("%s", qUtf8Printable(line));
        Diagnostics::log(line);
    }
    announceWriteState();
    announce(changedKeys);
}

// Writes all user values each time and leaves the registered defaults out. The caller holds the
// mutex and calls announceWriteState() after releasing it, since this only records that the state
// changed. With an empty path nothing is written and no failure is recorded.
void UserDefaults::saveLocked() {
    if (path.isEmpty())
        return;
    json document = json::object();
    for (auto it = userValues.begin(); it != userValues.end(); ++it)
        document[it.key().toStdString()] = toJson(it.value());
    const std::string text = document.dump(2) + "\n";
    Paths::ensurePrivateDirectory(QFileInfo(path).absolutePath());
    bool ok = true;
    if (invalidFileOnDisk) {
        // Never overwrite a file we could not read without keeping it, nor a file kept before (rename does not
        // replace).
        const QString kept = invalidFilePath();
        // The rename comes before the write, as the new file takes the same path. If it fails
        // because the file has gone meanwhile, there is nothing to keep and the write goes ahead.
        if (QFile::rename(path, kept)) {
            keptFile = kept;
            Diagnostics::log(QStringLiteral("Settings file %1 could not be read and is kept as %2").arg(path, kept));
        } else if (QFileInfo::exists(path)) {
            ok = false; // not kept: not written over either; the next try picks a name again
        }
        if (ok) {
            // Cleared even if the write below fails: the unreadable file is already aside, and the
            // next try must not move anything again.
            invalidFileOnDisk = false;
            unreadableReported = false;
            writeStatePending = true;
        }
    }
    if (ok)
        ok = Paths::writeFileAtomically(path, QByteArray::fromStdString(text));
    if (!ok)
        qWarning("UserDefaults: cannot write %s", qPrintable(path));
    // True only when the outcome flips: a success after a failure, or a failure after a success.
    // Repeated successes and repeated failures pass by without a log line or a signal.
    if (ok == failedWrite) {
        failedWrite = !ok;
        writeStatePending = true;
        // Once per failure and once when it ends, not at every try, so the diagnostics report tells it.
        Diagnostics::log(ok ? QStringLiteral("Settings written to %1 again").arg(path)
                            : QStringLiteral("Settings cannot be written to %1; the changes hold until quit and the "
                                             "write is tried again")
                                  .arg(path));
    }
}

bool UserDefaults::lastWriteFailed() const {
    std::lock_guard guard(mutex);
    return failedWrite;
}

void UserDefaults::retryFailedWrite() {
    {
        std::lock_guard guard(mutex);
        // Safe to call at any time: a set() may have succeeded since the try was scheduled, and
        // then there is nothing to write.
        if (!failedWrite)
            return;
        saveLocked();
        if (!failedWrite)
            qInfo("UserDefaults: %s written again", qPrintable(path));
    }
    announceWriteState();
}

bool UserDefaults::fileUnreadable() const {
    std::lock_guard guard(mutex);
    // Both flags are needed: during the wait for a second look only the first is set, and the file
    // does not count as unreadable yet.
    return invalidFileOnDisk && unreadableReported;
}

// Takes no lock and reads only the path, so saveLocked() can call it with the mutex held. The name
// is worked out from the folder on each call and is not reserved.
QString UserDefaults::invalidFilePath() const {
    if (path.isEmpty())
        return QString();
    // One past the highest number there, not the first gap: the numbers follow the order files were kept in.
    const QFileInfo info(path);
    const QString first = info.fileName() + QStringLiteral(".invalid");
    const QString numbered = first + u'-';
    qint64 highest = 0;
    const QStringList names =
        info.absoluteDir().entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& name : names) {
        if (name == first) {
            // The name without a number counts as number 1, so the next one is "-2". With
            // ".invalid" and ".invalid-4" present the highest is 4 and the result ends in "-5",
            // although 2 and 3 are free.
            highest = std::max<qint64>(highest, 1);
        } else if (name.startsWith(numbered)) {
            bool isNumber = false;
            const qint64 n = QStringView(name).mid(numbered.size()).toLongLong(&isNumber);
            // The upper bound keeps `highest + 1` below from overflowing.
            if (isNumber && n > 0 && n < std::numeric_limits<qint64>::max())
                highest = std::max(highest, n);
        }
    }
    return highest == 0 ? path + QStringLiteral(".invalid") : path + QStringLiteral(".invalid-%1").arg(highest + 1);
}

QString UserDefaults::keptInvalidFile() const {
    std::lock_guard guard(mutex);
    return keptFile;
}

void UserDefaults::announceWriteState() {
    bool changedState = false;
    bool failed = false;
    {
        std::lock_guard guard(mutex);
        // Takes the pending flag and clears it in one step under the lock, so one change of state
        // is signalled by one caller.
        changedState = std::exchange(writeStatePending, false);
        failed = failedWrite;
    }
    // A save that is still failing goes on even without a change of state, so that the next retry
    // gets armed.
    if (!changedState && !failed)
        return;
    QPointer<UserDefaults> self(this);
    QMetaObject::invokeMethod(
        this,
        [self, changedState] {
            if (!self)
                return;
            self->followWriteState();
            if (changedState)
                Q_EMIT self->writeStateChanged();
        },
        QThread::currentThread() == thread() ? Qt::DirectConnection : Qt::QueuedConnection);
}

void UserDefaults::followWriteState() {
    // lastWriteFailed() takes the mutex, so this must be called without it.
    if (!lastWriteFailed()) {
        if (scheduler)
            scheduler->cancel(std::exchange(retryTicket, 0));
        // The next failure starts from the short delay again.
        nextRetrySeconds = firstRetrySeconds;
        return;
    }
    if (!scheduler || retryTicket)
        return;
    // Every try writes all values held now, changes made since the failure among them.
    const double delay = nextRetrySeconds;
    // Gives delays of 2, 4, 8, 16, 32 and then 60 seconds, since doubling 32 to 64 passes the
    // limit; after that it stays at 60.
    nextRetrySeconds = std::min(nextRetrySeconds * 2, lastRetrySeconds);
    retryTicket = scheduler->schedule(delay, [this] {
        // Zeroed before the try, or the test above would refuse to arm the next one.
        retryTicket = 0;
        retryFailedWrite(); // arms the next try when this one fails too
    });
}

void UserDefaults::announce(const QStringList& keys) {
    if (keys.isEmpty())
        return;
    // On the object's own thread the slots run before set() or remove() returns. From another
    // thread they run later, so a slot that reads the key gets the value held then, which may be
    // newer than the one announced.
    if (QThread::currentThread() == thread()) {
        for (const QString& key : keys)
            Q_EMIT changed(key);
        return;
    }
    QPointer<UserDefaults> self(this);
    QMetaObject::invokeMethod(
        this,
        [self, keys] {
            if (self)
                for (const QString& key : keys)
                    Q_EMIT self->changed(key);
        },
        Qt::QueuedConnection);
}
