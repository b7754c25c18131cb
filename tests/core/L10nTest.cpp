/*
 * Follows the interface language from the system's preferred list or the stored setting, through
 * lookup of a text, to the translation tables in the source tree. L10n::shared() is one object for
 * the whole test program, so tests that change its language save the previous one and restore it.
 * Tests that attach settings detach them again, because those settings are local objects. The last
 * test reads the tables directly and compares them with each other.
 */
#include "core/L10n.h"
#include "core/NotificationCenter.h"
#include "core/UserDefaults.h"

#include "TestSupport.h"
#include "support/SourceTree.h"

#include <QDir>
#include <QFile>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace {
// Overrides the preferred languages for one block. The end of the block sets en-US, not the list
// that was there before, so scopes should not be nested.
struct PreferredScope {
    explicit PreferredScope(const QStringList& languages) { L10n::setPreferredLanguagesOverride(languages); }
    ~PreferredScope() { L10n::setPreferredLanguagesOverride(QStringList{QStringLiteral("en-US")}); }
};
} // namespace

TEST(AppLanguage, MatchPicksTheFirstKnownIdentifier) {
    // The list is walked in order and unknown languages are passed over: nl, de-AT gives German,
    // while nl, sv knows neither and falls back to English. Case and the choice of - or _ do not
    // matter. For Chinese the script or region picks the variant, and "in" is the old code for
    // Indonesian.
    const struct {
        QStringList preferred;
        AppLanguage expected;
    } cases[] = {
        {{"zh-Hant-TW", "en"}, AppLanguage::traditionalChinese},
        {{"zh_HK"}, AppLanguage::traditionalChinese},
        {{"zh-MO"}, AppLanguage::traditionalChinese},
        {{"zh-CN"}, AppLanguage::simplifiedChinese},
        {{"zh-Hans-SG"}, AppLanguage::simplifiedChinese},
        {{"nl", "de-AT"}, AppLanguage::german},
        {{"nl", "sv"}, AppLanguage::english},
        {{}, AppLanguage::english},
        {{"in-ID"}, AppLanguage::indonesian},
        {{"id"}, AppLanguage::indonesian},
        {{"pt-PT"}, AppLanguage::portuguese},
        {{"JA_jp"}, AppLanguage::japanese},
        {{"en-GB", "fr"}, AppLanguage::english},
        {{"xx", "ar-EG"}, AppLanguage::arabic},
        {{"hi-IN"}, AppLanguage::hindi},
        {{"ru"}, AppLanguage::russian},
        {{"ko-KR"}, AppLanguage::korean},
        {{"es-419"}, AppLanguage::spanish},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AppLanguages::match(c.preferred), c.expected) << c.preferred.join(',').toStdString();
}

TEST(AppLanguage, RawValuesAndLabels) {
    EXPECT_EQ(AppLanguages::all().size(), 14u);
    // Every raw value must lead back to its own language, so two languages sharing one would fail
    // here.
    for (AppLanguage l : AppLanguages::all())
        EXPECT_EQ(AppLanguages::fromRawValue(AppLanguages::rawValue(l)), l);
    // Raw values are what the settings store. Changing one would make a stored choice unreadable,
    // and it would then count as the system language.
    EXPECT_EQ(AppLanguages::rawValue(AppLanguage::simplifiedChinese), QStringLiteral("chinese"));
    EXPECT_EQ(AppLanguages::rawValue(AppLanguage::traditionalChinese), QStringLiteral("traditional-chinese"));
    EXPECT_EQ(AppLanguages::code(AppLanguage::portuguese), QStringLiteral("pt-BR"));
    EXPECT_EQ(AppLanguages::localeIdentifier(AppLanguage::arabic), QStringLiteral("ar"));
    EXPECT_EQ(AppLanguages::label(AppLanguage::german), QStringLiteral("Deutsch"));
    EXPECT_FALSE(AppLanguages::fromRawValue(QStringLiteral("English")));
}

TEST(L10n, StoredLanguageDefaultsToSystem) {
    UserDefaults defaults;
    EXPECT_EQ(L10n::storedLanguage(defaults), AppLanguage::system);
    // An unknown name, and below it a value of the wrong type, both count as no choice instead of
    // failing.
    defaults.set(QStringLiteral("language"), QStringLiteral("klingon"));
    EXPECT_EQ(L10n::storedLanguage(defaults), AppLanguage::system);
    defaults.set(QStringLiteral("language"), 3);
    EXPECT_EQ(L10n::storedLanguage(defaults), AppLanguage::system);
    defaults.set(QStringLiteral("language"), QStringLiteral("traditional-chinese"));
    EXPECT_EQ(L10n::storedLanguage(defaults), AppLanguage::traditionalChinese);
}

TEST(L10n, SystemLanguageFollowsPreferredLanguages) {
    const AppLanguage previous = L10n::shared().language();
    // Set once, outside the loop: under the system setting the language must follow each new
    // preferred list by itself.
    L10n::shared().setLanguage(AppLanguage::system);
    const struct {
        QStringList preferred;
        const char* file;
    } cases[] = {
        {{"zh-Hant-TW", "en"}, "檔案"}, {{"zh_HK"}, "檔案"},    {{"zh-CN"}, "文件"},
        {{"nl", "de-AT"}, "Datei"},     {{"nl", "sv"}, "File"},
    };
    for (const auto& c : cases) {
        // Ends with each round, after the lookup that depends on it.
        PreferredScope scope(c.preferred);
        EXPECT_EQ(L10n::t(QStringLiteral("File")), QString::fromUtf8(c.file)) << c.preferred.join(',').toStdString();
    }
    L10n::shared().setLanguage(previous);
}

TEST(L10n, MissingKeysAndEnglishReturnTheKey) {
    const AppLanguage previous = L10n::shared().language();
    L10n::shared().setLanguage(AppLanguage::english);
    EXPECT_EQ(L10n::t(QStringLiteral("Files")), QStringLiteral("Files"));
    L10n::shared().setLanguage(AppLanguage::japanese);
    EXPECT_EQ(L10n::t(QStringLiteral("Files")), QStringLiteral("ファイル"));
    // A text without a translation comes back as its key, so the user sees English instead of a
    // blank.
    EXPECT_EQ(L10n::t(QStringLiteral("No such text")), QStringLiteral("No such text"));
    // Taken after the Japanese lookups above, so the table is already loaded and another key must
    // not load it again.
    const int loads = L10n::shared().tableLoadCount();
    L10n::t(QStringLiteral("Image"));
    EXPECT_EQ(L10n::shared().tableLoadCount(), loads); // cached
    L10n::shared().setLanguage(previous);
}

// The application attaches its settings once at start: the stored choice applies from then on, and a choice made
// while detached (tests) is kept nowhere.
TEST(L10n, AttachingReadsTheStoredLanguage) {
    testApplication();
    const AppLanguage previous = L10n::shared().language();
    UserDefaults defaults;
    defaults.set(QStringLiteral("language"), QStringLiteral("german"));
    // The stored language is taken over at the moment of attaching, with no call to setLanguage.
    L10n::shared().attach(&defaults, nullptr);
    EXPECT_EQ(L10n::shared().language(), AppLanguage::german);
    // Detached before the next change, which would otherwise overwrite the stored value. It also
    // keeps L10n from using the local settings after they are gone.
    L10n::shared().attach(nullptr, nullptr);
    L10n::shared().setLanguage(AppLanguage::french);
    EXPECT_EQ(defaults.stringValue(QStringLiteral("language")), QStringLiteral("german"));
    L10n::shared().setLanguage(previous);
}

TEST(L10n, SettingTheLanguageStoresAndPostsEveryTime) {
    testApplication();
    UserDefaults defaults;
    const AppLanguage previous = L10n::shared().language();
    L10n::shared().attach(&defaults, &NotificationCenter::defaultCenter());
    int posts = 0;
    QObject context;
    NotificationCenter::defaultCenter().observe(Notifications::languageChanged, &context,
                                                [&posts](const QVariant&) { ++posts; });
    L10n::shared().setLanguage(AppLanguage::korean);
    EXPECT_EQ(defaults.stringValue(QStringLiteral("language")), QStringLiteral("korean"));
    // The language is the same as before, yet a second post is expected: observers are told of
    // every call, not only of changes.
    L10n::shared().setLanguage(AppLanguage::korean);
    EXPECT_EQ(posts, 2);
    EXPECT_EQ(L10n::shared().language(), AppLanguage::korean);
    // Still attached, so this stores and posts once more, after the checks. Detaching comes last
    // but before the local settings are destroyed.
    L10n::shared().setLanguage(previous);
    L10n::shared().attach(nullptr, nullptr);
}

// Every string table is a JSON object with sorted keys, and all tables translate the same keys.
TEST(StringTables, CompleteAndSorted) {
    const QDir folder(SourceTree::path(QStringLiteral("resources/translations")));
    // The first table read becomes the reference for the keys of all the later ones.
    std::optional<QStringList> reference;
    QString referenceName;
    for (AppLanguage l : AppLanguages::all()) {
        // English needs no table, since the keys are the English texts.
        if (AppLanguages::code(l) == QStringLiteral("en"))
            continue;
        const QString name = AppLanguages::code(l) + QStringLiteral(".json");
        QFile file(folder.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
        const QByteArray bytes = file.readAll();
        // The ordered type keeps the keys as they stand in the file; the plain json type would
        // sort them and hide any disorder. With exceptions turned off, a syntax error gives a
        // value that is no object, which the next check reports.
        const auto document =
            nlohmann::ordered_json::parse(bytes.constData(), bytes.constData() + bytes.size(), nullptr, false);
        ASSERT_TRUE(document.is_object()) << name.toStdString();
        QStringList keys;
        for (auto it = document.begin(); it != document.end(); ++it) {
            keys << QString::fromStdString(it.key());
            EXPECT_TRUE(it.value().is_string() && !it.value().get<std::string>().empty()) << it.key();
        }
        QStringList sorted = keys;
        // Order is by UTF-8 bytes, not by a language's alphabet, so "Z" comes before "a".
        std::sort(sorted.begin(), sorted.end(),
                  [](const QString& a, const QString& b) { return a.toUtf8() < b.toUtf8(); });
        EXPECT_EQ(keys, sorted) << name.toStdString() << " keys are not sorted";
        if (!reference) {
            // The sorted list is kept, so a table that is only out of order is not also reported
            // as having different keys.
            reference = sorted;
            referenceName = name;
        } else {
            EXPECT_EQ(sorted, *reference)
                << name.toStdString() << " and " << referenceName.toStdString() << " translate different keys";
        }
    }
}
