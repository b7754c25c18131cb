/*
 * Compiles ICU patterns into objects the caller owns; status and parse error stay local, so a null
 * carries no reason.
 */
#include "core/text/IcuRegex.h"

namespace IcuRegex {

std::unique_ptr<icu::RegexPattern> compile(const char16_t* pattern, uint32_t flags) {
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError;
    std::unique_ptr<icu::RegexPattern> compiled(
        icu::RegexPattern::compile(icu::UnicodeString(pattern), flags, parseError, status));
    if (U_FAILURE(status))
        return nullptr;
    return compiled;
}

} // namespace IcuRegex
