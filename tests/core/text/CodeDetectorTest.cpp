/*
 * Checks which language CodeDetector finds in a text, alone and with the id of the application it
 * was copied from. Fixture files cover plain recognition, and tables of short texts cover the
 * edges of the rules and the known terminal and editor ids. Each table row carries a name or id
 * that is printed on failure, so a row can be added without touching the loop. A last test holds
 * the raw values of CodeLanguage to a strict round trip.
 */
#include "TestSupport.h"
#include "core/text/CodeDetector.h"

#include <gtest/gtest.h>

namespace {

// One call of detect and its result. The trailing members default to what a caller without extra
// knowledge passes, so a row names them only when its rule depends on them. An empty expected
// means that no language is found.
struct DetectCase {
    const char* name;
    QString text;
    std::optional<CodeLanguage> expected;
    std::optional<QString> bundle = std::nullopt;
    bool truncated = false;
    std::optional<qint64> fullLength = std::nullopt;
};

QString fixture(const char* name) { return QString::fromUtf8(readTextFixture(QStringLiteral("code/") + name)); }

} // namespace

TEST(CodeDetector, RecognisesEachLanguageFixture) {
    const std::pair<const char*, CodeLanguage> cases[] = {
        {"sample.json", CodeLanguage::json}, {"sample.swift", CodeLanguage::swift},
        {"sample.js", CodeLanguage::javascript}, {"sample.py", CodeLanguage::python},
        {"sample.sh", CodeLanguage::shell},  {"sample.sql", CodeLanguage::sql},
        {"sample.html", CodeLanguage::html}, {"sample.css", CodeLanguage::css},
    };
    for (const auto& [file, language] : cases) {
        const QString text = fixture(file);
        // Without this, a missing fixture would look like a detection failure.
        ASSERT_FALSE(text.isEmpty()) << file;
        EXPECT_EQ(CodeDetector::detect(text), language) << file;
    }
}

TEST(CodeDetector, FollowsTheRulesAtTheirEdges) {
    // Neither line gives a language away, so the result hangs on the source application: shell
    // from a terminal, code from an editor, nothing from another application.
    const QString twoLines = QStringLiteral("first line here\n  indented (x)");
    // Many rows come in pairs that differ in one respect, so change both together. The size rules
    // apply to the trimmed text: the second row has 17 characters with its padding but 8 without,
    // which is under 12. The full length is the caller's figure and not that of the text: the same
    // 16 characters are JSON on their own and refused when said to be part of 128001. The closing
    // tag after 5000 characters counts for whole text only, since the end of truncated text is not
    // the real end.
    const DetectCase cases[] = {
        {"11 bytes", QStringLiteral("{\"a\":1,\"b\"}").left(11), std::nullopt},
        {"trimmed under 12 bytes", QStringLiteral("   {\"a\": 1}      "), std::nullopt},
        {"full length too long", QStringLiteral("{\"key\": \"value\"}"), std::nullopt, std::nullopt, false, 128001},
        {"single-line json", QStringLiteral("{\"key\": \"value\"}"), CodeLanguage::json},
        {"truncated json needs no closing bracket", QStringLiteral("[{\"key\": \"value\", "), CodeLanguage::json,
         std::nullopt, true},
        {"untruncated json needs its closing bracket", QStringLiteral("[{\"key\": \"value\", "), std::nullopt},
        {"brace without quote-colon is not json", QStringLiteral("{ just some words }"), std::nullopt},
        {"doctype in any case", QStringLiteral("<!DocType HTML><p>x"), CodeLanguage::html},
        {"tag pair", QStringLiteral("<div>some text</div>"), CodeLanguage::html},
        {"closing tag only in the tail", QStringLiteral("<a href=x>") + QString(5000, u'y') + QStringLiteral("</a>"),
         CodeLanguage::html},
        {"closing tag in the tail of truncated text", QStringLiteral("<a href=x>") + QString(5000, u'y') +
         QStringLiteral("</a>"), std::nullopt, std::nullopt, true},
        {"git command", QStringLiteral("git commit -m fix"), CodeLanguage::shell},
        {"prompt", QStringLiteral("$ ls -la /tmp"), CodeLanguage::shell},
        {"lower-case select", QStringLiteral("select * from clips where id = 1"), CodeLanguage::sql},
        {"select without clause", QStringLiteral("SELECT something nice"), std::nullopt},
        {"python needs a colon", QStringLiteral("x = 1\n    def run(a)"), std::nullopt},
        {"python with colon", QStringLiteral("x = 1\n    def run(a):"), CodeLanguage::python},
        {"arrow function", QStringLiteral("let f = 1\nlet g = (a) => a"), CodeLanguage::javascript},
        {"crlf lines are one line", QStringLiteral("import Foundation\r\nlet x = 1"), std::nullopt},
        {"terminal copy", twoLines, CodeLanguage::shell, QStringLiteral("org.gnome.Terminal")},
        {"editor copy", twoLines, CodeLanguage::code, QStringLiteral("code")},
        {"other application", twoLines, std::nullopt, QStringLiteral("org.example.Notes")},
        {"prose", QStringLiteral("Meeting moved to Thursday.\nBring the slides."), std::nullopt},
    };
    for (const DetectCase& c : cases)
        EXPECT_EQ(CodeDetector::detect(c.text, c.bundle, c.truncated, c.fullLength), c.expected) << c.name;
}

// What the active-application tracker reports for each terminal and editor: the desktop-file id, or the
// WM_CLASS name of a window that no desktop file claims.
TEST(CodeDetector, KnowsLinuxTerminalsAndEditorsByDesktopIdAndWindowClass) {
    // The rows that expect nothing show that this listing is not recognised by itself, so a shell
    // or code result can only come from the id.
    const QString listing = QStringLiteral("ls -la\n  total 0");
    // One application can appear under several ids, and each spelling has its own row, such as
    // "org.kde.konsole" and "konsole". An id that merely begins like a known one must not match:
    // "codeblocks-x" starts with "code" and still gives nothing.
    const std::pair<const char*, std::optional<CodeLanguage>> cases[] = {
        {"org.gnome.Terminal", CodeLanguage::shell},
        {"Gnome-terminal", CodeLanguage::shell},
        {"org.kde.konsole", CodeLanguage::shell},
        {"konsole", CodeLanguage::shell},
        {"debian-xterm", CodeLanguage::shell},
        {"XTerm", CodeLanguage::shell},
        {"Alacritty", CodeLanguage::shell},
        {"kitty", CodeLanguage::shell},
        {"com.gexperts.Tilix", CodeLanguage::shell},
        {"xfce4-terminal", CodeLanguage::shell},
        {"Xfce4-terminal", CodeLanguage::shell},
        {"code", CodeLanguage::code},
        {"com.visualstudio.code", CodeLanguage::code},
        {"org.gnome.TextEditor", CodeLanguage::code},
        {"org.kde.kate", CodeLanguage::code},
        {"org.gnome.gedit", CodeLanguage::code},
        {"Emacs", CodeLanguage::code},
        {"gvim", CodeLanguage::code},
        {"sublime_text", CodeLanguage::code},
        {"jetbrains-idea", CodeLanguage::code},
        {"jetbrains-pycharm-ce", CodeLanguage::code},
        {"com.jetbrains.PyCharm-Community", CodeLanguage::code},
        // Near misses and the other platform's ids are no editors here.
        {"org.gnome.Nautilus", std::nullopt},
        {"codeblocks-x", std::nullopt},
        {"com.apple.Terminal", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [id, expected] : cases) {
        EXPECT_EQ(CodeDetector::detect(listing, QString::fromUtf8(id)), expected) << id;
        // Despite its name, isCodeEditorBundle must hold for terminals as well: the expected value
        // is true for shell and code rows alike.
        EXPECT_EQ(CodeDetector::isCodeEditorBundle(QString::fromUtf8(id)), expected.has_value()) << id;
    }
}

TEST(CodeLanguage, RawValuesRoundTripAndRejectOthers) {
    // The eight languages with a fixture plus code make nine. A new language fails here first, as
    // a reminder to extend the tests.
    ASSERT_EQ(CodeLanguages::all().size(), 9u);
    for (CodeLanguage language : CodeLanguages::all())
        EXPECT_EQ(CodeLanguages::fromRawValue(CodeLanguages::rawValue(language)), language);
    EXPECT_EQ(CodeLanguages::rawValue(CodeLanguage::javascript), "JS/TS");
    // Matching is against raw values and not enumerator names. As the loop above proves that the
    // real JSON value is accepted, its spelling must differ from "json".
    EXPECT_FALSE(CodeLanguages::fromRawValue("json"));
    EXPECT_FALSE(CodeLanguages::fromRawValue("javascript"));
}
