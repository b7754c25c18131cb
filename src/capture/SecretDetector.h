#pragma once

#include <QString>

// Recognises text that holds a credential (API keys, access tokens, private keys, web tokens).
// Long texts are scanned in bounded windows so a huge copy costs a bounded amount of matching, and every
// shape is matched in time linear in the window, whatever the text.
namespace SecretDetector {
constexpr qsizetype windowUnits = 32'768;
constexpr qsizetype overlapUnits = 1'024;
constexpr qsizetype headLimitUnits = 524'288;
constexpr qsizetype minimumLength = 20;

// Safe from any thread.
bool containsSecret(const QString& text);
} // namespace SecretDetector
