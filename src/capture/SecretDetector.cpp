#include "capture/SecretDetector.h"

#include "capture/TextBoundaries.h"

#include <memory>
#include <unicode/regex.h>
#include <vector>

namespace SecretDetector {
namespace {

// Shapes of the public credential formats, in the order they are tried.
const char16_t* const patternSources[] = {
    // AI service secret keys (optionally project, service-account, admin or partner keys).
    uR"(\bsk-(?:proj-|svcacct-|admin-|ant-)?[A-Za-z0-9_\-]{20,}\b)",
    // Code-hosting access tokens: classic and fine-grained.
    uR"(\b(?:gh[pousr]_[A-Za-z0-9]{24,}|github_pat_[A-Za-z0-9_]{24,})\b)",
    // Cloud access-key ids.
    uR"(\b(?:AKIA|ASIA)[A-Z0-9]{16}\b)",
    // Team-chat tokens.
    uR"(\bxox[baprs]-[A-Za-z0-9\-]{16,}\b)",
    // Cloud API keys.
    uR"(\bAIza[A-Za-z0-9_\-]{35}\b)",
    // PEM private-key blocks.
    uR"(-----BEGIN (?:RSA |EC |DSA |OPENSSH |ENCRYPTED )?PRIVATE KEY-----)",
    // JSON Web Tokens: two segments that decode to JSON objects, then a signature.
    uR"(\beyJ[A-Za-z0-9_\-]{10,}\.eyJ[A-Za-z0-9_\-]{10,}\.[A-Za-z0-9_\-]{16,}\b)",
};

const std::vector<std::unique_ptr<icu::RegexPattern>>& patterns() {
    static const std::vector<std::unique_ptr<icu::RegexPattern>> compiled = [] {
        std::vector<std::unique_ptr<icu::RegexPattern>> out;
        for (const char16_t* src : patternSources) {
            UErrorCode status = U_ZERO_ERROR;
            UParseError parseError;
            std::unique_ptr<icu::RegexPattern> p(
                icu::RegexPattern::compile(icu::UnicodeString(src), 0, parseError, status));
            if (U_SUCCESS(status) && p) {
                out.push_back(std::move(p));
            }
        }
        return out;
    }();
    return compiled;
}

bool anyMatch(const icu::UnicodeString& text, qsizetype start, qsizetype end) {
    for (const auto& pattern : patterns()) {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::RegexMatcher> m(pattern->matcher(text, status));
        if (U_FAILURE(status)) {
            continue;
        }
        m->region(static_cast<int64_t>(start), static_cast<int64_t>(end), status);
        if (U_FAILURE(status)) {
            continue;
        }
        if (m->find(status) && U_SUCCESS(status)) {
            return true;
        }
    }
    return false;
}

} // namespace

bool containsSecret(const QString& text) {
    const qsizetype length = text.size();
    if (length < minimumLength || text.toUtf8().size() < minimumLength) {
        return false;
    }
    // Read-only alias: no copy of a large text.
    const icu::UnicodeString u(false, reinterpret_cast<const char16_t*>(text.utf16()), static_cast<int32_t>(length));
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
        if (anyMatch(u, start, end)) {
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
        if (anyMatch(u, start, length)) {
            return true;
        }
    }
    return false;
}

} // namespace SecretDetector
