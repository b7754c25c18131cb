/*
 * Checks how bytes received from an X11 selection become text. The type of the reply picks the
 * decoder, because a request for TEXT may be answered in several encodings. COMPOUND_TEXT has a
 * decoder of its own, which tracks the escape sequences that switch character sets midway.
 */
#include "platform/x11/X11Text.h"

#include <QList>
#include <gtest/gtest.h>

TEST(X11TextTest, RepliesAreDecodedByTheirType) {
    struct Case {
        const char* name;
        QByteArray bytes;
        QString replyType;
        QString target;
        QString expected;
    };
    const QString cafe = QStringLiteral("caf\u00e9");
    // The UTF-16 samples contain zero bytes, so their length is passed explicitly: two bytes for
    // the mark and four letters of two bytes make 10. The split literal stops \xfe from taking the
    // following "c" as another hex digit.
    const QList<Case> cases = {
        {"UTF8_STRING", QByteArray("caf\xc3\xa9"), QStringLiteral("UTF8_STRING"), QStringLiteral("UTF8_STRING"), cafe},
        {"STRING is Latin-1", QByteArray("caf\xe9"), QStringLiteral("STRING"), QStringLiteral("STRING"), cafe},
        {"TEXT answered as STRING", QByteArray("caf\xe9"), QStringLiteral("STRING"), QStringLiteral("TEXT"), cafe},
        {"TEXT answered as UTF8_STRING", QByteArray("caf\xc3\xa9"), QStringLiteral("UTF8_STRING"),
         QStringLiteral("TEXT"), cafe},
        {"TEXT answered as COMPOUND_TEXT", QByteArray("caf\xe9"), QStringLiteral("COMPOUND_TEXT"),
         QStringLiteral("TEXT"), cafe},
        {"MIME text is UTF-8", QByteArray("caf\xc3\xa9"), QStringLiteral("text/plain;charset=utf-8"),
         QStringLiteral("text/plain;charset=utf-8"), cafe},
        {"UTF-16 with a byte-order mark", QByteArray("\xff\xfe" "c\0a\0f\0\xe9\0", 10), QStringLiteral("text/html"),
         QStringLiteral("text/html"), cafe},
        {"moz-url without a mark is UTF-16LE", QByteArray("c\0a\0f\0\xe9\0", 8), QStringLiteral("text/x-moz-url"),
         QStringLiteral("text/x-moz-url"), cafe},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(X11Text::decode(c.bytes, c.replyType, c.target), c.expected);
    }
}

TEST(X11TextTest, CompoundTextFollowsItsDesignations) {
    struct Case {
        const char* name;
        QByteArray bytes;
        QString expected;
    };
    // An extended segment states its length in two bytes, each with the high bit set: \x80\x89
    // means 0 * 128 + 9. Those nine bytes are "utf-8", the \x02 separator and the three bytes of
    // the euro sign, so "!" is ordinary text again. Characters from sets that are not supported
    // become U+FFFD instead of wrong letters.
    const QList<Case> cases = {
        {"initial state: ASCII and the Latin-1 right half", QByteArray("caf\xe9\n\tok"), QStringLiteral("caf\u00e9\n\tok")},
        {"explicit Latin-1 designations", QByteArray("\x1b(B" "a\x1b-A\xe9"), QStringLiteral("a\u00e9")},
        {"UTF-8 segment", QByteArray("x \x1b%G\xe2\x82\xac\xe2\x9c\x93\x1b%@ y"), QStringLiteral("x \u20ac\u2713 y")},
        {"UTF-8 segment left open", QByteArray("\x1b%G\xc3\xa9"), QStringLiteral("\u00e9")},
        {"extended segment in UTF-8", QByteArray("\x1b%/1\x80\x89utf-8\x02\xe2\x82\xac!"), QStringLiteral("\u20ac!")},
        {"another right half is not taken for Latin-1", QByteArray("\x1b-B\xe9"), QStringLiteral("\ufffd")},
        {"a 94^2 set in GL", QByteArray("\x1b$(Bab\x1b(Bc"), QStringLiteral("\ufffd\ufffdc")},
        {"direction controls carry no text", QByteArray("a\x9b" "1]b\x9b]c"), QStringLiteral("abc")},
        {"truncated escape", QByteArray("ab\x1b"), QStringLiteral("ab")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(X11Text::decodeCompoundText(c.bytes), c.expected);
    }
}
