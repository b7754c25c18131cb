#include "capture/SecretDetector.h"

#include "capture/TextBoundaries.h"

#include <QStringView>
#include <unicode/uchar.h>
#include <unicode/utf16.h>

// The credential shapes are matched by hand-written scanners rather than regular expressions: a copied text
// can be built so that an expression retries every start inside one long run ("-eyJ" repeated), which costs
// time quadratic in the run. Each scanner here visits a run a bounded number of times, so a window costs time
// linear in its length. The shapes, with the same word-boundary rule as ICU's \b:
//   1 \bsk-(?:proj-|svcacct-|admin-|ant-)?[A-Za-z0-9_-]{20,}\b
//   2 \b(?:gh[pousr]_[A-Za-z0-9]{24,}|github_pat_[A-Za-z0-9_]{24,})\b
//   3 \b(?:AKIA|ASIA)[A-Z0-9]{16}\b
//   4 \bxox[baprs]-[A-Za-z0-9-]{16,}\b
//   5 \bAIza[A-Za-z0-9_-]{35}\b
//   6 -----BEGIN (?:RSA |EC |DSA |OPENSSH |ENCRYPTED )?PRIVATE KEY-----
//   7 \beyJ[A-Za-z0-9_-]{10,}\.eyJ[A-Za-z0-9_-]{10,}\.[A-Za-z0-9_-]{16,}\b
namespace SecretDetector {
namespace {

using View = std::u16string_view;

bool isAsciiAlnum(char16_t c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9');
}
// [A-Za-z0-9_-]
bool isUrlSafe(char16_t c) {
    return isAsciiAlnum(c) || c == u'_' || c == u'-';
}
// [A-Za-z0-9]
bool isAlnum(char16_t c) {
    return isAsciiAlnum(c);
}
// [A-Za-z0-9_]
bool isAlnumUnderscore(char16_t c) {
    return isAsciiAlnum(c) || c == u'_';
}
// [A-Za-z0-9-]
bool isAlnumHyphen(char16_t c) {
    return isAsciiAlnum(c) || c == u'-';
}
// [A-Z0-9]
bool isUpperAlnum(char16_t c) {
    return (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9');
}

// ICU's word characters for \b, and the characters \b looks through.
bool isWordChar(UChar32 c) {
    return u_hasBinaryProperty(c, UCHAR_ALPHABETIC) || (U_GET_GC_MASK(c) & (U_GC_M_MASK | U_GC_ND_MASK | U_GC_PC_MASK)) ||
           c == 0x200C || c == 0x200D;
}
bool isIgnoredByBoundary(UChar32 c) {
    return u_hasBinaryProperty(c, UCHAR_GRAPHEME_EXTEND) || u_charType(c) == U_FORMAT_CHAR;
}

UChar32 codePointAt(View t, size_t i) {
    UChar32 c;
    size_t k = i;
    U16_NEXT(t.data(), k, t.size(), c);
    return c;
}

// \b at position i of t, as ICU decides it with opaque region bounds.
bool isWordBoundary(View t, size_t i) {
    bool currentIsWord = false;
    if (i < t.size()) {
        const UChar32 c = codePointAt(t, i);
        if (isIgnoredByBoundary(c))
            return false;
        currentIsWord = isWordChar(c);
    }
    bool previousIsWord = false;
    size_t k = i;
    while (k > 0) {
        UChar32 p;
        U16_PREV(t.data(), 0, k, p);
        if (!isIgnoredByBoundary(p)) {
            previousIsWord = isWordChar(p);
            break;
        }
    }
    return currentIsWord != previousIsWord;
}

bool startsWith(View t, size_t at, View literal) {
    return at <= t.size() && t.substr(at).substr(0, literal.size()) == literal;
}

template <typename Pred> size_t runEnd(View t, size_t from, Pred inClass) {
    while (from < t.size() && inClass(t[from]))
        ++from;
    return from;
}

// Some q in [first, last] is a word boundary (the units before q being class characters).
bool boundaryWithin(View t, size_t first, size_t last) {
    for (size_t q = first; q <= last; ++q) {
        if (isWordBoundary(t, q))
            return true;
    }
    return false;
}

// A shape "\b PREFIX class{min,} \b" whose prefix is made of class characters: the match can only end inside
// the run that follows the prefix, and a later start inside the same run can only do worse, so each run is
// tried once.
template <typename Pred> bool openEndedToken(View t, View prefix, size_t minimum, Pred inClass) {
    size_t from = 0;
    while (true) {
        const size_t p = t.find(prefix, from);
        if (p == View::npos)
            return false;
        size_t next = p + 1;
        if (isWordBoundary(t, p)) {
            const size_t body = p + prefix.size();
            const size_t end = runEnd(t, body, inClass);
            if (end >= body + minimum && boundaryWithin(t, body + minimum, end))
                return true;
            next = std::max(next, end);
        }
        from = next;
    }
}

bool aiServiceKey(View t) {
    // The optional sub-prefixes are class characters too, so the shortest reading (none) decides.
    return openEndedToken(t, u"sk-", 20, isUrlSafe);
}

bool codeHostingToken(View t) {
    for (size_t p = t.find(u"gh"); p != View::npos; p = t.find(u"gh", p + 1)) {
        if (p + 4 > t.size() || t[p + 3] != u'_' || View(u"pousr").find(t[p + 2]) == View::npos || !isWordBoundary(t, p))
            continue;
        // The run cannot contain the next candidate's underscore, so runs are visited once.
        const size_t end = runEnd(t, p + 4, isAlnum);
        if (end >= p + 4 + 24 && isWordBoundary(t, end))
            return true;
    }
    return openEndedToken(t, u"github_pat_", 24, isAlnumUnderscore);
}

template <typename Pred> bool fixedToken(View t, View prefix, size_t length, Pred inClass) {
    for (size_t p = t.find(prefix); p != View::npos; p = t.find(prefix, p + 1)) {
        const size_t body = p + prefix.size();
        if (body + length > t.size() || !isWordBoundary(t, p))
            continue;
        if (runEnd(t, body, inClass) >= body + length && isWordBoundary(t, body + length))
            return true;
    }
    return false;
}

bool cloudAccessKeyId(View t) {
    return fixedToken(t, u"AKIA", 16, isUpperAlnum) || fixedToken(t, u"ASIA", 16, isUpperAlnum);
}

bool teamChatToken(View t) {
    for (const char16_t* prefix : {u"xoxb-", u"xoxa-", u"xoxp-", u"xoxr-", u"xoxs-"}) {
        if (openEndedToken(t, prefix, 16, isAlnumHyphen))
            return true;
    }
    return false;
}

bool cloudApiKey(View t) {
    return fixedToken(t, u"AIza", 35, isUrlSafe);
}

bool privateKeyBlock(View t) {
    static constexpr View opening = u"-----BEGIN ";
    for (size_t p = t.find(opening); p != View::npos; p = t.find(opening, p + 1)) {
        const size_t after = p + opening.size();
        for (View kind : {View(u""), View(u"RSA "), View(u"EC "), View(u"DSA "), View(u"OPENSSH "), View(u"ENCRYPTED ")}) {
            if (startsWith(t, after, kind) && startsWith(t, after + kind.size(), u"PRIVATE KEY-----"))
                return true;
        }
    }
    return false;
}

bool webToken(View t) {
    size_t from = 0;
    while (true) {
        const size_t p = t.find(u"eyJ", from);
        if (p == View::npos)
            return false;
        from = p + 1;
        if (!isWordBoundary(t, p))
            continue;
        // A segment's run ends where the dot must stand, so a later start in the same run can only be shorter.
        const size_t end1 = runEnd(t, p + 3, isUrlSafe);
        from = std::max(from, end1);
        if (end1 < p + 3 + 10 || end1 >= t.size() || t[end1] != u'.' || !startsWith(t, end1 + 1, u"eyJ"))
            continue;
        const size_t end2 = runEnd(t, end1 + 4, isUrlSafe);
        if (end2 < end1 + 4 + 10 || end2 >= t.size() || t[end2] != u'.')
            continue;
        const size_t end3 = runEnd(t, end2 + 1, isUrlSafe);
        if (end3 >= end2 + 1 + 16 && boundaryWithin(t, end2 + 1 + 16, end3))
            return true;
    }
}

bool anyMatch(View window) {
    return aiServiceKey(window) || codeHostingToken(window) || cloudAccessKeyId(window) || teamChatToken(window) ||
           cloudApiKey(window) || privateKeyBlock(window) || webToken(window);
}

} // namespace

bool containsSecret(const QString& text) {
    const qsizetype length = text.size();
    if (length < minimumLength || text.toUtf8().size() < minimumLength) {
        return false;
    }
    const View all(reinterpret_cast<const char16_t*>(text.utf16()), size_t(length));
    const auto window = [&](qsizetype start, qsizetype end) { return all.substr(size_t(start), size_t(end - start)); };
    // Read-only alias: no copy of a large text.
    const icu::UnicodeString u(false, all.data(), static_cast<int32_t>(length));
    TextBoundaries bounds(u);

    const qsizetype limit = std::min(length, headLimitUnits);
    qsizetype cursor = 0;
    for (;;) {
        qsizetype start = bounds.clusterStart(cursor);
        qsizetype end = std::min(start + windowUnits, limit);
        if (end < length) {
            end = bounds.clusterStartIfCrossed(end);
        }
        if (start >= end) {
            break;
        }
        if (anyMatch(window(start, end))) {
            return true;
        }
        if (end >= limit) {
            break;
        }
        cursor = std::max(start + 1, end - overlapUnits);
        if (cursor >= limit) {
            break;
        }
    }
    if (length > headLimitUnits) {
        qsizetype start = bounds.clusterStart(std::max(length - windowUnits, headLimitUnits - overlapUnits));
        if (anyMatch(window(start, length))) {
            return true;
        }
    }
    return false;
}

} // namespace SecretDetector
