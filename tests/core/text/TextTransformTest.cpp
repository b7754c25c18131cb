/*
 * Drives the text transforms through tables of input and expected output, then checks which of
 * them are offered for a given text. A transform that cannot give a faithful result returns no
 * value, and the list of offered transforms has to agree with that for JSON and Base64. Raw
 * values, word splitting and the joining of several texts are checked at the end.
 */
#include "core/text/MergeSeparator.h"
#include "core/text/TextTransform.h"

#include <gtest/gtest.h>

namespace {

struct Case {
    TextTransform transform;
    QString input;
    // No value means the transform refused the input. That differs from an empty result: encoding
    // "" as Base64 succeeds with "", while "" in kebab case has no words and is refused.
    std::optional<QString> expected;
};

using T = TextTransform;
const std::optional<QString> none = std::nullopt;

} // namespace

TEST(TextTransform, AppliesEachTransformToATableOfInputs) {
    // Trimming strips each line and reduces a stretch of blank lines to one. CR and LF count as
    // two breaks there, so "a\r\nb" gains a blank line. Formatting sorts the keys of an object,
    // whereas minifying keeps their order. Decoding has to end in valid UTF-8: "%C3" is half a
    // character and "/w==" is the lone byte 0xFF, so both are refused. A plus sign is not turned
    // into a blank, and Base64 without its padding is refused.
    const Case cases[] = {
        {T::uppercase, "straße ǆ élan", "STRASSE Ǆ ÉLAN"},
        {T::lowercase, "İSTANBUL ÉLAN", "i̇stanbul élan"},
        {T::titleCase, "hello wORLD élan", "Hello World Élan"},
        {T::camelCase, "parseXMLNodeID", "parseXmlNodeId"},
        {T::camelCase, "foo_bar-baz qux", "fooBarBazQux"},
        {T::camelCase, "ABC", "abc"},
        {T::camelCase, "élan vital", "élanVital"},
        {T::camelCase, " -- !! ", none},
        {T::snakeCase, "parseXMLNode", "parse_xml_node"},
        {T::snakeCase, "version2Update", "version2_update"},
        {T::snakeCase, "ÜberCoolName", "über_cool_name"},
        {T::kebabCase, "Hello World", "hello-world"},
        {T::kebabCase, "", none},
        {T::trimWhitespace, "\n\n  one  \n\n\n\ntwo \t\n\n", "one\n\ntwo"},
        {T::trimWhitespace, "a\r\nb", "a\n\nb"},
        {T::trimWhitespace, "  ünï  \u2028 code ", "ünï\ncode"},
        {T::formatJSON, "{\"b\": 1, \"a\": [true, null]}", "{\n  \"a\" : [\n    true,\n    null\n  ],\n  \"b\" : 1\n}"},
        {T::formatJSON, "  [\"a/b\", \"\\u00e9\\n\", {}] ", "[\n  \"a/b\",\n  \"é\\n\",\n  {}\n]"},
        {T::formatJSON, "\"just a string\"", none},
        {T::formatJSON, "42", none},
        {T::formatJSON, "{\"a\": }", none},
        {T::minifyJSON, "[\n  1,\n  \"a b\",\n  {\"k\" : \"ü\"}\n]", "[1,\"a b\",{\"k\":\"ü\"}]"},
        {T::minifyJSON, "{\"z\": 1, \"a\": 2}", "{\"z\":1,\"a\":2}"},
        {T::minifyJSON, "[1,", none},
        {T::urlEncode, "a&b=c?d/e+f#g h", "a%26b%3Dc%3Fd%2Fe%2Bf%23g%20h"},
        {T::urlEncode, "é-._~!$'()*,;:@", "%C3%A9-._~!$'()*,;:@"},
        {T::urlDecode, "caf%C3%A9+%20x", "café+ x"},
        {T::urlDecode, "100%", none},
        {T::urlDecode, "%zz", none},
        {T::urlDecode, "%C3", none},
        {T::base64Encode, "héllo", "aMOpbGxv"},
        {T::base64Encode, "", ""},
        {T::base64Decode, "  aMOp\nbGxv  ", "héllo"},
        {T::base64Decode, "aGk=", "hi"},
        {T::base64Decode, "/w==", none},
        {T::base64Decode, "abc", none},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TextTransforms::apply(c.transform, c.input), c.expected)
            << TextTransforms::rawValue(c.transform).toStdString() << " of " << c.input.toStdString();
}

TEST(TextTransform, JsonKeepsNumbersAndMembersExactly) {
    // Big integers, precise decimals and exponents keep their lexemes; nothing is rounded or dropped.
    const QString text = "{\"id\": 12345678901234567890123, \"price\": 0.1000, \"e\": -1.5E+300, \"z\": -0}";
    EXPECT_EQ(TextTransforms::apply(T::minifyJSON, text),
              "{\"id\":12345678901234567890123,\"price\":0.1000,\"e\":-1.5E+300,\"z\":-0}");
    EXPECT_EQ(TextTransforms::apply(T::formatJSON, text),
              "{\n  \"e\" : -1.5E+300,\n  \"id\" : 12345678901234567890123,\n  \"price\" : 0.1000,\n  \"z\" : -0\n}");
    // A duplicate key (also when spelled with an escape) would lose a member: no transform.
    for (const QString& dup : {QString("{\"a\": 1, \"a\": 2}"), QString("[{\"a\": 1, \"\\u0061\": 2}]")}) {
        EXPECT_EQ(TextTransforms::apply(T::formatJSON, dup), none) << dup.toStdString();
        EXPECT_EQ(TextTransforms::apply(T::minifyJSON, dup), none) << dup.toStdString();
    }
    // Escapes that cannot become text are refused rather than mangled.
    EXPECT_EQ(TextTransforms::apply(T::minifyJSON, "[\"\\ud800\"]"), none);
    // The surrogate pair becomes one real character, while the control character has to stay
    // escaped for the output to be valid JSON.
    EXPECT_EQ(TextTransforms::apply(T::minifyJSON, "[\"\\ud83d\\ude00\\u0001\"]"), "[\"😀\\u0001\"]");
    // Too deep nesting is refused, not a crash.
    EXPECT_EQ(TextTransforms::apply(T::minifyJSON, QString(100000, u'[') + QString(100000, u']')), none);
}

TEST(TextTransform, Base64RoundTripsAnyText) {
    // The samples cover text outside the basic plane, padding, and a text made only of whitespace.
    // Decoding ignores blanks around the encoded form but has to keep those in the content.
    for (const QString& text : {QString("héllo wörld 😀"), QString("a"), QString("\n\t "), QString("日本語テキスト")}) {
        const auto encoded = TextTransforms::apply(T::base64Encode, text);
        ASSERT_TRUE(encoded);
        EXPECT_EQ(TextTransforms::apply(T::base64Decode, *encoded), text);
    }
}

TEST(TextTransform, OffersTransformsInMenuOrder) {
    const std::vector<T> base{T::trimWhitespace, T::uppercase, T::lowercase, T::titleCase,
                              T::camelCase,      T::snakeCase, T::kebabCase};
    // Builds an expected menu: the JSON entries go before the fixed block, the coding entries
    // after it.
    auto with = [&](std::vector<T> front, std::vector<T> back) {
        std::vector<T> out = front;
        out.insert(out.end(), base.begin(), base.end());
        out.insert(out.end(), back.begin(), back.end());
        return out;
    };
    const std::vector<T> coding{T::urlEncode, T::urlDecode, T::base64Encode};
    std::vector<T> codingAndDecode = coding;
    codingAndDecode.push_back(T::base64Decode);

    // The blanks around the object do not stop it from counting as JSON.
    EXPECT_EQ(TextTransforms::applicableTransforms(" {\"a\": 1} ", false), with({T::formatJSON, T::minifyJSON}, coding));
    EXPECT_EQ(TextTransforms::applicableTransforms("{not json}", false), with({}, coding));
    // This parses as JSON in the usual sense, but the repeated key would make both transforms
    // refuse, so neither is offered.
    EXPECT_EQ(TextTransforms::applicableTransforms("{\"a\": 1, \"a\": 2}", false), with({}, coding));
    // Decoding is offered for the padded eight characters, which stand for "hello". The three
    // characters of "aGk" lack their padding and do not qualify.
    EXPECT_EQ(TextTransforms::applicableTransforms("aGVsbG8=", false), with({}, codingAndDecode));
    EXPECT_EQ(TextTransforms::applicableTransforms("aGk", false), with({}, coding));
    // The same text with the second argument set loses the decode entry and nothing else.
    EXPECT_EQ(TextTransforms::applicableTransforms("aGVsbG8=", true), with({}, coding));
    // A well-formed array of 7000 times 11 characters plus 3, or 77003 in all. Its size alone
    // keeps the JSON entries out of the list.
    const QString big = "[" + QString("\"aGVsbG8=\",").repeated(7000) + "1]";
    EXPECT_EQ(TextTransforms::applicableTransforms(big, false), with({}, coding));
}

TEST(TextTransform, RawValuesAndWords) {
    ASSERT_EQ(TextTransforms::all().size(), 13u);
    // The round trip also shows that no two transforms share a raw value, since the lookup could
    // return only one of them.
    for (T t : TextTransforms::all())
        EXPECT_EQ(TextTransforms::fromRawValue(TextTransforms::rawValue(t)), t);
    // The label shown to the user is not accepted as a raw value.
    EXPECT_FALSE(TextTransforms::fromRawValue("UPPERCASE"));
    // A row of capitals ends before the last one when a small letter follows: "XMLNode" splits
    // into "XML" and "Node".
    EXPECT_EQ(TextTransforms::identifierWords("parseXMLNodeID"), (QStringList{"parse", "XML", "Node", "ID"}));
    // Digits stay with the word before them, and the capital after them starts a new one.
    EXPECT_EQ(TextTransforms::identifierWords("version2Update"), (QStringList{"version2", "Update"}));
}

TEST(MergeSeparator, JoinsTextsWithTheSeparator) {
    using M = MergeSeparator;
    EXPECT_EQ(MergeSeparators::merge({"one", "two", "three"}, M::comma), "one, two, three");
    // The separator goes between texts only, so a single text comes back unchanged.
    EXPECT_EQ(MergeSeparators::merge({"only"}, M::doubleNewline), "only");
    EXPECT_EQ(MergeSeparators::merge({"a", "b"}, M::doubleNewline), "a\n\nb");
    EXPECT_EQ(MergeSeparators::merge({"a", "b"}, M::tab), "a\tb");
    ASSERT_EQ(MergeSeparators::all().size(), 5u);
    for (M m : MergeSeparators::all())
        EXPECT_EQ(MergeSeparators::fromRawValue(MergeSeparators::rawValue(m)), m);
    EXPECT_FALSE(MergeSeparators::fromRawValue("Commas"));
}
