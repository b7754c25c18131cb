#include "UiTestSupport.h"

#include "ui/shared/Symbols.h"

#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <gtest/gtest.h>

namespace {

// The string literals of a C++ source, comments and widgets' object names left out.
QStringList literals(const QString& source) {
    static const QRegularExpression objectName(
        QStringLiteral("setObjectName\\(\\s*(QStringLiteral\\(|QLatin1String\\(|u)?$"));
    QStringList out;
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
            const bool named = objectName.match(source.mid(std::max<qsizetype>(0, i - 60), std::min<qsizetype>(i, 60)))
                                   .hasMatch();
            QString text;
            ++i;
            while (i < n && source.at(i) != u'"') {
                if (source.at(i) == u'\\' && i + 1 < n)
                    text += source.at(i++);
                text += source.at(i++);
            }
            ++i;
            if (!named)
                out << text;
        } else {
            ++i;
        }
    }
    return out;
}

// Lower-case words that the interface's sources use for other things than symbols: settings values,
// raw values of kinds and panes, URL schemes, field names and the like. A new symbol is any other such name.
const QSet<QString>& notSymbols() {
    static const QSet<QString> words = {
        QStringLiteral("about"),     QStringLiteral("backup"),      QStringLiteral("bottom"),
        QStringLiteral("command"),   QStringLiteral("compact"),     QStringLiteral("destructive"),
        QStringLiteral("general"),   QStringLiteral("height"),      QStringLiteral("http"),
        QStringLiteral("https"),     QStringLiteral("ids"),         QStringLiteral("incomplete"),
        QStringLiteral("json"),      QStringLiteral("large"),       QStringLiteral("left"),
        QStringLiteral("mailto"),    QStringLiteral("monospace"),   QStringLiteral("name"),
        QStringLiteral("none"),      QStringLiteral("other"),       QStringLiteral("press"),
        QStringLiteral("primary"),   QStringLiteral("privacy"),     QStringLiteral("problem"),
        QStringLiteral("ready"),     QStringLiteral("regular"),     QStringLiteral("restore"),
        QStringLiteral("rich"),      QStringLiteral("right"),       QStringLiteral("rotate"),
        QStringLiteral("shift"),     QStringLiteral("shortcuts"),   QStringLiteral("subtle"),
        QStringLiteral("tel"),       QStringLiteral("terms"),       QStringLiteral("text"),
        QStringLiteral("thumbs"),    QStringLiteral("tiff"),        QStringLiteral("top"),
        QStringLiteral("unavailable"), QStringLiteral("unknown"),   QStringLiteral("vibrant"),
        QStringLiteral("width"),     QStringLiteral("window"),      QStringLiteral("x"),
        QStringLiteral("y"),
    };
    return words;
}

// Dotted names that are identifiers or file names, not symbols.
bool dottedNonSymbol(const QString& name) {
    static const QSet<QString> domains = {QStringLiteral("com"), QStringLiteral("org"), QStringLiteral("io"),
                                          QStringLiteral("net")};
    static const QSet<QString> extensions = {
        QStringLiteral("json"), QStringLiteral("sqlite"), QStringLiteral("log"),  QStringLiteral("png"),
        QStringLiteral("svg"),  QStringLiteral("txt"),    QStringLiteral("desktop"), QStringLiteral("html"),
        QStringLiteral("rtf"),  QStringLiteral("pdf"),    QStringLiteral("sorvantaboard"), QStringLiteral("xml")};
    return domains.contains(name.section(u'.', 0, 0)) || extensions.contains(name.section(u'.', -1));
}

} // namespace

// Every symbol name the interface and its model use has an SVG of our own: none is left to a desktop icon
// theme, which a minimal desktop does not have.
TEST(Symbols, EveryNameUsedInTheInterfaceHasItsOwnPicture) {
    uiTestApplication();
    static const QRegularExpression shape(QStringLiteral("^[a-z][a-z0-9]*(\\.[a-z0-9]+)*$"));
    QSet<QString> names;
    QSet<QString> missing;
    int files = 0;
    for (const char* folder : {"/src/ui", "/src/model"}) {
        QDirIterator it(QStringLiteral(SORVANTA_SOURCE_DIR) + QLatin1String(folder),
                        {QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile file(it.next());
            ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << file.fileName().toStdString();
            ++files;
            for (const QString& literal : literals(QString::fromUtf8(file.readAll()))) {
                if (!shape.match(literal).hasMatch())
                    continue;
                const bool dotted = literal.contains(u'.');
                if (dotted ? dottedNonSymbol(literal) : notSymbols().contains(literal))
                    continue;
                names.insert(literal);
                if (!Symbols::has(literal))
                    missing.insert(literal + QStringLiteral(" (") + it.fileName() + u')');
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

// The reader of the walk sees literals, not comments, and is not thrown by quotes in character literals.
TEST(Symbols, TheWalkReadsLiteralsOnly) {
    const QString source = QStringLiteral(
        "// \"in.a.comment\"\n"
        "auto a = QStringLiteral(\"pin.fill\"); /* \"block\" */ char q = '\"'; auto b = u\"x\\\"y\";\n"
        "auto url = \"https://example.org\"; // \"after\"\n"
        "w->setObjectName(QStringLiteral(\"status\")); w->setObjectName(\"copy\");\n");
    EXPECT_EQ(literals(source),
              (QStringList{QStringLiteral("pin.fill"), QStringLiteral("x\\\"y"), QStringLiteral("https://example.org")}));
}
