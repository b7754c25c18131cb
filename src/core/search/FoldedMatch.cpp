#include "core/search/FoldedMatch.h"

#include <unicode/uchar.h>
#include <unicode/uniset.h>

#include <algorithm>
#include <array>
#include <unordered_map>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace FoldedMatch {

namespace {

bool isContinuation(unsigned char b) {
    return (b & 0xC0) == 0x80;
}

char32_t asciiLower(unsigned char b) {
    return b >= 'A' && b <= 'Z' ? char32_t(b + 32) : char32_t(b);
}

unsigned char leadByte(char32_t c) {
    return c < 0x80 ? c : c < 0x800 ? 0xC0 | (c >> 6) : c < 0x10000 ? 0xE0 | (c >> 12) : 0xF0 | (c >> 18);
}

// The first UTF-8 bytes of the characters that fold into another one, by the character they fold to: the
// Kelvin sign for "k", "É" for "é", "Σ" and "ς" for "σ". Read from ICU's data once, so a newer Unicode version
// brings its own.
class FoldSources {
public:
    static const FoldSources& get() {
        static const FoldSources table;
        return table;
    }
    // False when ICU could not say which characters case mappings change.
    bool complete = false;
    const std::vector<unsigned char>* leadBytesOf(char32_t folded) const {
        const auto it = sources.find(folded);
        return it == sources.end() ? nullptr : &it->second;
    }

private:
    FoldSources() {
        UErrorCode status = U_ZERO_ERROR;
        // Every character that a case mapping changes (folding included) is in this set, and few others.
        icu::UnicodeSet mapped;
        mapped.applyIntPropertyValue(UCHAR_CASE_SENSITIVE, 1, status);
        if (U_FAILURE(status))
            return;
        for (int32_t r = 0; r < mapped.getRangeCount(); ++r) {
            for (UChar32 c = mapped.getRangeStart(r); c <= mapped.getRangeEnd(r); ++c) {
                const char32_t folded = fold(char32_t(c));
                if (folded != char32_t(c))
                    sources[folded].push_back(leadByte(char32_t(c)));
            }
        }
        complete = true;
    }

    std::unordered_map<char32_t, std::vector<unsigned char>> sources;
};

std::vector<char32_t> foldedCodePoints(std::string_view utf8) {
    std::vector<char32_t> out;
    out.reserve(utf8.size());
    const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
    const auto* end = p + utf8.size();
    while (p < end)
        out.push_back(fold(nextCodePoint(p, end)));
    return out;
}

} // namespace

char32_t fold(char32_t c) {
    if (c < 0x80)
        return asciiLower(static_cast<unsigned char>(c));
    return char32_t(u_foldCase(UChar32(c), U_FOLD_CASE_DEFAULT));
}

char32_t nextCodePoint(const unsigned char*& p, const unsigned char* end) {
    const unsigned char* start = p;
    const unsigned char b = *p++;
    if (b < 0x80)
        return b;
    int extra = 0;
    char32_t c = 0;
    char32_t least = 0;
    if (b >= 0xC2 && b <= 0xDF)
        extra = 1, c = b & 0x1F, least = 0x80;
    else if ((b & 0xF0) == 0xE0)
        extra = 2, c = b & 0x0F, least = 0x800;
    else if (b >= 0xF0 && b <= 0xF4)
        extra = 3, c = b & 0x07, least = 0x10000;
    else
        return 0xFFFD;
    if (end - p < extra)
        return 0xFFFD;
    for (int i = 0; i < extra; ++i) {
        if (!isContinuation(p[i]))
            return 0xFFFD;
        c = (c << 6) | (p[i] & 0x3F);
    }
    // Overlong forms, encoded surrogates and values past the last code point are malformed as well: one
    // byte each, like any other malformed byte.
    if (c < least || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) {
        p = start + 1;
        return 0xFFFD;
    }
    p += extra;
    return c;
}

Needle::Needle(std::string_view utf8) : chars(foldedCodePoints(utf8)) {
    if (chars.empty())
        return;
    const char32_t first = chars.front();
    const FoldSources& foldSources = FoldSources::get();
    // Malformed bytes read as U+FFFD, and they may stand anywhere; without the table of characters that fold
    // into others, any byte may begin a match.
    if (first == 0xFFFD || !foldSources.complete) {
        readInOrder = true;
        return;
    }
    startCandidate[leadByte(first)] = true;
    asciiStart = first < 0x80;
    caseless = first >= 'a' && first <= 'z';
    if (caseless)
        startCandidate[first - 32] = true;
    if (const auto* sources = foldSources.leadBytesOf(first))
        for (const unsigned char b : *sources)
            startCandidate[b] = true;
    for (unsigned b = 0xC0; b < 256; ++b) {
        if (!startCandidate[b])
            continue;
        if (wideLeadCount < int(wideLeads.size()))
            wideLeads[size_t(wideLeadCount)] = static_cast<unsigned char>(b);
        ++wideLeadCount;
    }
}

bool Needle::matchesFrom(const unsigned char* p, const unsigned char* end) const {
    for (const char32_t wanted : chars) {
        if (p >= end)
            return false;
        char32_t c;
        if (*p < 0x80)
            c = asciiLower(*p++);
        else
            c = fold(nextCodePoint(p, end));
        if (c != wanted)
            return false;
    }
    return true;
}

// A match begins at a byte that starts the first character or one that folds to it: the character's ASCII
// byte in either case, or the first byte of a longer one. Neither is ever the middle of a character, so the
// bytes are tested where they stand, a block at a time.
bool Needle::foundFromStartBytes(const unsigned char* p, const unsigned char* end) const {
    const unsigned char* at = p;
#if defined(__SSE2__)
    const __m128i wanted = _mm_set1_epi8(static_cast<char>(chars.front()));
    const __m128i caseBit = _mm_set1_epi8(caseless ? 0x20 : 0);
    const __m128i leadFloor = _mm_set1_epi8(static_cast<char>(0xC0));
    // Few first bytes of longer characters are compared one by one (the unused places repeat one of them).
    const int leadCount = wideLeadCount;
    const auto lead = [&](int i) {
        return _mm_set1_epi8(static_cast<char>(wideLeads[size_t(std::clamp(std::min(i, leadCount - 1), 0, 2))]));
    };
    const __m128i leads[3] = {lead(0), lead(1), lead(2)};
    for (; end - at >= 16; at += 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        __m128i hits = asciiStart ? _mm_cmpeq_epi8(_mm_or_si128(block, caseBit), wanted) : _mm_setzero_si128();
        if (leadCount > 3)
            hits = _mm_or_si128(hits, _mm_cmpeq_epi8(_mm_max_epu8(block, leadFloor), block));
        else if (leadCount > 0)
            hits = _mm_or_si128(hits, _mm_or_si128(_mm_cmpeq_epi8(block, leads[0]),
                                                   _mm_or_si128(_mm_cmpeq_epi8(block, leads[1]),
                                                                _mm_cmpeq_epi8(block, leads[2]))));
        for (unsigned mask = unsigned(_mm_movemask_epi8(hits)); mask != 0; mask &= mask - 1) {
            const unsigned char* candidate = at + __builtin_ctz(mask);
            if (startCandidate[*candidate] && matchesFrom(candidate, end))
                return true;
        }
    }
#endif
    for (; at < end; ++at)
        if (startCandidate[*at] && matchesFrom(at, end))
            return true;
    return false;
}

// Character by character, as the text reads; when the first character is not ASCII, runs of ASCII (which cannot
// begin the match) are skipped whole.
bool Needle::foundInOrder(const unsigned char* p, const unsigned char* end) const {
    const bool skipAscii = chars.front() >= 0x80;
    const unsigned char* at = p;
    while (at < end) {
        if (skipAscii) {
#if defined(__SSE2__)
            while (end - at >= 16) {
                const unsigned mask =
                    unsigned(_mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at))));
                if (mask != 0) {
                    at += __builtin_ctz(mask);
                    break;
                }
                at += 16;
            }
#endif
            while (at < end && *at < 0x80)
                ++at;
        }
        // Here a character begins: the first byte, or the one after an ASCII byte or a whole character.
        while (at < end && (*at >= 0x80 || !skipAscii)) {
            const unsigned char* next = at;
            if (fold(nextCodePoint(next, end)) == chars.front() && matchesFrom(at, end))
                return true;
            at = next;
        }
    }
    return false;
}

bool Needle::foundIn(std::string_view utf8Text) const {
    if (chars.empty())
        return true;
    const auto* p = reinterpret_cast<const unsigned char*>(utf8Text.data());
    const auto* end = p + utf8Text.size();
    return readInOrder ? foundInOrder(p, end) : foundFromStartBytes(p, end);
}

bool containsByCodePoints(std::string_view utf8Text, std::string_view utf8Word) {
    const std::vector<char32_t> word = foldedCodePoints(utf8Word);
    const std::vector<char32_t> text = foldedCodePoints(utf8Text);
    if (word.size() > text.size())
        return false;
    for (size_t i = 0; i + word.size() <= text.size(); ++i) {
        size_t n = 0;
        while (n < word.size() && text[i + n] == word[n])
            ++n;
        if (n == word.size())
            return true;
    }
    return false;
}

} // namespace FoldedMatch
