#pragma once

#include <QString>
#include <QStringView>
#include <unicode/unistr.h>

// Between Qt's and ICU's strings; both hold UTF-16, so only the buffer changes hands.

// A copy of the text.
inline icu::UnicodeString toIcu(QStringView text) {
    return icu::UnicodeString(reinterpret_cast<const UChar*>(text.utf16()), int32_t(text.size()));
}

// The text's own buffer, read-only and not copied: valid while `text` lives unchanged.
inline icu::UnicodeString icuView(const QString& text) {
    return icu::UnicodeString(false, reinterpret_cast<const UChar*>(text.utf16()), int32_t(text.size()));
}

inline QString fromIcu(const icu::UnicodeString& text) {
    return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}
