#pragma once

#include <array>
#include <string_view>
#include <vector>

// Case-insensitive substring search over UTF-8 text for words too short for the trigram index. Every
// character is folded by simple Unicode case folding (one character for one, locale independent), as the
// trigram index folds: "ÉT" is found in "été", "K" in "OK" written with a Kelvin sign. Malformed bytes and
// overlong forms each read as U+FFFD.
namespace FoldedMatch {

char32_t fold(char32_t c);
// The next code point of `p`, advancing it; never reads at or past `end`, which must lie beyond `p`.
char32_t nextCodePoint(const unsigned char*& p, const unsigned char* end);

// A word prepared once for many texts.
class Needle {
public:
    // Folds the word itself, so an already folded word stays as it is.
    explicit Needle(std::string_view utf8);
    bool foundIn(std::string_view utf8Text) const;

private:
    bool matchesFrom(const unsigned char* p, const unsigned char* end) const;
    bool foundFromStartBytes(const unsigned char* p, const unsigned char* end) const;
    bool foundInOrder(const unsigned char* p, const unsigned char* end) const;

    std::vector<char32_t> chars;   // folded
    bool startCandidate[256] = {}; // the bytes a match can begin with
    bool asciiStart = false;       // the first character is ASCII
    bool caseless = false;         // ... and a letter
    std::array<unsigned char, 3> wideLeads{}; // the first few bytes of longer characters that begin a match
    int wideLeadCount = 0;                      // how many there are, also past those kept
    bool readInOrder = false;      // the first character is U+FFFD: read character by character
};

// The plain way, code point after code point, that Needle::foundIn must agree with.
bool containsByCodePoints(std::string_view utf8Text, std::string_view utf8Word);

} // namespace FoldedMatch
