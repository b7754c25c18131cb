/*
 * Maps each code language to its display name and back. fromRawValue() searches the list from
 * all() by calling rawValue(), so a language left out of that list would have a name but could not
 * be read back.
 */
#include "core/text/CodeLanguage.h"

namespace CodeLanguages {

const std::array<CodeLanguage, 9>& all() {
    // Built on the first call and kept for the whole run, so the returned reference stays valid.
    static const std::array<CodeLanguage, 9> cases{CodeLanguage::json,   CodeLanguage::swift, CodeLanguage::javascript,
                                                   CodeLanguage::python, CodeLanguage::shell, CodeLanguage::sql,
                                                   CodeLanguage::html,   CodeLanguage::css,   CodeLanguage::code};
    return cases;
}

QString rawValue(CodeLanguage language) {
    switch (language) {
    case CodeLanguage::json:
        return QStringLiteral("JSON");
    case CodeLanguage::swift:
        return QStringLiteral("Swift");
    case CodeLanguage::javascript:
        return QStringLiteral("JS/TS");
    case CodeLanguage::python:
        return QStringLiteral("Python");
    case CodeLanguage::shell:
        return QStringLiteral("Shell");
    case CodeLanguage::sql:
        return QStringLiteral("SQL");
    case CodeLanguage::html:
        return QStringLiteral("HTML");
    case CodeLanguage::css:
        return QStringLiteral("CSS");
    case CodeLanguage::code:
        return QStringLiteral("Code");
    }
    // Reached only by a value outside the enumeration; the result is a null string.
    return {};
}

std::optional<CodeLanguage> fromRawValue(const QString& raw) {
    // Compares exactly and with case: "JS/TS" gives javascript, "js/ts" gives nothing.
    for (CodeLanguage language : all())
        if (rawValue(language) == raw)
            return language;
    return std::nullopt;
}

} // namespace CodeLanguages
