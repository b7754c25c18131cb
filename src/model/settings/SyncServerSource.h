#pragma once

#include <QList>
#include <QString>
#include <functional>
#include <optional>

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

// The sync server as the Sync Server dialog sees it, built by app over the sync service. The keychain, the
// server and the settings file are reached on workers; every answer arrives later, on the main thread.
class SyncServerSource {
public:
    struct Loaded {
        SyncServerForm form;
        // False when the keychain could not be asked: `password` is then empty and must not be saved over
        // what the keychain may hold.
        bool passwordReadable = true;
        QString password;
    };
    struct TestOutcome {
        enum class Result { connected, failed, needsSetUp, cancelled };
        Result result = Result::failed;
        // What the server or libpq said, or what this program says; never holds the password.
        QString message;
    };
    struct SaveOutcome {
        bool saved = false;
        QString failure; // translated
    };

    virtual ~SyncServerSource() = default;
    virtual void load(std::function<void(Loaded)> done) = 0;
    // A connection of its own with the form's settings, bounded in time. No `password`: the keychain's item
    // for the form's server, as sync would use it.
    virtual void test(const SyncServerForm& form, const std::optional<QString>& password,
                      std::function<void(TestOutcome)> done) = 0;
    // Installs the server's tables and functions as the form's login, which must own the database; then tests.
    virtual void setUp(const SyncServerForm& form, const std::optional<QString>& password,
                       std::function<void(TestOutcome)> done) = 0;
    // Stores the password (none: the keychain is left as it is; empty: the item is removed), then the
    // settings, and has sync start over with them when anything changed.
    virtual void save(const SyncServerForm& form, const std::optional<QString>& password,
                      std::function<void(SaveOutcome)> done) = 0;
    // Ends a test or set-up in flight; its answer is then `cancelled`.
    virtual void cancel() = 0;
};
