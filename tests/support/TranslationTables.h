/*
 * Compares a set of texts with the keys of each language's JSON file and reports the gaps per
 * language.
 */
#pragma once

#include "core/L10n.h"
#include "support/SourceTree.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QStringList>
#include <gtest/gtest.h>

// Every shipped translation table, English aside, holds each of `texts`; a failure names the language
// and the texts it lacks.
inline void expectEveryTableHolds(const QSet<QString>& texts) {
    const QDir folder(SourceTree::path(QStringLiteral("resources/translations")));
    for (AppLanguage l : AppLanguages::all()) {
        const QString code = AppLanguages::code(l);
        if (l == AppLanguage::system || code == QStringLiteral("en"))
            continue;
        QFile file(folder.filePath(code + QStringLiteral(".json")));
        // A file that cannot be opened ends this function, so the languages after it are not
        // checked.
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << code.toStdString();
        // Invalid JSON gives an empty object, so every text is then reported as missing.
        const QJsonObject table = QJsonDocument::fromJson(file.readAll()).object();
        QStringList missing;
        for (const QString& text : texts) {
            if (!table.contains(text))
                missing << text;
        }
        // A QSet has no fixed order; sorting keeps the message the same between runs.
        missing.sort();
        // EXPECT rather than ASSERT, so one run reports the gaps of all languages.
        EXPECT_TRUE(missing.isEmpty()) << code.toStdString() << ": " << missing.join(QStringLiteral(" | ")).toStdString();
    }
}
