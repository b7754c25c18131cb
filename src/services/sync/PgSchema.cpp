/*
 * Brings a database's schema up to date from the SQL files in the program's resources. scripts()
 * reads and orders them, and runScripts() applies those newer than the installed version.
 * upgrade() passes the files as shipped, while installForOwner() passes the copies that
 * singleUserScripts() has rewritten for a login without group roles. The version is read from the
 * database, so nothing is remembered between calls.
 */
#include "services/sync/PgSchema.h"

#include "services/sync/PgSession.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <algorithm>
#include <stdexcept>

namespace {
// Any constant will do as long as nothing else on the server takes the same advisory lock.
constexpr qint64 upgradeLockKey = 0x536f7276'616e7461; // "Sorvanta"

const PgStatement lockUpgrades{"SELECT pg_advisory_lock($1::int8)"};
const PgStatement unlockUpgrades{"SELECT pg_advisory_unlock($1::int8)"};
// to_regclass gives NULL for a missing table where a plain SELECT would fail, so this can be asked
// of an empty database.
const PgStatement hasSchema{"SELECT to_regclass('sorvanta_cloud.server') IS NOT NULL"};
const PgStatement schemaVersion{"SELECT schema_version FROM sorvanta_cloud.server"};
const PgStatement begin{"BEGIN"};
const PgStatement commit{"COMMIT"};
const PgStatement rollback{"ROLLBACK"};
const PgStatement ownsDatabase{"SELECT pg_catalog.pg_get_userbyid(datdba) = current_user FROM pg_catalog.pg_database "
                               "WHERE datname = pg_catalog.current_database()"};
} // namespace

namespace PgSchema {

std::vector<std::pair<int, QByteArray>> scripts() {
    std::vector<std::pair<int, QByteArray>> out;
    static const QRegularExpression name(QStringLiteral("^(\\d{3})-.*\\.sql$"));
    const QDir dir(QStringLiteral(":/sync-server"));
    for (const QString& file : dir.entryList(QDir::Files, QDir::Name)) {
        // A name like "002-x.sql" gives version 2. A file with another kind of name, or one that
        // cannot be opened, is left out.
        const auto m = name.match(file);
        QFile in(dir.filePath(file));
        if (m.hasMatch() && in.open(QIODevice::ReadOnly))
            out.emplace_back(m.captured(1).toInt(), in.readAll());
    }
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return out;
}

int installedVersion(PgConnection& c) {
    if (!c.exec(hasSchema).boolean(0, 0))
        return 0;
    return c.exec(schemaVersion).int4(0, 0);
}

namespace {

// Runs every script past the installed version under the upgrade lock; returns the version found before.
int runScripts(PgConnection& c, const std::vector<std::pair<int, QByteArray>>& files) {
    // This lock belongs to the session, not to a transaction, so it outlasts each script's COMMIT
    // or ROLLBACK. The version is read after it is held, so work finished by another runner
    // meanwhile is seen.
    c.exec(lockUpgrades, {PgParam::int8(upgradeLockKey)});
    int before = 0;
    try {
        before = installedVersion(c);
        for (const auto& [version, script] : files) {
            // Read afresh for each file, so a version recorded by the script before it counts. At
            // version 1, file 1 is skipped and file 2 runs.
            if (version <= installedVersion(c))
                continue;
            c.exec(begin);
            try {
                c.runScript(script);
                c.exec(commit);
            } catch (...) {
                // On a closed connection exec() would throw and hide the script's own error. The
                // server rolls back by itself when the session ends.
                if (c.isOpen())
                    c.exec(rollback);
                throw;
            }
        }
    } catch (...) {
        // A lost session gives up its advisory lock without being asked.
        if (c.isOpen())
            c.exec(unlockUpgrades, {PgParam::int8(upgradeLockKey)});
        throw;
    }
    c.exec(unlockUpgrades, {PgParam::int8(upgradeLockKey)});
    return before;
}

} // namespace

int upgrade(PgConnection& c) {
    return runScripts(c, scripts());
}

bool ownerMayInstall(PgConnection& c) {
    const PgResult owns = c.exec(ownsDatabase);
    // The version is asked for only once ownership is confirmed.
    return owns.rows() == 1 && owns.boolean(0, 0) && installedVersion(c) == 0;
}

std::vector<std::pair<int, QByteArray>> singleUserScripts() {
    // The group roles appear only in these statements; whatever else names them has no single-user form.
    static const QRegularExpression groupGrants(
        QStringLiteral("GRANT [^;]* TO sorvanta_cloud_user;\\n|SET ROLE sorvanta_cloud_owner;\\n"));
    static const QRegularExpression comment(QStringLiteral("--[^\\n]*"));
    std::vector<std::pair<int, QByteArray>> out;
    for (auto [version, script] : scripts()) {
        QString text = QString::fromUtf8(script);
        text.replace(QStringLiteral("AUTHORIZATION sorvanta_cloud_owner;"), QStringLiteral("AUTHORIZATION CURRENT_USER;"));
        text.remove(groupGrants);
        // The check runs on a copy without SQL comments, so a role named in a comment does not
        // count. The text handed out keeps its comments.
        const QString code = QString(text).remove(comment);
        // One role name left over discards the whole set, so a caller never installs part of the
        // schema.
        if (code.contains(QStringLiteral("sorvanta_cloud_owner")) || code.contains(QStringLiteral("sorvanta_cloud_user")))
            return {};
        out.emplace_back(version, text.toUtf8());
    }
    return out;
}

void installForOwner(PgConnection& c) {
    const auto files = singleUserScripts();
    if (files.empty())
        throw std::runtime_error("the sync server's schema has no form for a single login");
    runScripts(c, files);
}

} // namespace PgSchema
