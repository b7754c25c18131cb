/*
 * Checks that JsonNesting accepts text up to a given bracket depth, with a limit of 4 throughout.
 */
#include "core/text/JsonNesting.h"

#include <QByteArray>

#include <gtest/gtest.h>

namespace {
QByteArray nested(int depth, const QByteArray& inner = "1") {
    return QByteArray(depth, '[') + inner + QByteArray(depth, ']');
}
} // namespace

// The limit is inclusive; only brackets outside strings count, and an escaped quote does not end a string.
TEST(JsonNesting, CountsOnlyBracketsOutsideStringsUpToTheLimit) {
    // In the escaped backslash row the string holds one backslash and ends at the next quote, so
    // the four inner brackets add to the outer one and reach 5. Misreading that quote as escaped
    // would leave the depth at 1.
    const struct {
        const char* label;
        QByteArray json;
        bool within;
    } cases[] = {
        {"at the limit", nested(4), true},
        {"one past the limit", nested(5), false},
        {"siblings do not add up", "[[[[1]],[[2]]],[[[3]]]]", true},
        {"mixed objects and arrays", R"({"a":[{"b":[1]}]})", true},
        {"one past in objects", R"({"a":{"b":{"c":{"d":{}}}}})", false},
        {"brackets in a string", R"(["[[[[[[[[{{{{{{"])", true},
        {"escaped quote keeps the string open", R"(["\"[[[[[[[["])", true},
        {"escaped backslash ends before the quote", R"(["\\",[[[[1]]]]])", false},
        {"empty", "", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(JsonNesting::isWithin(c.json, 4), c.within) << c.label;
}
