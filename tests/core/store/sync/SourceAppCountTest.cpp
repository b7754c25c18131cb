// The clip counts of the source applications that the store keeps as clips come and go, against a count
// made from the clips themselves.
#include "SyncTestSupport.h"

#include <QDir>
#include <QMap>

namespace {

struct Counted {
    qint64 clips = 0;
    qint64 newest = 0;
    QString name;
};

// Counted afresh from every clip row: the number of clips of each usable bundle id, its newest clip and that
// clip's application name.
QStringList recount(RawDatabase& db) {
    QMap<QString, Counted> apps;
    for (const QString& row : db.rows("SELECT id, sourceBundleID, sourceAppName FROM clip")) {
        const QStringList columns = row.split(u'|');
        const QString& bundle = columns[1];
        if (bundle == "NULL" || bundle.isEmpty())
            continue;
        Counted& app = apps[bundle];
        ++app.clips;
        if (columns[0].toLongLong() > app.newest) {
            app.newest = columns[0].toLongLong();
            app.name = columns[2] == "NULL" ? QString() : columns[2];
        }
    }
    QStringList out;
    for (auto it = apps.cbegin(); it != apps.cend(); ++it)
        out.append(QStringLiteral("%1|%2|%3|%4").arg(it.key()).arg(it->clips).arg(it->newest).arg(it->name));
    return out;
}

QStringList kept(RawDatabase& db) {
    return db.rows("SELECT bundleID, clipCount, newestClipID, COALESCE(appName, '') FROM sourceAppCount "
                   "ORDER BY bundleID");
}

ClipItem fromApp(const QString& text, const std::optional<QString>& bundle, const std::optional<QString>& name,
                 double seconds) {
    ClipItem clip = remoteClip(text);
    clip.sourceBundleID = bundle;
    clip.sourceAppName = name;
    clip.createdAt = Date::fromSeconds(seconds);
    return clip;
}

} // namespace

class SourceAppCountTest : public SyncStoreTest {
protected:
    // The kept counts equal a fresh count, and the panel's list is their top, most clips first.
    void expectCountsExact(Database& db, const char* step) {
        SCOPED_TRACE(step);
        RawDatabase check(db.databasePath());
        const QStringList fresh = recount(check);
        EXPECT_EQ(kept(check), fresh);
        const auto apps = db.fetchPanelSnapshot(std::nullopt, {}, std::nullopt, std::nullopt, std::nullopt).sourceApps;
        ASSERT_TRUE(apps.has_value());
        EXPECT_EQ(apps->size(), std::min<qsizetype>(fresh.size(), Database::panelSourceAppLimit));
        for (qsizetype i = 1; i < apps->size(); ++i)
            EXPECT_GE(apps->at(i - 1).count, apps->at(i).count);
    }
    qint64 add(const QString& text, const std::optional<QString>& bundle, const std::optional<QString>& name,
               double seconds) {
        const InsertResult stored = store().insertClip(fromApp(text, bundle, name, seconds), true, false);
        EXPECT_NE(stored.id, 0);
        return stored.id;
    }
};

// One history taken through every kind of change a clip can see, checked after each.
TEST_F(SourceAppCountTest, KeptCountsEqualAFreshCountAfterEveryKindOfChange) {
    const double day = 86'400, t0 = 1'700'000'000;
    QList<qint64> editor, shell;
    for (int i = 0; i < 6; ++i)
        editor.append(add(QString("editor %1").arg(i), "org.editor", i < 3 ? "Editor" : "Editor 2", t0 + i * day));
    for (int i = 0; i < 4; ++i)
        shell.append(add(QString("shell %1").arg(i), "org.shell", "Shell", t0 + i * day));
    add("no source", std::nullopt, "Nobody", t0);
    add("empty source", "", "Empty", t0);
    const qint64 browser = add("browser", "org.browser", std::nullopt, t0 + 9 * day);
    expectCountsExact(store(), "inserted");

    // The same text again from another application moves the clip over; a touch does the same.
    add("shell 1", "org.editor", "Editor 3", t0 + 10 * day);
    ASSERT_TRUE(store().touchClip(Fingerprint::text("editor 0"), QString("org.shell"), QString("Shell"),
                                  Date::fromSeconds(t0 + 11 * day), true, false));
    ASSERT_TRUE(store().touchClip(Fingerprint::text("no source"), QString("org.browser"), QString("Browser"),
                                  Date::fromSeconds(t0 + 12 * day), true, false));
    expectCountsExact(store(), "sources changed");

    // The newest clip of an application goes, and an application's last clip.
    store().deleteClips({editor.last(), browser});
    expectCountsExact(store(), "deleted");

    const auto board = store().createPinboard("Kept", 1);
    ASSERT_TRUE(board);
    store().moveClips({shell[0], editor[1]}, board->id);
    store().deleteHistoryRecords(Date::fromSeconds(t0 + 3 * day)); // retention
    expectCountsExact(store(), "retention");

    // Downloaded: a new clip, an existing clip from another application, a deletion.
    ClipItem downloaded = fromApp("downloaded", QString("org.remote"), QString("Remote"), t0 + 13 * day);
    const auto local = store().fetchClip(editor[4]);
    ASSERT_TRUE(local);
    ClipItem changed = *local;
    changed.sourceBundleID = QString("org.remote");
    changed.sourceAppName = QString("Remote 2");
    const auto gone = store().fetchClip(shell[3]);
    ASSERT_TRUE(gone);
    store().commitSyncPage(page({RemoteSync::Clip{downloaded, {}, {}}, RemoteSync::Clip{changed, {}, {}},
                                 RemoteSync::DeleteClip{gone->uuid}}),
                           "s");
    expectCountsExact(store(), "sync applied");

    // Into a new store through a history archive.
    const QString archive = folder.path() + "/archive";
    QDir().mkpath(archive);
    store().snapshotHistory(archive);
    Database restored(folder.path() + "/restored");
    ASSERT_TRUE(restored.isReady());
    restored.importHistory(archive + "/history.sqlite", {});
    expectCountsExact(restored, "imported");
    RawDatabase before(store().databasePath()), after(restored.databasePath());
    EXPECT_EQ(kept(after), kept(before));

    store().deleteHistoryRecords(std::nullopt); // clear history: the pinned clips stay
    expectCountsExact(store(), "cleared");
    RawDatabase check(store().databasePath());
    EXPECT_EQ(kept(check), QStringList({QString("org.editor|1|%1|Editor").arg(editor[1]),
                                        QString("org.shell|1|%1|Shell").arg(shell[0])}));
}

// A store from before the counts were kept is counted when it opens, and kept from then on.
TEST_F(SourceAppCountTest, AStoreWithoutKeptCountsIsCountedWhenOpened) {
    for (int i = 0; i < 5; ++i)
        add(QString("clip %1").arg(i), i % 2 ? "org.odd" : "org.even", "App", 1'700'000'000 + i);
    raw().exec("DROP TRIGGER sourceAppCount_ai; DROP TRIGGER sourceAppCount_ad; DROP TRIGGER sourceAppCount_au; "
               "DROP TABLE sourceAppCount; DROP INDEX clip_on_sourceBundleID");
    raw().exec("INSERT INTO clip (kind, text, sourceBundleID, sourceAppName, createdAt, fingerprint, uuid) "
               "VALUES ('text', 'older app', 'org.even', 'Even', '2024-01-01 00:00:00.000', 'f-old', 'u-old')");
    reopen();
    expectCountsExact(store(), "opened");
    add("after", "org.odd", "Odd", 1'700'000'100);
    expectCountsExact(store(), "kept after opening");

    // Counts gone astray (triggers removed and put back by hand, say) are counted again at the next opening.
    raw().exec("UPDATE sourceAppCount SET clipCount = 99 WHERE bundleID = 'org.odd'");
    reopen();
    expectCountsExact(store(), "reopened");
}
