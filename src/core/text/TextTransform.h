#pragma once

#include <QString>
#include <QStringList>
#include <array>
#include <optional>
#include <vector>

// Transforms of a clip's text offered in the card menu. Pure and thread-safe.
enum class TextTransform {
    uppercase,
    lowercase,
    titleCase,
    camelCase,
    snakeCase,
    kebabCase,
    trimWhitespace,
    formatJSON,
    minifyJSON,
    urlEncode,
    urlDecode,
    base64Encode,
    base64Decode,
};

namespace TextTransforms {

// Texts over this many UTF-8 bytes are not parsed for the menu.
constexpr qsizetype parsingLimitBytes = 65536;

const std::array<TextTransform, 13>& all();
// The raw value, also the transform's id ("uppercase", "titleCase", ...).
QString rawValue(TextTransform transform);
std::optional<TextTransform> fromRawValue(const QString& raw);
// The localised menu label.
QString label(TextTransform transform);
// The localised message shown when apply() gives none.
QString failureMessage();

// The transformed text, or none when the transform cannot apply to it.
std::optional<QString> apply(TextTransform transform, const QString& text);

// The transforms to offer for a text, in menu order. `exceedsParsingLimit`: the stored text is a truncated
// prefix whose full length is unknown or large.
std::vector<TextTransform> applicableTransforms(const QString& text, bool exceedsParsingLimit);

// The words the identifier styles join (parseXMLNodeID gives parse, XML, Node, ID).
QStringList identifierWords(const QString& text);

} // namespace TextTransforms
