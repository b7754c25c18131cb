/*
 * Maps each separator to a stable id and to its joining text, and joins texts with it. The list
 * from all() drives the lookup by id, so an enumerator left out of it could not be read back.
 */
#include "core/text/MergeSeparator.h"

namespace MergeSeparators {

const std::array<MergeSeparator, 5>& all() {
    static const std::array<MergeSeparator, 5> cases{MergeSeparator::newline, MergeSeparator::doubleNewline,
                                                     MergeSeparator::space, MergeSeparator::comma,
                                                     MergeSeparator::tab};
    return cases;
}

QString rawValue(MergeSeparator s) {
    switch (s) {
    case MergeSeparator::newline:
        return QStringLiteral("newline");
    case MergeSeparator::doubleNewline:
        return QStringLiteral("doubleNewline");
    case MergeSeparator::space:
        return QStringLiteral("space");
    case MergeSeparator::comma:
        return QStringLiteral("comma");
    case MergeSeparator::tab:
        return QStringLiteral("tab");
    }
    // Reached only by a value outside the enumeration.
    return {};
}

std::optional<MergeSeparator> fromRawValue(const QString& raw) {
    // The match is exact and case-sensitive; an unknown id gives none, leaving the default to the
    // caller.
    for (MergeSeparator s : all())
        if (rawValue(s) == raw)
            return s;
    return std::nullopt;
}

QString separator(MergeSeparator s) {
    switch (s) {
    case MergeSeparator::newline:
        return QStringLiteral("\n");
    case MergeSeparator::doubleNewline:
        return QStringLiteral("\n\n");
    case MergeSeparator::space:
        return QStringLiteral(" ");
    case MergeSeparator::comma:
        return QStringLiteral(", ");
    case MergeSeparator::tab:
        return QStringLiteral("\t");
    }
    return {};
}

// An empty list gives an empty string; "a" and "b" with comma give "a, b".
QString merge(const QStringList& texts, MergeSeparator s) { return texts.join(separator(s)); }

} // namespace MergeSeparators
