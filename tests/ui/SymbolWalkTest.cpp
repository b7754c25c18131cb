#include "UiTestSupport.h"

#include "ui/shared/Symbols.h"
#include "support/SourceTree.h"

#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <gtest/gtest.h>

namespace {

struct Literal {
    QString text;
    // The statement up to the literal: from the last ";", "{" or "}" before it.
    QString statement;
};

// The string literals of a C++ source with what leads up to each, comments and widgets' object names left out.
QList<Literal> literals(const QString& source) {
    static const QRegularExpression objectName(
        QStringLiteral("(setObjectName|findChild<[^>]*>)\\(\\s*(QStringLiteral\\(|QLatin1String\\(|u)?$"));
    QList<Literal> out;
    qsizetype i = 0;
    const qsizetype n = source.size();
    while (i < n) {
        const QChar c = source.at(i);
        if (c == u'/' && i + 1 < n && source.at(i + 1) == u'/') {
            while (i < n && source.at(i) != u'\n')
                ++i;
        } else if (c == u'/' && i + 1 < n && source.at(i + 1) == u'*') {
            const qsizetype end = source.indexOf(QStringLiteral("*/"), i + 2);
            i = end < 0 ? n : end + 2;
        } else if (c == u'\'') {
            // A character literal ('"' among them).
            ++i;
            while (i < n && source.at(i) != u'\'') {
                if (source.at(i) == u'\\')
                    ++i;
                ++i;
            }
            ++i;
        } else if (c == u'"') {
            const QString before = source.mid(std::max<qsizetype>(0, i - 400), std::min<qsizetype>(i, 400));
            QString text;
            ++i;
            while (i < n && source.at(i) != u'"') {
                if (source.at(i) == u'\\' && i + 1 < n)
                    text += source.at(i++);
                text += source.at(i++);
            }
            ++i;
            if (objectName.match(before.right(60)).hasMatch())
                continue;
            const qsizetype from =
                std::max({before.lastIndexOf(u';'), before.lastIndexOf(u'{'), before.lastIndexOf(u'}')}) + 1;
            out.append({text, before.mid(from)});
        } else {
            ++i;
        }
    }
    return out;
}

// Whether a literal names a symbol. A dotted name does unless it is an identifier ("com.example.app") or a file
// name; a single word does where the statement speaks of symbols, icons or pictures, or builds a menu entry or
// a message, as every call that takes a symbol does.
bool namesSymbol(const Literal& literal) {
    static const QRegularExpression shape(QStringLiteral("^[a-z][a-z0-9]*(\\.[a-z0-9]+)*$"));
    static const QRegularExpression context(
        QStringLiteral("symbol|icon|pixmap|showstatus|\\b(action|submenu|item)\\s*\\("),
        QRegularExpression::CaseInsensitiveOption);
    static const QSet<QString> domains = {QStringLiteral("com"), QStringLiteral("org"), QStringLiteral("io"),
                                          QStringLiteral("net")};
    static const QSet<QString> extensions = {
        QStringLiteral("json"), QStringLiteral("sqlite"), QStringLiteral("log"),     QStringLiteral("png"),
        QStringLiteral("svg"),  QStringLiteral("txt"),    QStringLiteral("desktop"), QStringLiteral("html"),
        QStringLiteral("rtf"),  QStringLiteral("pdf"),    QStringLiteral("sorvantaboard"), QStringLiteral("xml")};
    const QString& name = literal.text;
    if (!shape.match(name).hasMatch())
        return false;
    if (name.contains(u'.'))
        return !domains.contains(name.section(u'.', 0, 0)) && !extensions.contains(name.section(u'.', -1));
    return context.match(literal.statement).hasMatch();
}

} // namespace

// Every symbol name the interface and its model use has an SVG of our own: none is left to a desktop icon
// theme, which a minimal desktop does not have.
TEST(Symbols, EveryNameUsedInTheInterfaceHasItsOwnPicture) {
    uiTestApplication();
    QSet<QString> names;
    QSet<QString> missing;
    int files = 0;
    for (const char* folder : {"src/ui", "src/model"}) {
        QDirIterator it(SourceTree::path(QLatin1String(folder)),
                        {QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile file(it.next());
            ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << file.fileName().toStdString();
            ++files;
            for (const Literal& literal : literals(QString::fromUtf8(file.readAll()))) {
                if (!namesSymbol(literal))
                    continue;
                names.insert(literal.text);
                if (!Symbols::has(literal.text))
                    missing.insert(literal.text + QStringLiteral(" (") + it.fileName() + u')');
            }
        }
    }
    EXPECT_GT(files, 50);
    // The walk sees the symbols of menus, messages, the guide and the settings.
    for (const char* known : {"doc.on.clipboard", "trash", "eyedropper", "gearshape", "pencil", "keyboard"})
        EXPECT_TRUE(names.contains(QLatin1String(known))) << known;
    QStringList sorted = missing.values();
    sorted.sort();
    EXPECT_TRUE(sorted.isEmpty()) << "symbols without an SVG: " << sorted.join(QStringLiteral(", ")).toStdString();
}

// What the walk takes for a symbol name, on a small source: the calls that take symbols, dotted names, and
// neither comments, object names, identifiers nor ordinary words.
TEST(Symbols, TheWalkFindsSymbolNamesOnly) {
    const QString source = QStringLiteral(
        "// \"in.a.comment\" action(\"commented\")\n"
        "out.append(action(t(\"Edit\"), QStringLiteral(\"pencil\"), [] { run(\"word\"); }));\n"
        "context.showStatus(L10n::t(QStringLiteral(\"Copied\")),\n    QStringLiteral(\"eyedropper\"), tint);\n"
        "p.drawPixmap(at, Symbols::pixmap(QStringLiteral(\"xmark\"), 9, ink)); char q = '\"';\n"
        "const QString mode = QStringLiteral(\"compact\"); const QString id = QStringLiteral(\"com.example.app\");\n"
        "w->setObjectName(QStringLiteral(\"status\")); auto glyph = QStringLiteral(\"doc.on.doc\");\n");
    QStringList found;
    for (const Literal& literal : literals(source)) {
        if (namesSymbol(literal))
            found << literal.text;
    }
    EXPECT_EQ(found, (QStringList{QStringLiteral("pencil"), QStringLiteral("eyedropper"), QStringLiteral("xmark"),
                                  QStringLiteral("doc.on.doc")}));
}
