/*
 * Loads fixture bytes and sets up the application object for tests; a fixture that cannot be
 * opened reads as empty.
 */
#include "TestSupport.h"
#include "support/TestApplication.h"
#include "support/SourceTree.h"

#include <QFile>
#include <QGuiApplication>

QByteArray readTextFixture(const QString& name) {
    QFile file(SourceTree::testData(QStringLiteral("text/")) + name);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

void ensureGuiApplication() {
    // Qt allows one application object per process, so an existing one is kept.
    if (QCoreApplication::instance())
        return;
    // Qt reads this variable while the application object is constructed, so it has to be set
    // first.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    makeTestApplication<QGuiApplication>("text_tests");
}
