#include "core/search/FoldedMatch.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

std::string utf8(char32_t c) {
    std::string out;
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
    return out;
}

bool fast(const std::string& text, const std::string& word) {
    return FoldedMatch::Needle(word).foundIn(text);
}

bool plain(const std::string& text, const std::string& word) {
    return FoldedMatch::containsByCodePoints(text, word);
}

const std::string padding(40, '-'); // puts a match past the first blocks the scan reads at once

// Each case with its expected answer, both at the start of the text and after a long ASCII run.
TEST(FoldedMatch, CasesOfFolding) {
    struct Case {
        const char* text;
        const char* word;
        bool found;
    };
    const std::vector<Case> table = {
        {"hello", "LL", true},
        {"HELLO", "el", true},
        {"été indien", "ÉT", true},
        {"ÉTÉ INDIEN", "ét", true},
        {"etE", "ét", false},
        {"café au lait", "FÉ", true},
        {"naïve", "ve", true},
        {"NAÏVE", "ïv", true},
        {"Straße", "SSE", false},        // simple folding keeps ß one character
        {"STRASSE", "ß", false},
        {"GROẞ", "ß", true},             // capital sharp s folds to ß
        {"İstanbul", "is", false},       // dotted capital I is not i without Turkish rules
        {"İstanbul", "İs", true},
        {"ISTANBUL", "ı", false},        // dotless i is its own letter
        {"ıi", "I", true},
        {"20 \u212A", "k", true},        // Kelvin sign folds to k
        {"OK", "\u212A", true},
        {"\u017Ftop", "ST", true},       // long s folds to s
        {"ΛΌΓΟΣ", "ς", true},            // final and capital sigma fold alike
        {"σοφία", "ΣΟ", true},
        {"👍🏽 ok", "🏽", true},
        {"AbC", "", true},
        {"", "a", false},
        {"a", "ab", false},
        {"a\xFF" "b", "\xEF\xBF\xBD", true},     // a malformed byte reads as U+FFFD
        {"é", "\xEF\xBF\xBD", false},            // the second byte of é is no character of its own
        {"ab\xE2\x84", "\xEF\xBF\xBD", true},    // cut short at the end
        {"\xC1\x81", "a", false},                // an overlong A is malformed, not A
        {"\xC1\x81", "\xEF\xBF\xBD\xEF\xBF\xBD", true},
        {"\xED\xA0\x80", "\xEF\xBF\xBD", true},  // an encoded surrogate is malformed
        {"x\xE2\x84\xAAy", "XKY", true},
        {"zq", "ZQ", true},
        {"qz", "zq", false},
    };
    for (const Case& c : table) {
        for (const std::string& before : {std::string(), padding}) {
            const std::string text = before + c.text;
            EXPECT_EQ(fast(text, c.word), c.found) << "text \"" << text << "\" word \"" << c.word << "\"";
            EXPECT_EQ(plain(text, c.word), c.found) << "plain: text \"" << text << "\" word \"" << c.word << "\"";
        }
    }
}

// Random texts and words of characters that fold in unusual ways, ASCII and not, malformed bytes among them:
// the scan must answer as the plain code point comparison does.
TEST(FoldedMatch, ScanAgreesWithCodePointComparison) {
    const std::vector<std::string> pieces = {
        "a", "A", "k", "K", "\u212A", "s", "S", "\u017F", "ß", "\u1E9E", "é", "É", "e\u0301", "i", "I", "\u0130",
        "\u0131", "σ", "Σ", "ς", " ", "x", "z", "Q", "\xFF", "\xC1\x81", "\x80", "\xE2\x84", "\xEF\xBF\xBD", "👍",
        "Ω", "\u2126", "ǅ", "ǆ", "0", "\t",
    };
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    auto below = [&](size_t n) {
        state ^= state << 13, state ^= state >> 7, state ^= state << 17;
        return size_t(state % n);
    };
    int matches = 0;
    for (int round = 0; round < 20000; ++round) {
        std::vector<size_t> chosen(below(48));
        for (size_t& piece : chosen)
            piece = below(pieces.size());
        std::string text;
        for (size_t piece : chosen)
            text += pieces[piece];
        std::string word;
        if (!chosen.empty() && below(2) == 0) { // a run of the text's own pieces, often found
            const size_t from = below(chosen.size());
            for (size_t i = from; i < chosen.size() && i < from + 1 + below(3); ++i)
                word += pieces[(chosen[i] + (below(4) == 0 ? 1 : 0)) % pieces.size()];
        } else {
            for (size_t n = 1 + below(3); n > 0; --n)
                word += pieces[below(pieces.size())];
        }
        const bool expected = plain(text, word);
        matches += expected ? 1 : 0;
        ASSERT_EQ(fast(text, word), expected) << "text \"" << text << "\" word \"" << word << "\"";
    }
    EXPECT_GT(matches, 2000); // the cases are not all misses
}

// Every character is found by its own folded form, wherever it stands; this also proves the table of
// characters outside ASCII that fold into it (the scan starts a match only at their first bytes).
TEST(FoldedMatch, EveryCharacterFindsItsFoldedForm) {
    for (char32_t c = 1; c <= 0x10FFFF; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF)
            continue;
        const std::string word = utf8(FoldedMatch::fold(c));
        const std::string text = padding + utf8(c) + ".";
        if (!fast(text, word) || !fast(utf8(c), word))
            ADD_FAILURE() << "U+" << std::hex << std::uint32_t(c) << " not found by its folded form";
    }
}

} // namespace
