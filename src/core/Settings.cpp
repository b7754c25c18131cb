#include "core/Settings.h"

#include "core/UserDefaults.h"

#include <QHash>
#include <algorithm>
#include <limits>

namespace Settings {

namespace {

using T = Type;

Setting row(const QString& key, Type type, QVariant fallback, std::optional<QVariant> registered = std::nullopt) {
    return Setting{key, type, std::move(fallback), std::move(registered), std::nullopt, std::nullopt};
}

Setting clamped(const QString& key, qint64 fallback, qint64 minimum, qint64 maximum) {
    return Setting{key, Type::integer, fallback, std::nullopt, minimum, maximum};
}

const Setting& required(const QString& key, Type type) {
    const Setting* setting = find(key);
    Q_ASSERT_X(setting, "Settings", qPrintable(QStringLiteral("unknown key ") + key));
    Q_ASSERT_X(setting->type == type, "Settings", qPrintable(QStringLiteral("wrong type for ") + key));
    return *setting;
}

} // namespace

const QList<Setting>& table() {
    using namespace Keys;
    static const QList<Setting> rows = {
        row(capturePaused, T::boolean, false),
        row(hasCompletedOnboarding, T::boolean, false),
        row(ignoreConcealed, T::boolean, true),
        row(ignoreTransient, T::boolean, true),
        // Password managers whose copies are never recorded. A store without the registration (tests, a
        // caller's own defaults) excludes nothing.
        row(excludedApps, T::textList, QStringList{},
            QStringList{QStringLiteral("org.keepassxc.KeePassXC"), QStringLiteral("org.gnome.seahorse.Application")}),
        row(ignoreSecrets, T::boolean, true, true),
        row(captureRules, T::data, QByteArray()),
        row(generateLinkPreviews, T::boolean, true, true),
        row(recognizeImageText, T::boolean, true),

        row(pasteToActiveApp, T::boolean, true),
        row(alwaysPlainText, T::boolean, false),
        row(pasteStackPlainText, T::boolean, false),
        row(suggestClips, T::boolean, true),
        row(quickPasteModifier, T::text, QStringLiteral("command")),
        row(plainTextModifier, T::text, QStringLiteral("shift")),

        row(language, T::text, QStringLiteral("system")),
        row(panelPosition, T::text, QStringLiteral("bottom"), QStringLiteral("bottom")),
        row(cardDensity, T::text, QStringLiteral("regular"), QStringLiteral("regular")),
        row(cardHeaderStyle, T::text, QStringLiteral("vibrant"), QStringLiteral("vibrant")),
        row(showWhileScreenSharing, T::boolean, true),
        row(panelLastDisplayID, T::integer, 0),
        row(panelWindowOriginX, T::number, 0.0),
        row(panelWindowOriginY, T::number, 0.0),

        row(soundEffects, T::boolean, true),
        row(showInMenuBar, T::boolean, true),
        // 0 keeps the history for ever, as any value below 1 does; the top keeps date arithmetic in range.
        clamped(retentionDays, 30, 0, 36'500),
        // Decimal gigabytes; the top keeps the byte count in range.
        clamped(storageWarningGB, 5, 0, 1'000'000),
        row(checkForUpdates, T::boolean, true),
        row(betaUpdates, T::boolean, false),
        row(lastUpdateCheck, T::number, 0.0),

        row(cloudSync, T::boolean, false),
        row(lastSync, T::number, 0.0),
        row(mcpEnabled, T::boolean, false),
        row(mcpAllowWrites, T::boolean, false),
        row(mcpLimitPinboards, T::boolean, false),
        row(mcpPinboards, T::textList, QStringList{}),
        row(mcpClients, T::data, QByteArray()),
        row(mcpAccessLog, T::data, QByteArray()),

        row(activationHotKey, T::data, QByteArray()),
        row(previousPinboardHotKey, T::data, QByteArray()),
        row(nextPinboardHotKey, T::data, QByteArray()),
        row(pauseCaptureHotKey, T::data, QByteArray()),
        row(pasteStackHotKey, T::data, QByteArray()),
        row(clearHistoryHotKey, T::data, QByteArray()),
    };
    return rows;
}

const Setting* find(const QString& key) {
    static const QHash<QString, const Setting*> index = [] {
        QHash<QString, const Setting*> byKey;
        for (const Setting& setting : table())
            byKey.insert(setting.key, &setting);
        return byKey;
    }();
    return index.value(key, nullptr);
}

bool boolValue(const UserDefaults& defaults, const QString& key) {
    const Setting& setting = required(key, Type::boolean);
    return defaults.boolValue(key).value_or(setting.fallback.toBool());
}

qint64 integerValue(const UserDefaults& defaults, const QString& key) {
    const Setting& setting = required(key, Type::integer);
    const std::optional<qint64> stored = defaults.integerValue(key);
    if (!stored)
        return setting.fallback.toLongLong();
    return std::clamp(*stored, setting.minimum.value_or(std::numeric_limits<qint64>::min()),
                      setting.maximum.value_or(std::numeric_limits<qint64>::max()));
}

double numberValue(const UserDefaults& defaults, const QString& key) {
    const Setting& setting = required(key, Type::number);
    return defaults.doubleValue(key).value_or(setting.fallback.toDouble());
}

QString textValue(const UserDefaults& defaults, const QString& key) {
    const Setting& setting = required(key, Type::text);
    return defaults.stringValue(key).value_or(setting.fallback.toString());
}

QStringList textListValue(const UserDefaults& defaults, const QString& key) {
    const Setting& setting = required(key, Type::textList);
    return defaults.stringArrayValue(key).value_or(setting.fallback.toStringList());
}

std::optional<QByteArray> dataValue(const UserDefaults& defaults, const QString& key) {
    required(key, Type::data);
    return defaults.dataValue(key);
}

} // namespace Settings

void SettingsDefaults::registerDefaults(UserDefaults& defaults) {
    QVariantMap values;
    for (const Settings::Setting& setting : Settings::table()) {
        if (setting.registered)
            values.insert(setting.key, *setting.registered);
    }
    defaults.registerDefaults(values);
}
