/*
 * Classifies text by trying rules in a fixed order and returning at the first match. JSON and HTML
 * are recognised mainly by their outer characters, shell and SQL by their opening words, and
 * Swift, Python, JavaScript and CSS by marks in a text of several lines. The source application
 * matters only when none of these matched; symbols or indentation then decide. Texts outside the
 * length limits are turned away first, and the rules work mostly on a trimmed sample from the
 * front, so the cost stays small for long clips.
 */
#include "core/text/CodeDetector.h"

#include "core/text/TextUnits.h"

#include <QStringView>
#include <array>
#include <vector>

namespace CodeDetector {

namespace {

// Measured in UTF-8 bytes and tested twice, before and after trimming, so blanks cannot make up
// the length.
constexpr qsizetype minimumBytes = 12;
// Compared with fullLength when the caller gives it, otherwise with the UTF-8 length of the text
// at hand.
constexpr qint64 maximumFullLength = 128000;
constexpr qsizetype sampleCharacters = 4096;
constexpr qsizetype headCharacters = 32;
constexpr qsizetype tailCharacters = 256;
// With 24 splits splitLines() returns at most 25 lines, and the last one then holds the whole rest
// of the sample.
constexpr qsizetype maxLineSplits = 24;
constexpr qsizetype prefixLines = 20;

enum class EditorRole { terminal, editor };

struct EditorEntry {
    QStringView id;
    EditorRole role;
    bool prefix = false; // the id starts a family of ids (one per JetBrains IDE and edition)
};

// Terminals and code editors by what the active-application tracker reports: the desktop-file id of the
// window's application, or the WM_CLASS name when no desktop file claims the window. Compared without case,
// since WM_CLASS class and instance names differ only in case ("XTerm", "xterm").
constexpr EditorRole terminal = EditorRole::terminal;
constexpr EditorRole editor = EditorRole::editor;
const EditorEntry editorTable[] = {
    // GNOME Terminal
    {u"org.gnome.Terminal", terminal},
    {u"gnome-terminal", terminal},
    {u"gnome-terminal-server", terminal},
    // Konsole
    {u"org.kde.konsole", terminal},
    {u"konsole", terminal},
    // xterm (Debian ships its entries as debian-xterm and debian-uxterm)
    {u"xterm", terminal},
    {u"uxterm", terminal},
    {u"debian-xterm", terminal},
    {u"debian-uxterm", terminal},
    // Alacritty
    {u"Alacritty", terminal},
    {u"org.alacritty.Alacritty", terminal},
    // kitty
    {u"kitty", terminal},
    // Tilix
    {u"com.gexperts.Tilix", terminal},
    {u"tilix", terminal},
    // xfce4-terminal
    {u"xfce4-terminal", terminal},
    {u"org.xfce.terminal", terminal},
    // VS Code: package, OSS build, Insiders, Flatpak, Snap
    {u"code", editor},
    {u"code-oss", editor},
    {u"code-insiders", editor},
    {u"code - insiders", editor},
    {u"com.visualstudio.code", editor},
    {u"com.visualstudio.code-oss", editor},
    {u"code_code", editor},
    // GNOME Text Editor
    {u"org.gnome.TextEditor", editor},
    {u"gnome-text-editor", editor},
    // Kate
    {u"org.kde.kate", editor},
    {u"kate", editor},
    // gedit
    {u"org.gnome.gedit", editor},
    {u"gedit", editor},
    // Emacs
    {u"emacs", editor},
    {u"emacsclient", editor},
    {u"emacs-gtk", editor},
    {u"org.gnu.emacs", editor},
    // GVim
    {u"gvim", editor},
    {u"org.vim.Vim", editor},
    // Sublime Text
    {u"sublime_text", editor},
    {u"sublime-text", editor},
    {u"com.sublimetext.three", editor},
    {u"com.sublimetext.four", editor},
    // JetBrains IDEs: "jetbrains-idea", "jetbrains-pycharm-ce", ...; Flatpak "com.jetbrains.PyCharm-Community"
    {u"jetbrains-", editor, true},
    {u"com.jetbrains.", editor, true},
    // Snap packages of the JetBrains IDEs
    {u"intellij-idea-", editor, true},
    {u"pycharm-", editor, true},
    {u"webstorm_", editor, true},
    {u"clion_", editor, true},
    {u"goland_", editor, true},
    {u"phpstorm_", editor, true},
    {u"rider_", editor, true},
};

// Gives the role of the first entry that matches, or nothing for an unknown application.
std::optional<EditorRole> editorRole(const QString& applicationID) {
    for (const EditorEntry& entry : editorTable) {
        // A prefix entry such as "jetbrains-" accepts "jetbrains-idea", while "code" must be the
        // whole id, so "codeblocks" does not match.
        const bool matches = entry.prefix ? applicationID.startsWith(entry.id, Qt::CaseInsensitive)
                                          : applicationID.compare(entry.id, Qt::CaseInsensitive) == 0;
        if (matches)
            return entry.role;
    }
    return std::nullopt;
}

// The trailing blank makes the word end there: "git " does not match "github".
const std::array<QStringView, 9> shellPrefixes{u"git ",    u"npm ",     u"npx ",   u"brew ", u"curl ",
                                               u"docker ", u"kubectl ", u"cargo ", u"swift "};
// Written in upper case because detect() compares them with an upper-cased head.
const std::array<QStringView, 7> sqlPrefixes{u"SELECT ",       u"INSERT INTO ", u"UPDATE ", u"DELETE FROM ",
                                             u"CREATE TABLE ", u"ALTER TABLE ", u"WITH "};
const std::array<QStringView, 9> swiftPrefixes{u"import SwiftUI", u"import Foundation", u"import AppKit",
                                               u"@MainActor",     u"func ",              u"struct ",
                                               u"enum ",          u"protocol ",          u"guard let "};
// Words like "from " also open English sentences, so detect() asks for a colon somewhere in the
// sample as well.
const std::array<QStringView, 5> pythonPrefixes{u"def ", u"from ", u"elif ", u"async def ", u"if __name__"};
const std::array<QStringView, 6> javascriptPrefixes{u"const ", u"export ",   u"interface ",
                                                    u"type ",  u"function ", u"import {"};
// Counted only in the last rule, for clips from a known editor or terminal.
constexpr QStringView codeSymbols = u"{}[]();=<>";

// Compares with case, from the very first character; callers skip blanks or change case
// beforehand.
template <size_t N> bool matchesPrefix(QStringView text, const std::array<QStringView, N>& prefixes) {
    for (QStringView p : prefixes)
        if (text.startsWith(p))
            return true;
    return false;
}

template <size_t N>
bool matchesAnyLinePrefix(const std::vector<QStringView>& lines, const std::array<QStringView, N>& prefixes) {
    const qsizetype count = std::min<qsizetype>(qsizetype(lines.size()), prefixLines);
    for (qsizetype i = 0; i < count; ++i) {
        QStringView line = lines[size_t(i)];
        qsizetype start = 0;
        // Indentation is skipped, so a nested "    func run()" still matches "func ".
        while (start < line.size() && TextUnits::isBlank(line[start].unicode()))
            ++start;
        if (matchesPrefix(line.mid(start), prefixes))
            return true;
    }
    return false;
}

// Splits at line feeds that stand alone as characters (a CR LF pair is one character, not a line feed).
std::vector<QStringView> splitLines(QStringView sample) {
    std::vector<QStringView> lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i < sample.size() && qsizetype(lines.size()) < maxLineSplits; ++i) {
        // "a\nb\r\nc" gives "a" and "b\r\nc". A text with CR LF endings alone therefore stays one
        // line and does not reach the rules that need two.
        if (sample[i] == u'\n' && !(i > 0 && sample[i - 1] == u'\r')) {
            lines.push_back(sample.mid(start, i - start));
            start = i + 1;
        }
    }
    // Added even when empty, so the result has at least one line.
    lines.push_back(sample.mid(start));
    return lines;
}

} // namespace

// True for terminals as well as editors, since both roles are in the table.
bool isCodeEditorBundle(const QString& bundleID) { return editorRole(bundleID).has_value(); }

std::optional<CodeLanguage> detect(const QString& text, const std::optional<QString>& sourceBundleID, bool isTruncated,
                                   std::optional<qint64> fullLength) {
    const qsizetype n = TextUnits::utf8Length(text);
    const qint64 full = fullLength.value_or(n);
    // "hello world" has 11 bytes and is turned away here, before any trimming.
    if (n < minimumBytes || full > maximumFullLength)
        return std::nullopt;

    const QStringView t = TextUnits::trimmed(text);
    if (t.isEmpty() || TextUnits::utf8Length(t) < minimumBytes)
        return std::nullopt;

    const QStringView sample = t.left(TextUnits::prefixEnd(t, sampleCharacters));
    // Views instead of single QChars, because one character may take several UTF-16 units. The
    // text is not empty here, so t.size() - 1 is a valid index.
    const QStringView first = t.left(TextUnits::characterEnd(t, 0));
    const QStringView last = t.mid(TextUnits::characterStart(t, t.size() - 1));

    // A truncated text cannot show its closing bracket, so the opening one is enough. {"name": 10}
    // passes, while [1, 2, 3, 4, 5] has no quoted key and falls through to the later rules.
    if (((first == u"{" && (isTruncated || last == u"}")) || (first == u"[" && (isTruncated || last == u"]"))) &&
        sample.contains(u"\":"))
        return CodeLanguage::json;

    // Only these first characters are converted to lower or upper case, not the whole sample.
    const QStringView head = sample.left(TextUnits::prefixEnd(sample, headCharacters));
    const QString headLower = head.toString().toLower();
    if (headLower.startsWith(u"<!doctype html") || headLower.startsWith(u"<html"))
        return CodeLanguage::html;
    if (first == u"<" && (isTruncated || last == u">")) {
        if (sample.contains(u"</") || sample.contains(u"/>"))
            return CodeLanguage::html;
        // In a long document the closing tag may lie beyond the sample, so the tail is searched
        // too. A truncated text is left out because its end is not the real end.
        if (!isTruncated && t.mid(TextUnits::suffixStart(t, tailCharacters)).contains(u"</"))
            return CodeLanguage::html;
    }

    if (sample.startsWith(u"#!/") || sample.startsWith(u"$ ") || matchesPrefix(sample, shellPrefixes))
        return CodeLanguage::shell;

    // An opening word is not enough: "Update the notes tomorrow" has none of the keywords below
    // and goes on to the next rules. The upper-cased temporary lives until the condition is
    // evaluated, so the view on it stays valid.
    if (matchesPrefix(QStringView(head.toString().toUpper()), sqlPrefixes)) {
        for (QStringView keyword : {u" FROM ", u" WHERE ", u" VALUES", u" SET "})
            if (sample.contains(keyword, Qt::CaseInsensitive))
                return CodeLanguage::sql;
    }

    const std::vector<QStringView> lines = splitLines(sample);
    // A single line starting with "type " or "from " may well be prose, so these rules ask for at
    // least two lines.
    if (lines.size() >= 2) {
        // Order decides mixed texts: with one line starting "struct " and another "const ", the
        // answer is Swift.
        if (matchesAnyLinePrefix(lines, swiftPrefixes))
            return CodeLanguage::swift;
        if (matchesAnyLinePrefix(lines, pythonPrefixes) && sample.contains(u':'))
            return CodeLanguage::python;
        if (matchesAnyLinePrefix(lines, javascriptPrefixes) || sample.contains(u"=>") ||
            sample.contains(u"console.log("))
            return CodeLanguage::javascript;
        // The closing brace may lie past the sample, so the last character of the whole text is
        // accepted in its place.
        if (sample.contains(u'{') && (sample.contains(u'}') || last == u"}") && sample.contains(u':') &&
            sample.contains(u';')) {
            const QString lower = sample.toString().toLower();
            // Braces, colons and semicolons fit many languages, so a unit or word used in style
            // sheets must appear too, such as the "px" in "margin: 4px;".
            if (lower.contains(u"px") || lower.contains(u"rem") || lower.contains(u"var(--") ||
                lower.contains(u"@media"))
                return CodeLanguage::css;
        }
    }

    // Without a source id, or with one not in the table, there is no role and the text counts as
    // prose.
    const std::optional<EditorRole> role = sourceBundleID ? editorRole(*sourceBundleID) : std::nullopt;
    if (role && lines.size() >= 2) {
        qsizetype symbols = 0;
        for (QChar c : sample)
            if (codeSymbols.contains(c))
                ++symbols;
        bool indented = false;
        for (QStringView line : lines)
            if (line.startsWith(u"  ") || line.startsWith(u'\t')) {
                indented = true;
                break;
            }
        // A line "x = f(1)" alone supplies the three symbols; one indented line is enough without
        // them. The role then picks shell or the general code value, as the language itself is not
        // known.
        if (symbols >= 3 || indented)
            return *role == EditorRole::terminal ? CodeLanguage::shell : CodeLanguage::code;
    }
    return std::nullopt;
}

} // namespace CodeDetector
