/*
 * Joins relative paths onto the source folder that the build passes as a macro.
 */
#include "support/SourceTree.h"

namespace SourceTree {

QString path(const QString& relative) {
    return QStringLiteral(SORVANTA_SOURCE_DIR "/") + relative;
}

QString testData(const QString& relative) {
    return path(QStringLiteral("tests/data/") + relative);
}

} // namespace SourceTree
