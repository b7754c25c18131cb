/*
 * Refuses forbidden names first, then counts UTF-8 bytes, not characters: 121 two-byte letters are
 * too long.
 */
#include "core/store/SafeName.h"

bool SafeName::isSafe(const QString& name) {
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    for (QChar c : name) {
        if (c == u'/' || c == u'\\' || c == QChar(0))
            return false;
    }
    return name.toUtf8().size() <= maxBytes;
}
