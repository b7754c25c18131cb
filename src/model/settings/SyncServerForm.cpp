/*
 * Judges the sync server settings as typed. problems() goes through the fields in order and
 * collects translated messages, while place() sorts the host into socket folder, loopback or
 * remote. The encryption rules in problems() and the caution from encryptionNote() both follow
 * from that answer. Nothing is cached or changed, so each call reflects the fields as they stand.
 */
#include "model/settings/SyncServerSource.h"

#include "core/L10n.h"
#include "services/sync/SyncServerSettings.h"

#include <QDir>
#include <QRegularExpression>
#include <arpa/inet.h>

namespace {

// PostgreSQL cuts names at 63 bytes, so a longer one would reach another database or login than typed.
constexpr int maxNameBytes = 63;
// A socket's path, "/.s.PGSQL.<port>" included, must fit the kernel's 108 bytes with its terminating zero.
constexpr int maxSocketPathBytes = 107;

bool isAddress(const QString& host) {
    const QByteArray text = host.toLatin1();
    unsigned char buffer[16];
    return inet_pton(AF_INET, text.constData(), buffer) == 1 || inet_pton(AF_INET6, text.constData(), buffer) == 1;
}

// Letters, digits and inner hyphens in dot-separated labels; one trailing dot allowed. Anything else, a
// comma above all (libpq reads it as a list of hosts), is refused.
bool isHostName(QString host) {
    // The final dot goes first because split() would turn it into an empty last label, which the
    // pattern refuses. Only one is dropped, so "db.." still fails.
    if (host.endsWith(QLatin1Char('.')))
        host.chop(1);
    if (host.isEmpty() || host.size() > 253)
        return false;
    // One character, or up to 1 + 61 + 1 = 63 with a letter or digit at both ends. The empty label
    // in "a..b" does not match.
    static const QRegularExpression label(QStringLiteral("^[A-Za-z0-9]([A-Za-z0-9-]{0,61}[A-Za-z0-9])?$"));
    const QStringList labels = host.split(QLatin1Char('.'));
    return std::all_of(labels.begin(), labels.end(), [](const QString& l) { return label.match(l).hasMatch(); });
}

} // namespace

// Port and peer user are left out because they start with default values. Only the host is
// trimmed, so a blank in the database or user makes the form count as filled.
bool SyncServerForm::isEmpty() const {
    return host.trimmed().isEmpty() && database.isEmpty() && user.isEmpty();
}

// Only the host is filled in, since the classification is left to SyncServerSettings rather than
// repeated here.
SyncServerForm::Place SyncServerForm::place() const {
    SyncServerSettings s;
    s.host = host.trimmed();
    if (s.isSocketFolder())
        return Place::socketFolder;
    return s.isLoopback() ? Place::loopback : Place::remote;
}

QList<SyncServerForm::Problem> SyncServerForm::problems() const {
    QList<Problem> out;
    if (isEmpty())
        return out;
    const QString h = host.trimmed();
    bool portOk = false;
    const int portNumber = port.trimmed().toInt(&portOk);
    // toInt() takes a leading plus sign, so "+5432" would pass the range check and is refused
    // separately.
    portOk = portOk && portNumber >= 1 && portNumber <= 65535 && !port.trimmed().startsWith(QLatin1Char('+'));

    if (h.isEmpty()) {
        out.append({Field::host, L10n::t("Enter the server's host name, address or socket folder.")});
    } else if (h.startsWith(QLatin1Char('/'))) {
        QString folder = h;
        if (folder.size() > 1 && folder.endsWith(QLatin1Char('/')))
            folder.chop(1);
        // With a bad port the length is judged with a five-digit one, so the folder's verdict does
        // not hang on the port's. Port 5432 makes the suffix 14 bytes, which leaves 93 for the
        // folder.
        const QString socket = folder + QStringLiteral("/.s.PGSQL.") + (portOk ? port.trimmed() : QStringLiteral("65535"));
        // cleanPath() works on the text alone; a path it would alter, such as "/run/../tmp" or
        // "/run//pg", is not plain.
        if (folder.contains(QLatin1Char(',')) || QDir::cleanPath(folder) != folder)
            out.append({Field::host, L10n::t("Enter the socket folder as a plain full path.")});
        else if (socket.toUtf8().size() > maxSocketPathBytes)
            out.append({Field::host, L10n::t("The socket folder's path is too long.")});
    } else if (!isAddress(h) && !isHostName(h)) {
        out.append({Field::host, L10n::t("Enter a host name, an IP address or the full path of a socket folder.")});
    }
    if (!portOk)
        out.append({Field::port, L10n::t("The port is a number from 1 to 65535.")});
    if (database.isEmpty())
        out.append({Field::database, L10n::t("Enter the database's name.")});
    else if (database.toUtf8().size() > maxNameBytes)
        out.append({Field::database, L10n::t("A database name has at most 63 bytes.")});
    if (user.isEmpty())
        out.append({Field::user, L10n::t("Enter the login name.")});
    else if (user.toUtf8().size() > maxNameBytes)
        out.append({Field::user, L10n::t("A login name has at most 63 bytes.")});

    if (unencrypted && !unencryptedAllowed()) {
        out.append({Field::encryption, L10n::t("Only a server on this computer may be reached without encryption.")});
    } else if (!unencrypted && roots == Roots::file && !QDir::isAbsolutePath(rootFile)) {
        out.append({Field::rootCertificate, L10n::t("Choose the file of the certificate that signed the server's.")});
    }
    // An unencrypted socket is accepted by its owner, so the name is required here; in the other
    // cases the field is not looked at.
    if (unencrypted && place() == Place::socketFolder && peerUser.trimmed().isEmpty())
        out.append({Field::peerUser, L10n::t("Enter the system user the server runs as.")});
    // Certificate and key go together, and the message lands on the missing half: a key alone is
    // reported under clientCertificate, a certificate alone under clientKey. Without encryption
    // neither is checked.
    if (!unencrypted) {
        if (!clientCertificate.isEmpty() && !QDir::isAbsolutePath(clientCertificate))
            out.append({Field::clientCertificate, L10n::t("Choose the client certificate's file.")});
        else if (clientCertificate.isEmpty() && !clientKey.isEmpty())
            out.append({Field::clientCertificate, L10n::t("A client key needs its certificate.")});
        if (!clientKey.isEmpty() && !QDir::isAbsolutePath(clientKey))
            out.append({Field::clientKey, L10n::t("Choose the client key's file.")});
        else if (!clientCertificate.isEmpty() && clientKey.isEmpty())
            out.append({Field::clientKey, L10n::t("A client certificate needs its key.")});
    }
    return out;
}

QString SyncServerForm::encryptionNote() const {
    if (!unencrypted)
        return QString();
    switch (place()) {
    case Place::socketFolder:
        return L10n::t("The socket is accepted only when the system user below owns it.");
    case Place::loopback:
        return L10n::t("While the server is stopped, another user of this computer could answer in its place. "
                       "A socket folder is safer.");
    case Place::remote:
        break;
    }
    return L10n::t("A server on another computer is always reached with encryption.");
}
