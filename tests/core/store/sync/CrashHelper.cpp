// Runs one long store operation so that a test can kill this process in the middle of it.
//   store_sync_crash_helper commit <store folder> <staging folder> <count>
//     commits one page of <count> image clips, each with the staged file "sync-<n>.png"
//   store_sync_crash_helper cleanup <store folder>
//     runs one blob upkeep pass without grace time
#include "core/Paths.h"
#include "core/store/Database.h"

#include <QString>
#include <cstdio>
#include <cstdlib>

namespace {

QString crashClipName(int index) {
    return QStringLiteral("sync-%1.png").arg(index, 5, 10, QLatin1Char('0'));
}

int commit(Database& db, const QString& staging, int count) {
    SyncDownloadPage page;
    for (int i = 0; i < count; ++i) {
        ClipItem clip;
        clip.kind = ClipKind::image;
        clip.text = QStringLiteral("Image %1").arg(i);
        clip.blobPath = crashClipName(i);
        clip.fingerprint = Fingerprint::text(clip.text);
        clip.uuid = QStringLiteral("CRASH-%1").arg(i, 5, 10, QLatin1Char('0'));
        clip.createdAt = Date::fromSeconds(1'700'000'000 + i);
        page.changes.push_back(RemoteSync::Clip{clip, std::nullopt, QByteArray("fields")});
        page.attachments.push_back(
            StagedSyncAttachment{staging + QLatin1Char('/') + crashClipName(i), crashClipName(i)});
    }
    page.token = "crash-token";
    db.commitSyncPage(page, QStringLiteral("scope"));
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3)
        return 2;
    const QString mode = QString::fromLocal8Bit(argv[1]);
    const QString root = QString::fromLocal8Bit(argv[2]);
    // The diagnostics log of this process stays beside the store, never in the real home folder.
    Paths::setDataRootOverride(root + QStringLiteral("-helper-data"));
    Database db(root);
    if (!db.isReady())
        return 3;
    try {
        if (mode == QLatin1String("commit") && argc == 5)
            return commit(db, QString::fromLocal8Bit(argv[3]), std::atoi(argv[4]));
        if (mode == QLatin1String("cleanup")) {
            db.cleanupOrphanBlobs(0, Date::now());
            return 0;
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 4;
    }
    return 2;
}
