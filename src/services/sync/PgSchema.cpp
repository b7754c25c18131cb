#include "services/sync/PgSchema.h"

#include "services/sync/PgSession.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <algorithm>

namespace {
// Any constant will do as long as nothing else on the server takes the same advisory lock.
constexpr qint64 upgradeLockKey = 0x536f7276'616e7461; // "Sorvanta"

const PgStatement lockUpgrades{"SELECT pg_advisory_lock($1::int8)"};
const PgStatement unlockUpgrades{"SELECT pg_advisory_unlock($1::int8)"};
const PgStatement hasSchema{"SELECT to_regclass('sorvanta_cloud.server') IS NOT NULL"};
const PgStatement schemaVersion{"SELECT schema_version FROM sorvanta_cloud.server"};
const PgStatement begin{"BEGIN"};
const PgStatement commit{"COMMIT"};
const PgStatement rollback{"ROLLBACK"};
} // namespace

namespace PgSchema {

std::vector<std::pair<int, QByteArray>> scripts() {
    std::vector<std::pair<int, QByteArray>> out;
    static const QRegularExpression name(QStringLiteral("^(\\d{3})-.*\\.sql$"));
    const QDir dir(QStringLiteral(":/sync-server"));
    for (const QString& file : dir.entryList(QDir::Files, QDir::Name)) {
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

int upgrade(PgConnection& c) {
    c.exec(lockUpgrades, {PgParam::int8(upgradeLockKey)});
    int before = 0;
    try {
        before = installedVersion(c);
        for (const auto& [version, script] : scripts()) {
            if (version <= installedVersion(c))
                continue;
            c.exec(begin);
            try {
                c.runScript(script);
                c.exec(commit);
            } catch (...) {
                if (c.isOpen())
                    c.exec(rollback);
                throw;
            }
        }
    } catch (...) {
        if (c.isOpen())
            c.exec(unlockUpgrades, {PgParam::int8(upgradeLockKey)});
        throw;
    }
    c.exec(unlockUpgrades, {PgParam::int8(upgradeLockKey)});
    return before;
}

} // namespace PgSchema
