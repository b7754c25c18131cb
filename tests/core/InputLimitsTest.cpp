/*
 * Checks two limits on text, one in characters as a reader sees them and one in UTF-8 bytes, each
 * with tables of texts around the boundary. Both limits are inclusive: a text is over only when
 * its count is greater. Byte counts are compared with what Qt's own encoder produces, so no size
 * is written by hand.
 */
#include "core/InputLimits.h"

#include <gtest/gtest.h>

namespace {

TEST(InputLimits, CharactersAreCountedAsPeopleSeeThem) {
    const QString flag = QString::fromUtf8("\U0001F1E9\U0001F1EA"); // one character of four units
    const QString accented = QStringLiteral("e\u0301");             // one character of two units
    struct Case {
        const char* what;
        QString text;
        qsizetype limit;
        bool over;
    };
    // Characters, not UTF-16 units, are held to the limit: 80 flags are 320 units and still pass
    // at 80, while 81 fail. The last row is the exception, where one character passes the limit of
    // 1 but its units outnumber maxTextBytes.
    const std::vector<Case> cases = {
        {"empty", QString(), 0, false},
        {"one under", QString(79, u'n'), 80, false},
        {"at the limit", QString(80, u'n'), 80, false},
        {"one over", QString(81, u'n'), 80, true},
        {"a carriage return and line feed is one character", QStringLiteral("\r\n").repeated(80), 80, false},
        {"flags at the limit", flag.repeated(80), 80, false},
        {"flags one over", flag.repeated(81), 80, true},
        {"accented letters one over", accented.repeated(81), 80, true},
        {"one letter under a thousand marks", QStringLiteral("e") + QString(1000, QChar(0x301)), 1, false},
        {"far over, counted no further than the limit", QString(30'000'000, u'x'), 200'000, true},
        // No way in takes a text of more units than the longest text, however few characters it makes.
        {"one letter under more marks than the longest text has bytes",
         QStringLiteral("e") + QString(InputLimits::maxTextBytes, QChar(0x301)), 1, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(InputLimits::exceedsCharacters(c.text, c.limit), c.over) << c.what;
}

TEST(InputLimits, Utf8BytesAreCountedWithoutEncodingAndAgreeWithTheEncoder) {
    const QString pair = QString::fromUtf8("\U0001F600");
    // Half of a surrogate pair has no UTF-8 form, so the encoder writes a substitute, and the
    // count has to agree with that too.
    const QString lone = QString(QChar(0xD800));
    struct Case {
        const char* what;
        QString text;
    };
    const std::vector<Case> cases = {
        {"ASCII", QStringLiteral("abc")},
        {"two-byte letters", QStringLiteral("\u00E9\u00E9")},
        {"three-byte signs", QStringLiteral("\u20AC\u20AC")},
        {"surrogate pairs", pair + pair},
        {"a lone high surrogate", lone + QStringLiteral("x")},
        {"a lone low surrogate before a high one", QString(QChar(0xDC00)) + lone},
        {"a mixture", QStringLiteral("a\u00E9\u20AC") + pair + lone},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const qsizetype bytes = c.text.toUtf8().size();
        // One below, equal and one above: "abc" takes 3 bytes, so it is over at 2 but not at 3 or
        // 4.
        for (const qsizetype limit : {bytes - 1, bytes, bytes + 1})
            EXPECT_EQ(InputLimits::exceedsUtf8Bytes(c.text, limit), bytes > limit) << limit;
    }
    // Each letter is one unit but two bytes, so this text passes the byte limit with only about
    // half as many units. Counting units would let it through.
    EXPECT_TRUE(InputLimits::exceedsUtf8Bytes(QString(InputLimits::maxTextBytes / 2 + 1, QChar(0x00E9)),
                                              InputLimits::maxTextBytes));
    EXPECT_FALSE(InputLimits::exceedsUtf8Bytes(QString(InputLimits::maxTextBytes / 2, QChar(0x00E9)),
                                               InputLimits::maxTextBytes));
}

} // namespace
