#pragma once

#include "core/text/StyledText.h"

#include <QString>
#include <optional>

// Reads HTML into StyledText through QTextDocument: characters (blocks separated by line feeds), font family,
// size, weight, italic, underline, colours and links. Nothing is ever loaded: images, style sheets and other
// resources the HTML names (network or local files) are treated as absent.
//
// Needs a QGuiApplication (fonts); without one the result is none.
namespace HtmlReader {
std::optional<StyledText> read(const QString& html);
}
