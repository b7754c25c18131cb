#pragma once

#include <QStringView>
#include <memory>
#include <unicode/regex.h>
#include <unicode/utext.h>

// Thin helpers over ICU regular expressions for the text tools.
namespace IcuRegex {

// Compiles a pattern; null when it does not compile.
std::unique_ptr<icu::RegexPattern> compile(const char16_t* pattern, uint32_t flags = 0);

// Calls `visit(start, end)` (UTF-16 positions) for every non-overlapping match, left to right.
template <typename F> void forEachMatch(const icu::RegexPattern* pattern, QStringView text, F&& visit) {
    if (!pattern)
        return;
    UErrorCode status = U_ZERO_ERROR;
    UText input = UTEXT_INITIALIZER;
    utext_openUChars(&input, reinterpret_cast<const UChar*>(text.utf16()), text.size(), &status);
    std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(status));
    if (U_FAILURE(status) || !matcher) {
        utext_close(&input);
        return;
    }
    matcher->reset(&input);
    while (matcher->find(status) && U_SUCCESS(status)) {
        const int64_t start = matcher->start64(status);
        const int64_t end = matcher->end64(status);
        if (U_FAILURE(status))
            break;
        visit(qsizetype(start), qsizetype(end));
    }
    matcher.reset();
    utext_close(&input);
}

} // namespace IcuRegex
