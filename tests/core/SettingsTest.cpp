/*
 * Checks the typed settings table and its key handles: what compiles, what a read gives back,
 * which values are registered and when an observer is called. The compile-time part pairs concepts
 * with static_assert, so a broken rule there stops the build before a test can run. Two of the
 * runtime tests walk Settings::table(), so a row added later is checked without a new test. Each
 * UserDefaults is local to its test or case, so stored values do not pass from one to another. The
 * last test searches the program's sources instead.
 */
#include "core/Settings.h"
#include "core/UserDefaults.h"

#include "TestSupport.h"
#include "support/Wait.h"
#include "support/SourceTree.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <type_traits>

namespace {

using namespace Settings::Keys;

// A handle's value type.
template <typename KeyPointer> using ValueOf = typename std::remove_cvref_t<std::remove_pointer_t<KeyPointer>>::Value;

// Reading a key as another type, or with a fallback of the caller's own, does not compile.
template <typename K>
concept readsAsInteger = requires(const UserDefaults& d, const K& key) {
    // A requires-expression only asks whether the call would compile, so a forbidden call gives
    // false here instead of a build error.
    Settings::integerValue(d, key);
};
template <typename K>
concept rawBool = requires(const UserDefaults& d, const K& key) {
    d.boolValue(key);
};
template <typename K>
concept rawString = requires(const UserDefaults& d, const K& key) {
    d.stringValue(key);
};
template <typename K>
concept rawWithOwnFallback = requires(const UserDefaults& d, const K& key) {
    // The call brings a fallback of its own, which could differ from the row's. Typed keys must
    // refuse it, so that a key has one fallback wherever it is read.
    d.stringOr(key, QString());
};
template <typename K>
concept readable = requires(const UserDefaults& d, const K& key) {
    Settings::value(d, key);
};
template <typename K>
concept observable = requires(const UserDefaults& d, const K& key) {
    Settings::observe(d, key, nullptr, [] {});
};

static_assert(readsAsInteger<Settings::Key<qint64>>);
static_assert(!readsAsInteger<Settings::Key<bool>>);
static_assert(!readsAsInteger<Settings::Key<double>>);
static_assert(rawBool<Settings::Key<bool>>);
static_assert(!rawBool<Settings::Key<QString>>);
static_assert(rawString<Settings::Key<QString>>);
static_assert(!rawString<Settings::Key<QStringList>>);
static_assert(!rawWithOwnFallback<Settings::Key<QString>>);
static_assert(rawWithOwnFallback<QString>, "keys outside the table keep the plain reads");
static_assert(rawString<Settings::RetiredKey>, "a retired key is still read to carry it over");
// A retired key can be read raw but has neither a checked read nor an observer, so new code cannot
// treat it as a live setting by accident.
static_assert(!readable<Settings::RetiredKey>);
static_assert(!observable<Settings::RetiredKey>);
static_assert(observable<Settings::Key<bool>>);

// Writes in place: Truncate empties the existing file instead of putting a new one at the path,
// which makes it one of the two kinds of edit the watching test needs. The file is closed when the
// function returns, so the bytes are there for the next reader.
void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

} // namespace

// Registered values live in the object and not in the file. The second object has nothing
// registered and so sees only what the file holds: cardDensity as it was set, and no
// panelPosition.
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

// Reads take the stored value only when it has the key's type; numbers outside their range are clamped or
// read as the fallback, as the row says.
TEST(Settings, ReadsFallBackOnAbsentOrMistypedValuesAndKeepNumbersInRange) {
    struct Case {
        Settings::AnyKey key;
        QVariant stored; // invalid: absent
        // Written as whatever literal is handy: qvariant_cast turns it into the key's type before
        // the comparison, so a plain 30 can stand for a qint64.
        QVariant expected;
    };
    // The two range rules differ. A retentionDays of -5 becomes 0 and 2^40 becomes 36500, the
    // nearest end, while an mcpPort of 1023 or 65536 becomes 47321, the fallback. Types widen in
    // one direction only: 12 stored under lastUpdateCheck reads as 12.0, but 8080.0 under mcpPort
    // reads as the fallback.
    const QList<Case> cases = {
        {&soundEffects, {}, true},
        {&soundEffects, QStringLiteral("no"), true},
        {&soundEffects, false, false},
        {&capturePaused, {}, false},
        {&capturePaused, 1.5, false},
        {&retentionDays, {}, 30},
        {&retentionDays, QStringLiteral("7"), 30},
        {&retentionDays, 7, 7},
        {&retentionDays, -5, 0},
        {&retentionDays, qint64(1) << 40, 36'500},
        {&storageWarningGB, qint64(1) << 50, 1'000'000},
        {&quickPasteModifier, {}, QStringLiteral("command")},
        {&quickPasteModifier, 3, QStringLiteral("command")},
        {&panelPosition, QStringLiteral("left"), QStringLiteral("left")},
        {&lastUpdateCheck, 12, 12.0},
        {&excludedApps, {}, QStringList{}}, // nothing registered here
        {&excludedApps, QVariantList{QStringLiteral("a"), 2}, QStringList{}},
        {&excludedApps, QStringList{QStringLiteral("a")}, QStringList{QStringLiteral("a")}},
        // A port outside its range is no port: the fallback, not the nearest end.
        {&mcpPort, {}, 47321},
        {&mcpPort, 1023, 47321},
        {&mcpPort, 1024, 1024},
        {&mcpPort, 65535, 65535},
        {&mcpPort, 65536, 47321},
        {&mcpPort, 8080.0, 47321},
        {&syncServerPort, {}, 5432},
        {&syncServerPort, 0, 5432},
        {&syncServerPort, 1, 1},
        {&syncServerPort, 70000, 5432},
        // The paste stack's delay: at or below zero the fallback, above the top the top.
        {&pasteStackDelay, {}, 0.25},
        {&pasteStackDelay, 0, 0.25},
        {&pasteStackDelay, -1.0, 0.25},
        {&pasteStackDelay, 1e-9, 1e-9},
        {&pasteStackDelay, 0.5, 0.5},
        {&pasteStackDelay, 5, 2.0},
        {&syncServerTLS, {}, QStringLiteral("verify-full")},
        {&syncServerPeerUser, true, QStringLiteral("postgres")},
        {&imageHostHasConfiguration, {}, false},
    };
    for (const Case& c : cases) {
        std::visit(
            [&](auto* key) {
                using T = ValueOf<decltype(key)>;
                SCOPED_TRACE((key->name() + QStringLiteral(" = ") + c.stored.toString()).toStdString());
                // A new object for each case, with nothing registered, so a stored value cannot
                // leak into the next case and the fallback must come from the row.
                UserDefaults defaults;
                if (c.stored.isValid())
                    defaults.set(*key, c.stored);
                EXPECT_EQ(Settings::value(defaults, *key), qvariant_cast<T>(c.expected));
            },
            c.key);
    }
}

// Every row read through its own handle: absent, or stored as any other type, it reads as its fallback; stored
// as its own type it reads back. A slip in a row or a handle would change what every reader of the key sees.
TEST(Settings, EveryRowReadsThroughItsHandle) {
    const QList<QVariant> samples = {
        true,
        qint64(3),
        2.5,
        QStringLiteral("text"),
        QByteArray("data"),
        QVariantList{QStringLiteral("a"), QStringLiteral("b")},
        QVariantMap{{QStringLiteral("k"), 1}},
    };
    for (const Settings::Setting& row : Settings::table()) {
        std::visit(
            [&](auto* key) {
                using T = ValueOf<decltype(key)>;
                SCOPED_TRACE(row.key.toStdString());
                // Compared by address: the handle must lead back to this very row, not to one with
                // equal contents. A handle tied to another row of the same type would compile and
                // still read the wrong key.
                EXPECT_EQ(&key->row(), &row);
                EXPECT_EQ(key->name(), row.key);
                EXPECT_EQ(row.type, Settings::TypeOf<T>::value);
                EXPECT_EQ(row.fallback.metaType(), QMetaType::fromType<T>());
                EXPECT_TRUE(!row.range || row.type == Settings::Type::integer || row.type == Settings::Type::number);

                UserDefaults defaults;
                EXPECT_EQ(Settings::value(defaults, *key), Settings::fallback(*key)) << "absent";
                EXPECT_EQ(Settings::stored(defaults, *key), std::nullopt) << "absent";
                for (const QVariant& sample : samples) {
                    defaults.set(*key, sample);
                    // Two other types count as the row's own: an integer under a number row, and a
                    // QVariantList under a text list row. The list sample holds strings only,
                    // since a mixed list would read as the fallback.
                    const bool ownType =
                        sample.metaType() == row.fallback.metaType() ||
                        (row.type == Settings::Type::number && sample.typeId() == QMetaType::LongLong) ||
                        (row.type == Settings::Type::textList && sample.typeId() == QMetaType::QVariantList);
                    SCOPED_TRACE(sample.typeName());
                    if (!ownType) {
                        // A mistyped value looks like an absent one to both reads: value() gives
                        // the fallback and stored() gives nullopt.
                        EXPECT_EQ(Settings::value(defaults, *key), Settings::fallback(*key));
                        EXPECT_EQ(Settings::stored(defaults, *key), std::nullopt);
                    } else if (!row.range) {
                        // Rows with a range are left out, because a sample may be clamped or
                        // replaced there: the 3 stored under mcpPort reads as 47321.
                        EXPECT_EQ(Settings::value(defaults, *key), qvariant_cast<T>(sample));
                    }
                }
            },
            row.handle);
    }
}

// One row per key, and a registered value of the row's own type: a slip here would change what every
// reader of the key sees.
TEST(Settings, EachKeyHasOneRowAndRegisteredValuesMatchTheirType) {
    // Shared by both loops, so a name used for a live row and for a retired key is caught as well
    // as a name used twice in one list.
    QSet<QString> seen;
    for (const Settings::Setting& setting : Settings::table()) {
        SCOPED_TRACE(setting.key.toStdString());
        EXPECT_FALSE(seen.contains(setting.key));
        seen.insert(setting.key);
        EXPECT_EQ(Settings::find(setting.key), &setting);
        if (setting.registered) {
            EXPECT_EQ(setting.registered->typeId(), setting.fallback.typeId());
        }
    }
    EXPECT_EQ(Settings::find(QStringLiteral("noSuchKey")), nullptr);
    // A retired key is never a row, so nothing reads it as a live setting.
    for (const Settings::RetiredKey* key : Settings::retired()) {
        SCOPED_TRACE(key->name().toStdString());
        EXPECT_EQ(Settings::find(*key), nullptr);
        EXPECT_FALSE(seen.contains(key->name()));
        seen.insert(key->name());
    }
}

// A step at a time, the count of calls so far: only a change of the observed key's value calls.
TEST(SettingsObserve, CallsOncePerRealChangeOfTheKey) {
    UserDefaults defaults;
    QObject context;
    int calls = 0;
    std::optional<bool> seen;
    Settings::observe(defaults, showInMenuBar, &context, [&] {
        ++calls;
        seen = defaults.boolValue(showInMenuBar);
    });
    // The steps build on each other and the counts run on, so their order matters. What is
    // compared is the effective value, stored or registered: with nothing stored, registering
    // false is a change from absent to false (4 to 5), and storing the same false after it changes
    // nothing (still 5).
    const struct {
        const char* step;
        std::function<void()> act;
        int calls;
    } steps[] = {
        {"stored off", [&] { defaults.set(showInMenuBar, false); }, 1},
        {"stored off again", [&] { defaults.set(showInMenuBar, false); }, 1},
        {"another key", [&] { defaults.set(soundEffects, false); }, 1},
        {"stored on", [&] { defaults.set(showInMenuBar, true); }, 2},
        {"another type", [&] { defaults.set(showInMenuBar, QStringLiteral("yes")); }, 3},
        {"removed", [&] { defaults.remove(showInMenuBar); }, 4},
        {"removed again", [&] { defaults.remove(showInMenuBar); }, 4},
        {"registered",
         [&] {
             defaults.registerDefaults({{showInMenuBar, false}});
         },
         5},
        {"stored as registered", [&] { defaults.set(showInMenuBar, false); }, 5},
    };
    for (const auto& s : steps) {
        s.act();
        EXPECT_EQ(calls, s.calls) << s.step;
    }
    EXPECT_EQ(seen, std::optional<bool>(false)) << "the callback reads the new value";
}

TEST(SettingsObserve, EndsWithItsContextOrItsConnection) {
    UserDefaults defaults;
    auto context = std::make_unique<QObject>();
    QObject other;
    int gone = 0, disconnected = 0, several = 0;
    // Three observers with three fates: the first ends with its context, the second with its
    // connection, and the third stays connected throughout as the control.
    Settings::observe(defaults, soundEffects, context.get(), [&] { ++gone; });
    const QMetaObject::Connection connection =
        Settings::observe(defaults, soundEffects, &other, [&] { ++disconnected; });
    Settings::observe(defaults, {soundEffects, retentionDays}, &other, [&] { ++several; });
    defaults.set(soundEffects, false);
    EXPECT_EQ(gone, 1);
    EXPECT_EQ(disconnected, 1);

    context.reset();
    QObject::disconnect(connection);
    // The third observer has one call from the earlier set. This change makes two and
    // retentionDays three; capturePaused is not in its list and adds none.
    defaults.set(soundEffects, true);
    defaults.set(retentionDays, 7);
    defaults.set(capturePaused, true);
    EXPECT_EQ(gone, 1);
    EXPECT_EQ(disconnected, 1);
    EXPECT_EQ(several, 3) << "once per change of either key";
}

// The file edited by another program while the defaults watch it: in place, then replaced the way editors save.
TEST(SettingsObserve, FollowsEditsOfTheFile) {
    testApplication();
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("settings.json"));
    UserDefaults defaults(path);
    defaults.set(showInMenuBar, true);
    defaults.set(soundEffects, true);
    defaults.watchForExternalChanges();
    QObject context;
    QList<bool> shown;
    int sound = 0;
    Settings::observe(defaults, showInMenuBar, &context,
                      [&] { shown << Settings::boolValue(defaults, showInMenuBar); });
    Settings::observe(defaults, soundEffects, &context, [&] { ++sound; });

    // soundEffects is written with the value it already has, so a reload that called every
    // observer would show up in the sound count.
    writeFile(path, R"({"showInMenuBar": false, "soundEffects": true})");
    // ASSERT, because the next edit must not start until this one has been seen; otherwise the two
    // could merge and shown would not hold both values.
    ASSERT_TRUE(waitUntil([&] { return shown.size() == 1; }));

    const QString edited = dir.filePath(QStringLiteral("edited.json"));
    writeFile(edited, R"({"showInMenuBar": true, "soundEffects": true})");
    std::filesystem::rename(edited.toStdString(), path.toStdString()); // over the old file, in one step
    ASSERT_TRUE(waitUntil([&] { return shown.size() == 2; }));
    EXPECT_EQ(shown, (QList<bool>{false, true}));
    EXPECT_EQ(sound, 0) << "an unchanged key is not called";
}

// Each key's name is spelled in one place of the program, its declaration: a second spelling is a copy that
// could drift from the table.
TEST(Settings, EachKeyIsSpelledOnceInTheProgram) {
    // Names are counted with their quotes, so a key that is part of a longer key, or stands in the
    // code as an identifier, is not counted. The total for a name runs over all .h and .cpp files
    // under src.
    QHash<QString, int> spellings;
    QStringList names;
    for (const Settings::Setting& setting : Settings::table())
        names << setting.key;
    for (const Settings::RetiredKey* key : Settings::retired())
        names << key->name();
    QDirIterator files(SourceTree::path(QStringLiteral("src")), {QStringLiteral("*.h"), QStringLiteral("*.cpp")},
                       QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        QFile file(files.next());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << file.fileName().toStdString();
        const QString text = QString::fromUtf8(file.readAll());
        for (const QString& name : names) {
            if (const qsizetype count = text.count(u'"' + name + u'"'))
                spellings[name] += int(count);
        }
    }
    // A name that was not found gives 0 here, so a key missing from the sources fails just as one
    // spelled twice does.
    for (const QString& name : names)
        EXPECT_EQ(spellings.value(name), 1) << name.toStdString();
}
