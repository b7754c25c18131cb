#pragma once

#include "support/TestApplication.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QNetworkProxy>

// The application object, made on first use; the local test servers are reached without any proxy.
inline void ensureApp() {
    if (makeTestApplication("link_preview_tests"))
        QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
}

// A PNG file of the given size in one colour.
inline QByteArray pngBytes(int width, int height, Qt::GlobalColor fill) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(fill);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}
