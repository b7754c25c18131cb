// Localised names of the text tools, apart from the transforms themselves so that code using only the
// transforms does not pull in the localisation tables.
#include "core/L10n.h"
#include "core/text/MergeSeparator.h"
#include "core/text/TextTransform.h"

namespace TextTransforms {

// The switch has no default, so compilers that warn about unhandled enumerators can point out a
// transform added without a label. Nothing is cached: L10n::t() is asked on every call. The labels
// for the identifier styles are written in the style they stand for.
QString label(TextTransform transform) {
    switch (transform) {
    case TextTransform::uppercase:
        return L10n::t(QStringLiteral("UPPERCASE"));
    case TextTransform::lowercase:
        return L10n::t(QStringLiteral("lowercase"));
    case TextTransform::titleCase:
        return L10n::t(QStringLiteral("Title Case"));
    case TextTransform::camelCase:
        return L10n::t(QStringLiteral("camelCase"));
    case TextTransform::snakeCase:
        return L10n::t(QStringLiteral("snake_case"));
    case TextTransform::kebabCase:
        return L10n::t(QStringLiteral("kebab-case"));
    case TextTransform::trimWhitespace:
        return L10n::t(QStringLiteral("Trim Whitespace & Blank Lines"));
    case TextTransform::formatJSON:
        return L10n::t(QStringLiteral("Format JSON"));
    case TextTransform::minifyJSON:
        return L10n::t(QStringLiteral("Minify JSON"));
    case TextTransform::urlEncode:
        return L10n::t(QStringLiteral("URL Encode"));
    case TextTransform::urlDecode:
        return L10n::t(QStringLiteral("URL Decode"));
    case TextTransform::base64Encode:
        return L10n::t(QStringLiteral("Base64 Encode"));
    case TextTransform::base64Decode:
        return L10n::t(QStringLiteral("Base64 Decode"));
    }
    // Reached only for a value that no case names, such as one made by a cast; the label is then a
    // null string.
    return {};
}

// apply() reports failure as an empty optional without a cause, so the message names none.
QString failureMessage() { return L10n::t(QStringLiteral("Could not transform this text.")); }

} // namespace TextTransforms

namespace MergeSeparators {

// Two line breaks in a row leave an empty line between the merged parts, hence "Blank Lines" for
// doubleNewline.
QString title(MergeSeparator s) {
    switch (s) {
    case MergeSeparator::newline:
        return L10n::t(QStringLiteral("New Lines"));
    case MergeSeparator::doubleNewline:
        return L10n::t(QStringLiteral("Blank Lines"));
    case MergeSeparator::space:
        return L10n::t(QStringLiteral("Spaces"));
    case MergeSeparator::comma:
        return L10n::t(QStringLiteral("Commas"));
    case MergeSeparator::tab:
        return L10n::t(QStringLiteral("Tabs"));
    }
    // As in label(), a value without a case gives a null string.
    return {};
}

} // namespace MergeSeparators
