#pragma once

#include "core/text/CodeLanguage.h"

#include <QString>
#include <optional>

// Decides whether a clip's text is source code, and in which language, by a fixed sequence of cheap textual
// rules. Pure and thread-safe.
namespace CodeDetector {
// `text` may be a prefix of a longer full text (`isTruncated`); `fullLength` is the full text's length when
// known. `sourceBundleID` is the source application's id. None means prose.
std::optional<CodeLanguage> detect(const QString& text, const std::optional<QString>& sourceBundleID = std::nullopt,
                                   bool isTruncated = false, std::optional<qint64> fullLength = std::nullopt);

// Desktop-file ids and WM_CLASS names of code editors and terminals whose indented or symbol-rich copies
// count as code.
bool isCodeEditorBundle(const QString& bundleID);
} // namespace CodeDetector
