#pragma once

#include "services/hosting/HttpTransport.h"

#include <QByteArray>
#include <QString>
#include <exception>

// What went wrong with an image-host operation, in words the user sees. Never carries a key, a token or a
// signed header.
class ImageHostError : public std::exception {
public:
    enum class Kind {
        tooLarge,              // bytes
        http,                  // status, detail
        publicReadUnavailable, // status
        network,               // message
        cleanupRequired,       // object key
        notConfigured,
        missingImage,
        insecureTransport,
    };

    static ImageHostError tooLarge(qint64 bytes) { return {Kind::tooLarge, bytes, {}}; }
    static ImageHostError http(int status, const QString& detail) { return {Kind::http, status, detail}; }
    static ImageHostError publicReadUnavailable(int status) { return {Kind::publicReadUnavailable, status, {}}; }
    static ImageHostError network(const QString& message) { return {Kind::network, 0, message}; }
    static ImageHostError cleanupRequired(const QString& key) { return {Kind::cleanupRequired, 0, key}; }
    static ImageHostError notConfigured() { return {Kind::notConfigured, 0, {}}; }
    static ImageHostError missingImage() { return {Kind::missingImage, 0, {}}; }
    static ImageHostError insecureTransport() { return {Kind::insecureTransport, 0, {}}; }
    // The network error every invalid answer gives.
    static ImageHostError invalidResponse();
    // A transport failure: refused plain HTTP, or the transport's own message.
    static ImageHostError mapTransport(const TransportError& error);

    Kind kind() const { return errorKind; }
    qint64 number() const { return errorNumber; } // bytes or status
    const QString& text() const { return errorText; } // detail, message or key
    QString localizedDescription() const;
    const char* what() const noexcept override { return "image host error"; }
    bool operator==(const ImageHostError& o) const {
        return errorKind == o.errorKind && errorNumber == o.errorNumber && errorText == o.errorText;
    }

private:
    ImageHostError(Kind kind, qint64 number, QString text)
        : errorKind(kind), errorNumber(number), errorText(std::move(text)) {}
    Kind errorKind;
    qint64 errorNumber;
    QString errorText;
};

// The operation was cancelled by its caller.
class ImageHostCancelled : public std::exception {
public:
    QString localizedDescription() const;
    const char* what() const noexcept override { return "cancelled"; }
};

// The image file could not be read.
class ImageHostFileError : public std::exception {
public:
    explicit ImageHostFileError(QString message) : message(std::move(message)) {}
    QString localizedDescription() const { return message; }
    const char* what() const noexcept override { return "file error"; }

private:
    QString message;
};

// The text an image-host failure shows, whatever threw it.
QString imageHostFailureText(std::exception_ptr error);
