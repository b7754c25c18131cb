// The Sync Server dialog's checks: which fields a typed form gets wrong, and where encryption may be left off.
#include "model/settings/SyncServerSource.h"

#include <QString>
#include <gtest/gtest.h>

namespace {

using Field = SyncServerForm::Field;

// A form without problems, from which the cases depart. The port keeps the form's default, which
// has to be a valid one, since an empty port counts as a problem.
SyncServerForm valid() {
    SyncServerForm f;
    f.host = QStringLiteral("sync.example.org");
    f.database = QStringLiteral("sorvanta_sync");
    f.user = QStringLiteral("alice");
    return f;
}

// Reduces problems to their fields, in the order reported and with repeats kept, so a comparison
// also catches a field named twice. On the way it checks that each problem has a text to show.
QList<Field> fieldsOf(const QList<SyncServerForm::Problem>& problems) {
    QList<Field> out;
    for (const auto& p : problems) {
        EXPECT_FALSE(p.text.isEmpty());
        out << p.field;
    }
    return out;
}

TEST(SyncServerForm, ChecksEachFieldAsTyped) {
    struct Case {
        const char* name;
        // Applied to a fresh valid form, so the fields listed in wrong come from this change
        // alone.
        std::function<void(SyncServerForm&)> change;
        QList<Field> wrong;
    };
    // The slash and 92 letters make 93 bytes, and the socket's file name adds 14. A socket address
    // on Linux has room for 108 bytes including the closing zero, so one more letter no longer
    // fits.
    const QString longSocket = QLatin1Char('/') + QString(92, QLatin1Char('s')); // + "/.s.PGSQL.5432" = 107
    // An empty list means the form is accepted. Database and login names are measured in UTF-8
    // bytes, not characters: 32 letters U+00E9 take two bytes each, 64 in all, and are refused,
    // while 63 letters d are 63 bytes and pass.
    const Case cases[] = {
        {"a host name", [](SyncServerForm&) {}, {}},
        {"a trailing dot", [](SyncServerForm& f) { f.host = "sync.example.org."; }, {}},
        {"an IPv4 address", [](SyncServerForm& f) { f.host = "192.0.2.7"; }, {}},
        {"an IPv6 address", [](SyncServerForm& f) { f.host = "2001:db8::7"; }, {}},
        {"spaces around the host are not part of it", [](SyncServerForm& f) { f.host = "  db.example.org "; }, {}},
        {"a socket folder", [](SyncServerForm& f) { f.host = "/run/postgresql"; }, {}},
        {"a socket folder with a slash after it", [](SyncServerForm& f) { f.host = "/run/postgresql/"; }, {}},
        {"the longest socket path that fits", [&](SyncServerForm& f) { f.host = longSocket; }, {}},
        {"a socket path one byte too long", [&](SyncServerForm& f) { f.host = longSocket + "s"; }, {Field::host}},
        {"a longer port makes the socket path too long",
         [&](SyncServerForm& f) {
             // The same folder passes with the default port, but a fifth digit gives 93 + 15 = 108
             // bytes, one too many. The host is named as wrong, not the port, which is valid in
             // itself.
             f.host = longSocket;
             f.port = "15432";
         },
         {Field::host}},
        {"a relative socket folder", [](SyncServerForm& f) { f.host = "run/postgresql"; }, {Field::host}},
        {"a home-relative socket folder", [](SyncServerForm& f) { f.host = "~/pg"; }, {Field::host}},
        {"a socket folder with ..", [](SyncServerForm& f) { f.host = "/run/../tmp"; }, {Field::host}},
        // libpq would read these as several hosts, or as a host with a port.
        {"two hosts", [](SyncServerForm& f) { f.host = "a.example.org,b.example.org"; }, {Field::host}},
        {"two socket folders", [](SyncServerForm& f) { f.host = "/run/a,/run/b"; }, {Field::host}},
        {"a host with a port", [](SyncServerForm& f) { f.host = "db.example.org:5433"; }, {Field::host}},
        {"a URL", [](SyncServerForm& f) { f.host = "postgresql://db.example.org"; }, {Field::host}},
        {"a label ending in a hyphen", [](SyncServerForm& f) { f.host = "db-.example.org"; }, {Field::host}},
        {"a label over 63 letters", [](SyncServerForm& f) { f.host = QString(64, 'a') + ".org"; }, {Field::host}},
        {"no host", [](SyncServerForm& f) { f.host.clear(); }, {Field::host}},
        {"port 0", [](SyncServerForm& f) { f.port = "0"; }, {Field::port}},
        {"port 65536", [](SyncServerForm& f) { f.port = "65536"; }, {Field::port}},
        {"a port in words", [](SyncServerForm& f) { f.port = "five"; }, {Field::port}},
        {"a signed port", [](SyncServerForm& f) { f.port = "+5432"; }, {Field::port}},
        {"no port", [](SyncServerForm& f) { f.port.clear(); }, {Field::port}},
        {"no database", [](SyncServerForm& f) { f.database.clear(); }, {Field::database}},
        // PostgreSQL would cut it and reach another database than typed.
        {"a database name of 64 bytes", [](SyncServerForm& f) { f.database = QString(32, QChar(0xe9)); },
         {Field::database}},
        {"a database name of 63 bytes", [](SyncServerForm& f) { f.database = QString(63, 'd'); }, {}},
        {"no login", [](SyncServerForm& f) { f.user.clear(); }, {Field::user}},
        {"a login of 64 bytes", [](SyncServerForm& f) { f.user = QString(64, 'u'); }, {Field::user}},
        {"a certificate file not yet chosen", [](SyncServerForm& f) { f.roots = SyncServerForm::Roots::file; },
         {Field::rootCertificate}},
        {"a certificate file by relative path",
         [](SyncServerForm& f) {
             f.roots = SyncServerForm::Roots::file;
             // A relative path would depend on the folder the program was started from.
             f.rootFile = "ca.crt";
         },
         {Field::rootCertificate}},
        {"a client certificate without its key", [](SyncServerForm& f) { f.clientCertificate = "/home/a/c.crt"; },
         {Field::clientKey}},
        {"a client key without its certificate", [](SyncServerForm& f) { f.clientKey = "/home/a/c.key"; },
         {Field::clientCertificate}},
        {"several wrong fields are named in the form's order",
         [](SyncServerForm& f) {
             // Set in the order user, host, port but expected as host, port, user: the list
             // follows the form, not the edits.
             f.user.clear();
             f.host = "a b";
             f.port = "x";
         },
         {Field::host, Field::port, Field::user}},
        {"an empty form: no server, nothing to correct",
         [](SyncServerForm& f) {
             f.host.clear();
             f.database.clear();
             f.user.clear();
             // A problem in a filled form, as the case of a port in words shows, but passed over
             // here because host, database and user are all empty.
             f.port = "x";
         },
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SyncServerForm f = valid();
        c.change(f);
        // Whole lists are compared, so an extra problem fails a case as much as a missing one.
        EXPECT_EQ(fieldsOf(f.problems()), c.wrong);
    }
}

TEST(SyncServerForm, EncryptionMayBeLeftOffOnlyForThisComputer) {
    struct Case {
        QString host;
        SyncServerForm::Place place;
        bool unencryptedAllowed;
    };
    const Case cases[] = {
        {"/run/postgresql", SyncServerForm::Place::socketFolder, true},
        {"127.0.0.1", SyncServerForm::Place::loopback, true},
        {"127.3.4.5", SyncServerForm::Place::loopback, true},
        {"::1", SyncServerForm::Place::loopback, true},
        {"::ffff:127.0.0.1", SyncServerForm::Place::loopback, true},
        {"LocalHost", SyncServerForm::Place::loopback, true},
        {"128.0.0.1", SyncServerForm::Place::remote, false},
        {"10.0.0.2", SyncServerForm::Place::remote, false},
        {"localhost.example.org", SyncServerForm::Place::remote, false},
        {"::2", SyncServerForm::Place::remote, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host.toStdString());
        SyncServerForm f = valid();
        f.host = c.host;
        EXPECT_EQ(f.place(), c.place);
        EXPECT_EQ(f.unencryptedAllowed(), c.unencryptedAllowed);
        EXPECT_TRUE(f.encryptionNote().isEmpty()) << "no caution while encryption is on";

        // The same form is switched over in place, so each host is judged first with encryption
        // and then without.
        f.unencrypted = true;
        const QList<Field> wrong = fieldsOf(f.problems());
        EXPECT_EQ(wrong.contains(Field::encryption), !c.unencryptedAllowed);
        // Every unencrypted choice says what it relies on; over loopback TCP, what it risks.
        EXPECT_FALSE(f.encryptionNote().isEmpty());
    }
}

TEST(SyncServerForm, UnencryptedFieldsAskOnlyWhatTheConnectionUses) {
    SyncServerForm f = valid();
    f.host = "/run/postgresql";
    f.unencrypted = true;
    // The certificates are not used without encryption, so a half-filled pair is no error.
    f.roots = SyncServerForm::Roots::file;
    // With encryption on, a certificate without its key would be a problem, and so would the root
    // file not yet chosen.
    f.clientCertificate = "relative.crt";
    // Spaces alone count as no name.
    f.peerUser = "  ";
    EXPECT_EQ(fieldsOf(f.problems()), QList<Field>{Field::peerUser}) << "a socket is checked against its owner";
    // Nothing but the host changes: the blank peerUser is still there, but over TCP it is not
    // asked for.
    f.host = "127.0.0.1";
    EXPECT_TRUE(f.problems().isEmpty()) << "no socket, no owner to check";
}

} // namespace
