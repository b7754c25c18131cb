/*
 * Holds the list of all settings with their types, fallbacks and ranges, and reads stored values
 * through it. A numeric read fetches the raw value from UserDefaults and passes it through the
 * row's range, which keeps it, moves it to an end or drops it so that the fallback applies.
 * Observers filter the store's change signal by key name. Rows with a registered value feed
 * registerDefaults().
 */
#include "core/Settings.h"

#include "core/UserDefaults.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <cmath>
#include <limits>

namespace Settings {

namespace {

// The row's type is the handle's; the values convert to it.
template <typename T>
Setting row(const Key<T>& key, std::type_identity_t<T> fallback,
            std::optional<std::type_identity_t<T>> registered = std::nullopt,
            std::optional<Range> range = std::nullopt) {
    Setting setting;
    setting.key = key.name();
    setting.type = TypeOf<T>::value;
    setting.fallback = QVariant::fromValue(fallback);
    // Stays unset unless the row gives one, and registerDefaults() passes on only rows that have
    // it. The two values may differ: excludedApps falls back to an empty list but registers two
    // applications.
    if (registered)
        setting.registered = QVariant::fromValue(*registered);
    setting.range = range;
    // Keeps the address of the key, so the key object must live as long as the table.
    setting.handle = &key;
    return setting;
}

Setting clamped(const Key<qint64>& key, qint64 fallback, qint64 minimum, qint64 maximum) {
    return row(key, fallback, std::nullopt, Range{double(minimum), double(maximum)});
}

// A value outside the range reads as the fallback rather than the nearest end.
Setting bounded(const Key<qint64>& key, qint64 fallback, qint64 minimum, qint64 maximum) {
    return row(key, fallback, std::nullopt,
               Range{double(minimum), double(maximum), OutOfRange::fallback, OutOfRange::fallback});
}

// Where the value lies against the row's range: nothing when it reads as the fallback.
template <typename T> std::optional<T> within(const Setting& setting, T value) {
    // A row without a range takes any value. Otherwise each side has its own policy: for
    // pasteStackDelay 0 lies below the smallest positive double and gives nothing, so the fallback
    // 0.25 applies, while 3.5 is above 2.0 and becomes 2.0. For mcpPort both 80 and 70000 give
    // nothing.
    if (!setting.range)
        return value;
    const Range& range = *setting.range;
    // Both limits belong to the range: the comparisons are strict, so 1024 and 65535 are valid for
    // mcpPort.
    if (double(value) < range.minimum) {
        if (range.below == OutOfRange::fallback)
            return std::nullopt;
        return T(range.minimum);
    }
    if (double(value) > range.maximum) {
        if (range.above == OutOfRange::fallback)
            return std::nullopt;
        return T(range.maximum);
    }
    return value;
}

} // namespace

const QList<Setting>& table() {
    using namespace Keys;
    // Built once, on first use, and constant from then on. find() hands out pointers into this
    // list, so it must not be changed after it is built.
    static const QList<Setting> rows = {
        row(capturePaused, false),
        row(hasCompletedOnboarding, false),
        row(ignoreConcealed, true),
        row(ignoreTransient, true),
        // Password managers whose copies are never recorded. A store without the registration (tests, a
        // caller's own defaults) excludes nothing.
        row(excludedApps, {},
            QStringList{QStringLiteral("org.keepassxc.KeePassXC"), QStringLiteral("org.gnome.seahorse.Application")}),
        row(ignoreSecrets, true, true),
        row(captureRules, QByteArray()),
        row(generateLinkPreviews, true, true),
        row(recognizeImageText, true),

        row(pasteToActiveApp, true),
        row(alwaysPlainText, false),
        row(pasteStackPlainText, false),
        // Seconds between two pastes of the stack: at or below zero it is the fallback, above the top the top.
        row(pasteStackDelay, 0.25, std::nullopt,
            Range{std::numeric_limits<double>::denorm_min(), 2.0, OutOfRange::fallback, OutOfRange::clamp}),
        row(suggestClips, true),
        row(quickPasteModifier, QStringLiteral("command")),
        row(plainTextModifier, QStringLiteral("shift")),

        row(language, QStringLiteral("system")),
        row(panelPosition, QStringLiteral("bottom"), QStringLiteral("bottom")),
        row(cardDensity, QStringLiteral("regular"), QStringLiteral("regular")),
        row(cardHeaderStyle, QStringLiteral("vibrant"), QStringLiteral("vibrant")),
        row(showWhileScreenSharing, true),
        row(panelLastDisplayID, 0),
        row(panelWindowOriginX, 0.0),
        row(panelWindowOriginY, 0.0),
        row(pasteStackOriginX, 0.0),
        row(pasteStackOriginY, 0.0),

        row(soundEffects, true),
        row(showInMenuBar, true),
        // 0 keeps the history for ever, as any value below 1 does; the top keeps date arithmetic in range.
        clamped(retentionDays, 30, 0, 36'500),
        // Decimal gigabytes; the top keeps the byte count in range.
        clamped(storageWarningGB, 5, 0, 1'000'000),
        row(checkForUpdates, true),
        row(betaUpdates, false),
        row(lastUpdateCheck, 0.0),

        row(cloudSync, false),
        row(lastSync, 0.0),
        // A host name, an IP address, or the absolute path of a socket folder.
        row(syncServerHost, QString()),
        bounded(syncServerPort, 5432, 1, 65535),
        row(syncServerDatabase, QString()),
        row(syncServerUser, QString()),
        row(syncServerTLS, QStringLiteral("verify-full")),
        // A path, "system", or empty for libpq's own ~/.postgresql/root.crt.
        row(syncServerRootCert, QString()),
        row(syncServerPeerUser, QStringLiteral("postgres")),
        row(syncServerClientCert, QString()),
        row(syncServerClientKey, QString()),
        row(mcpEnabled, false),
        // Ports below 1024 are the system's.
        bounded(mcpPort, 47321, 1024, 65535),
        row(mcpAllowWrites, false),
        row(mcpLimitPinboards, false),
        row(mcpPinboards, QStringList{}),
        row(mcpClients, QByteArray()),
        row(mcpAccessLog, QByteArray()),
        row(imageHostHasConfiguration, false),

        row(activationHotKey, QByteArray()),
        row(previousPinboardHotKey, QByteArray()),
        row(nextPinboardHotKey, QByteArray()),
        row(pauseCaptureHotKey, QByteArray()),
        row(pasteStackHotKey, QByteArray()),
        row(clearHistoryHotKey, QByteArray()),
    };
    return rows;
}

// The index is made from table() on the first call. A key without a row gives null, so callers
// have to test the result.
const Setting* find(const QString& key) {
    static const QHash<QString, const Setting*> index = [] {
        QHash<QString, const Setting*> byKey;
        for (const Setting& setting : table())
            byKey.insert(setting.key, &setting);
        return byKey;
    }();
    return index.value(key, nullptr);
}

const QList<const RetiredKey*>& retired() {
    using namespace Retired;
    static const QList<const RetiredKey*> keys = {
        &imageHostProvider,   &imageHostEndpoint,      &imageHostRegion,     &imageHostBucket,  &imageHostAccessKeyID,
        &imageHostPathPrefix, &imageHostPublicBaseURL, &imageHostLinkFormat, &cloudChangeToken,
    };
    return keys;
}

const Setting& detail::rowOf(const QString& key, Type type) {
    const Setting* setting = find(key);
    // A missing row or a type that differs is a programming error, not bad user data, so the
    // process ends here with the key's name. A new key therefore needs its row in table() with the
    // same type.
    if (!setting || setting->type != type)
        qFatal("Settings: the key %s has no row of its type", qPrintable(key));
    return *setting;
}

std::optional<bool> stored(const UserDefaults& defaults, const Key<bool>& key) {
    return defaults.boolValue(key);
}

std::optional<qint64> stored(const UserDefaults& defaults, const Key<qint64>& key) {
    const std::optional<qint64> value = defaults.integerValue(key);
    // Nothing comes back both when no integer is stored and when the range rejects it, so a caller
    // cannot tell the two apart. The stored value itself is not rewritten.
    return value ? within(key.row(), *value) : std::nullopt;
}

std::optional<double> stored(const UserDefaults& defaults, const Key<double>& key) {
    const std::optional<double> value = defaults.doubleValue(key);
    return value ? within(key.row(), *value) : std::nullopt;
}

std::optional<QString> stored(const UserDefaults& defaults, const Key<QString>& key) {
    return defaults.stringValue(key);
}

std::optional<QStringList> stored(const UserDefaults& defaults, const Key<QStringList>& key) {
    return defaults.stringArrayValue(key);
}

std::optional<QByteArray> stored(const UserDefaults& defaults, const Key<QByteArray>& key) {
    return defaults.dataValue(key);
}

double shapedNumber(const Key<double>& key, std::optional<double> candidate) {
    // The finite test has to come before the range: NaN compares false with both limits and would
    // pass through within() unchanged. An infinity is dropped here too, so it gives the fallback
    // and is not moved to the top of the range.
    if (candidate && std::isfinite(*candidate))
        candidate = within(key.row(), *candidate);
    else
        candidate.reset();
    // One path for an absent, non-finite or rejected candidate, so the caller gets a number in
    // each case. For pasteStackDelay 5.0 gives 2.0 and -1.0 gives the fallback.
    return candidate.value_or(fallback(key));
}

QMetaObject::Connection observe(const UserDefaults& defaults, const KeyName& key, const QObject* context,
                                std::function<void()> callback) {
    // The signal reports changes of every key, so the name is compared on each one. The name and
    // callback are held by value, and the connection ends with `context`.
    return QObject::connect(&defaults, &UserDefaults::changed, context,
                            [name = key.name(), callback = std::move(callback)](const QString& changed) {
                                if (changed == name)
                                    callback();
                            });
}

QMetaObject::Connection observe(const UserDefaults& defaults,
                                std::initializer_list<std::reference_wrapper<const KeyName>> keys,
                                const QObject* context, std::function<void()> callback) {
    // The names are copied out because the initializer list lives only for the call. A key given
    // twice counts once.
    QSet<QString> names;
    for (const KeyName& key : keys)
        names.insert(key.name());
    return QObject::connect(&defaults, &UserDefaults::changed, context,
                            [names = std::move(names), callback = std::move(callback)](const QString& changed) {
                                // The signal carries one key, so a change to two of the watched
                                // keys runs the callback twice. A callback that does costly work
                                // should expect that.
                                if (names.contains(changed))
                                    callback();
                            });
}

} // namespace Settings

void SettingsDefaults::registerDefaults(UserDefaults& defaults) {
    // The values are gathered first and handed over in one call. Rows without a registered value
    // are left out, and for those a read that finds nothing stored relies on the row's fallback.
    QVariantMap values;
    for (const Settings::Setting& setting : Settings::table()) {
        if (setting.registered)
            values.insert(setting.key, *setting.registered);
    }
    defaults.registerDefaults(values);
}
