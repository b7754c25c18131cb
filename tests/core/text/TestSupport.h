#pragma once

#include <QByteArray>
#include <QString>

// Text fixtures under tests/data/text.
QByteArray readTextFixture(const QString& name);
// Makes the QGuiApplication the HTML reader needs (offscreen), once.
void ensureGuiApplication();
