#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>
#include <optional>

// One HTTP exchange as the image-host code sees it, independent of the network library that carries it.
struct HttpRequest {
    QString method = QStringLiteral("GET");
    QUrl url;
    // In the order set; names keep their case, lookups ignore it.
    QList<QPair<QString, QString>> headers;
    QByteArray body;
    int timeoutMs = 30000;

    std::optional<QString> header(const QString& name) const;
    // Replaces every header of that name (any case).
    void setHeader(const QString& name, const QString& value);
    void removeHeader(const QString& name);
};

struct HttpResponse {
    int status = 0;
    QList<QPair<QString, QString>> headers;
    QByteArray body; // at most what the caller allowed; the rest is dropped
};
