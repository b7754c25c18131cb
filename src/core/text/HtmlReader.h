#pragma once

#include "core/text/StyledText.h"

#include <QString>
#include <optional>

class QTextDocument;

// Reads HTML into StyledText through QTextDocument: characters (blocks separated by line feeds), font family,
// size, weight, italic, underline, colours and links. Nothing is ever loaded: images, style sheets and other
// resources the HTML names (network or local files) are treated as absent.
//
// Needs a QGuiApplication (fonts); without one the result is none.
namespace HtmlReader {
// The parser's time grows much faster than the input for deep nesting, wide or many table cells and many
// blocks, so markup past these bounds is refused before it is parsed. Together they keep any accepted
// document within a few hundred milliseconds.
constexpr int maxNestingDepth = 100;
constexpr int maxTableCells = 2500;
constexpr int maxColumnSpan = 1000;
constexpr int maxRowSpan = 65534;
// Cells of the table grids: every row counted as wide as its spans make it.
constexpr qint64 maxGridCells = 10000;
constexpr int maxBlocks = 5000;

// Why the markup is refused (a short phrase, never any of its content), or empty when it is within bounds.
// One linear pass over the markup.
QString boundsExceeded(const QString& html);

// None when the markup is refused (the reason in *refusal when given) or cannot be read.
std::optional<StyledText> read(const QString& html, QString* refusal = nullptr);

// The text and character formats of a document already built (blocks separated by line feeds; inline
// objects such as images left out).
StyledText fromDocument(const QTextDocument& document);
}
