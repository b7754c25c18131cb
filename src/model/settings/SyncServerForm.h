#pragma once

#include <QList>
#include <QString>

// The sync server's connection settings as the Sync Server dialog edits them: every field as typed, so a bad
// one can be named before anything is saved. The password is not part of it; it goes to the keychain only.
struct SyncServerForm {
    enum class Field { host, port, database, user, encryption, rootCertificate, peerUser, clientCertificate, clientKey };
    // Where the server's certificate is checked against.
    enum class Roots { libpqDefault, system, file };
    // What the host names: a socket folder (an absolute path), this computer over TCP, or another computer.
    enum class Place { socketFolder, loopback, remote };

    QString host;
    QString port = QStringLiteral("5432");
    QString database;
    QString user;
    bool unencrypted = false;
    Roots roots = Roots::libpqDefault;
    QString rootFile;
    QString peerUser = QStringLiteral("postgres");
    QString clientCertificate;
    QString clientKey;

    struct Problem {
        Field field;
        QString text; // translated
        bool operator==(const Problem&) const = default;
    };

    // Host, database and user all empty: no server, sync has nowhere to go.
    bool isEmpty() const;
    Place place() const;
    // Encryption may be left off only for this computer; any other host is checked, certificate and name.
    bool unencryptedAllowed() const { return place() != Place::remote; }
    // What the form lacks or has wrong, one entry per field at most, in the fields' order. An empty form has
    // none: saving it removes the server.
    QList<Problem> problems() const;
    // The caution shown beside the encryption choice; empty when there is none.
    QString encryptionNote() const;

    bool operator==(const SyncServerForm&) const = default;
};
