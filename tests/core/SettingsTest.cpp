#include "core/Settings.h"
#include "core/UserDefaults.h"

#include "TestSupport.h"

#include <QSet>
#include <gtest/gtest.h>

TEST(SettingsDefaults, RegisteredValuesReadButAreNotStored) {
    const QString path = testHome() + QStringLiteral("/registered/settings.json");
    UserDefaults defaults(path);
    SettingsDefaults::registerDefaults(defaults);
    EXPECT_EQ(defaults.stringValue(QStringLiteral("panelPosition")), QStringLiteral("bottom"));
    EXPECT_EQ(defaults.stringValue(QStringLiteral("cardDensity")), QStringLiteral("regular"));
    EXPECT_EQ(defaults.stringValue(QStringLiteral("cardHeaderStyle")), QStringLiteral("vibrant"));
    EXPECT_EQ(defaults.boolValue(QStringLiteral("generateLinkPreviews")), true);
    EXPECT_EQ(defaults.boolValue(QStringLiteral("ignoreSecrets")), true);
    EXPECT_EQ(defaults.stringArrayValue(QStringLiteral("excludedApps"))->size(), 2);
    defaults.set(QStringLiteral("cardDensity"), QStringLiteral("large"));
    UserDefaults reread(path);
    EXPECT_EQ(reread.object(QStringLiteral("cardDensity")), QVariant(QStringLiteral("large")));
    EXPECT_FALSE(reread.contains(QStringLiteral("panelPosition")));
}

// Reads take the stored value only when it has the key's type; integers are clamped into their range.
TEST(Settings, ReadsFallBackOnAbsentOrMistypedValuesAndClampIntegers) {
    struct Case {
        QString key;
        QVariant stored; // invalid: absent
        QVariant expected;
    };
    using namespace Settings::Keys;
    const QList<Case> cases = {
        {soundEffects, {}, true},
        {soundEffects, QStringLiteral("no"), true},
        {soundEffects, false, false},
        {capturePaused, {}, false},
        {capturePaused, 1.5, false},
        {retentionDays, {}, 30},
        {retentionDays, QStringLiteral("7"), 30},
        {retentionDays, 7, 7},
        {retentionDays, -5, 0},
        {retentionDays, qint64(1) << 40, 36'500},
        {storageWarningGB, qint64(1) << 50, 1'000'000},
        {quickPasteModifier, {}, QStringLiteral("command")},
        {quickPasteModifier, 3, QStringLiteral("command")},
        {panelPosition, QStringLiteral("left"), QStringLiteral("left")},
        {lastUpdateCheck, 12, 12.0},
        {excludedApps, {}, QStringList{}}, // nothing registered here
        {excludedApps, QVariantList{QStringLiteral("a"), 2}, QStringList{}},
        {excludedApps, QStringList{QStringLiteral("a")}, QStringList{QStringLiteral("a")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE((c.key + QStringLiteral(" = ") + c.stored.toString()).toStdString());
        UserDefaults defaults;
        if (c.stored.isValid())
            defaults.set(c.key, c.stored);
        switch (Settings::find(c.key)->type) {
        case Settings::Type::boolean:
            EXPECT_EQ(Settings::boolValue(defaults, c.key), c.expected.toBool());
            break;
        case Settings::Type::integer:
            EXPECT_EQ(Settings::integerValue(defaults, c.key), c.expected.toLongLong());
            break;
        case Settings::Type::number:
            EXPECT_EQ(Settings::numberValue(defaults, c.key), c.expected.toDouble());
            break;
        case Settings::Type::text:
            EXPECT_EQ(Settings::textValue(defaults, c.key), c.expected.toString());
            break;
        case Settings::Type::textList:
            EXPECT_EQ(Settings::textListValue(defaults, c.key), c.expected.toStringList());
            break;
        case Settings::Type::data:
            FAIL() << "no data case";
        }
    }
}

// One row per key, and a registered value of the row's own type: a slip here would change what every
// reader of the key sees.
TEST(Settings, EachKeyHasOneRowAndRegisteredValuesMatchTheirType) {
    QSet<QString> seen;
    for (const Settings::Setting& setting : Settings::table()) {
        SCOPED_TRACE(setting.key.toStdString());
        EXPECT_FALSE(seen.contains(setting.key));
        seen.insert(setting.key);
        EXPECT_EQ(Settings::find(setting.key), &setting);
        if (setting.registered)
            EXPECT_EQ(setting.registered->typeId(), setting.fallback.typeId());
    }
    EXPECT_EQ(Settings::find(QStringLiteral("noSuchKey")), nullptr);
}
