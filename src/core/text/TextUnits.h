#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>
#include <optional>

// Character-level helpers of the text tools (ICU). A "character" is an extended grapheme cluster.
namespace TextUnits {
// UTF-16 index just after the first `count` characters (the whole length when there are fewer).
qsizetype prefixEnd(QStringView text, qsizetype count);
// UTF-16 index where the last `count` characters start (0 when there are fewer).
qsizetype suffixStart(QStringView text, qsizetype count);
// Start of the character that contains the code unit at `index`.
qsizetype characterStart(QStringView text, qsizetype index);
// End of the character that contains the code unit at `index`.
qsizetype characterEnd(QStringView text, qsizetype index);
// Calls `visit(start, end)` for each character in order until it returns false.
template <typename F> void forEachCharacter(QStringView text, F&& visit);

qsizetype utf8Length(QStringView text);
// Unicode white space, line breaks included.
bool isWhiteSpace(char32_t c);
// Horizontal white space: space separators and the tab.
bool isBlank(char32_t c);
// Trims Unicode white space and line breaks from both ends.
QStringView trimmed(QStringView text);
// The bytes as text when they are valid UTF-8.
std::optional<QString> decodeUtf8(const QByteArray& bytes);
// False for lone surrogates.
bool isWellFormed(QStringView text);

// Break iteration over characters; the visitor form above is built on this.
class CharacterIterator {
public:
    explicit CharacterIterator(QStringView text);
    ~CharacterIterator();
    CharacterIterator(const CharacterIterator&) = delete;
    CharacterIterator& operator=(const CharacterIterator&) = delete;
    // The next boundary after the current one, or -1 at the end.
    qsizetype next();
    qsizetype following(qsizetype index);
    qsizetype preceding(qsizetype index);

private:
    struct Impl;
    Impl* d;
};

template <typename F> void forEachCharacter(QStringView text, F&& visit) {
    CharacterIterator it(text);
    qsizetype start = 0;
    for (qsizetype end = it.next(); end >= 0; end = it.next()) {
        if (!visit(start, end))
            return;
        start = end;
    }
}
} // namespace TextUnits
