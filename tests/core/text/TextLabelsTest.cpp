/*
 * Collects the English labels of the text features and checks that the translation tables have an
 * entry for each. The English text is itself the lookup key, so the list has to be taken while
 * English is the active language. Language and default settings are shared by the process, which
 * is why they are swapped, used and put back before the tables are read.
 */
#include "TestSupport.h"
#include "core/L10n.h"
#include "core/UserDefaults.h"
#include "core/text/MergeSeparator.h"
#include "core/text/TextTransform.h"
#include "support/SourceTree.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

namespace {
// The order matters to the caller: transforms come first and the failure message last, and both
// ends are checked by position.
QStringList englishTexts() {
    QStringList texts;
    for (TextTransform t : TextTransforms::all())
        texts << TextTransforms::label(t);
    for (MergeSeparator s : MergeSeparators::all())
        texts << MergeSeparators::title(s);
    texts << TextTransforms::failureMessage();
    return texts;
}
} // namespace

TEST(TextLabels, AreLocalisedAndTranslatedInEveryTable) {
    ensureGuiApplication();
    UserDefaults defaults;
    UserDefaults& previousStandard = UserDefaults::standard();
    // The local object stands in for the standard settings, so the language changes below do not
    // go through the real ones.
    UserDefaults::setStandard(&defaults);
    const AppLanguage previous = L10n::shared().language();

    L10n::shared().setLanguage(AppLanguage::english);
    const QStringList english = englishTexts();
    EXPECT_EQ(english.first(), "UPPERCASE");
    EXPECT_TRUE(english.contains("Trim Whitespace & Blank Lines"));
    EXPECT_EQ(english.last(), "Could not transform this text.");
    L10n::shared().setLanguage(AppLanguage::german);
    EXPECT_EQ(TextTransforms::label(TextTransform::uppercase), "GROSSBUCHSTABEN");
    EXPECT_EQ(MergeSeparators::title(MergeSeparator::comma), "Kommas");
    // The standard settings have to be put back before the local object goes out of scope. Until
    // then only EXPECT is used, because a failing ASSERT would return early and leave the global
    // pointing at a dead object.
    L10n::shared().setLanguage(previous);
    UserDefaults::setStandard(&previousStandard);

    const QDir tables(SourceTree::path(QStringLiteral("resources/translations")));
    const QStringList files = tables.entryList({"*.json"}, QDir::Files);
    // A wrong directory would give an empty list and let the loop pass without checking anything.
    ASSERT_GE(files.size(), 13);
    for (const QString& file : files) {
        if (file == "en.json")
            continue;
        QFile f(tables.filePath(file));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        // Malformed JSON yields an empty object, so each key is then reported as lacking.
        const QJsonObject table = QJsonDocument::fromJson(f.readAll()).object();
        for (const QString& key : english)
            EXPECT_TRUE(table.contains(key)) << file.toStdString() << " lacks " << key.toStdString();
    }
}
