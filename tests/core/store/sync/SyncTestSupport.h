#pragma once

#include "core/ClipTypes.h"
#include "core/SyncTypes.h"
#include "core/store/Database.h"
#include "support/RawDatabase.h"
#include "support/StoreFixture.h"

#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>
#include <sqlite3.h>

// Makes the one QCoreApplication that notification delivery needs, on first use.
void ensureTestApplication();

// A clip as the sync engine would hand it over: fresh uuid, fingerprint of its text, fixed time.
ClipItem remoteClip(const QString& text, ClipKind kind = ClipKind::text,
                    const std::optional<QString>& blobPath = std::nullopt);
Pinboard remotePinboard(const QString& name, const QString& uuid);

// Plain file helpers; paths are absolute.
void writeFile(const QString& path, const QByteArray& bytes = "x");
bool exists(const QString& path); // lstat: a dangling link exists too
QByteArray readFile(const QString& path);
void setModified(const QString& path, double secondsSince1970);
QStringList entries(const QString& folder); // sorted names, hidden ones included

// Lines that qWarning and friends wrote while it lived.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    int linesContaining(const QString& needle) const;
    QStringList lines;
};

// A temporary store folder with a store opened on it on demand.
class SyncStoreTest : public TemporaryStoreTest {
protected:
    void SetUp() override;
    QString staging() const { return folder.path() + QStringLiteral("/staging"); }
    QString blob(const QString& name) const { return root() + QStringLiteral("/blobs/") + name; }
    QString thumb(const QString& name) const { return root() + QStringLiteral("/thumbs/") + name; }
    // Writes a staged file and returns its attachment.
    StagedSyncAttachment stage(const QString& name, const QByteArray& bytes = "staged");
    // A page with the given changes and attachments, token "t-<n>" and no further pages.
    static SyncDownloadPage page(std::vector<RemoteSyncChange> changes,
                                 std::vector<StagedSyncAttachment> attachments = {}, bool moreComing = false,
                                 const QByteArray& token = "token-1");
    // A local clip stored the way capture stores it (pending upload).
    ClipItem storeLocalClip(const QString& text, const std::optional<QString>& blobPath = std::nullopt,
                            ClipKind kind = ClipKind::text);
    // Acknowledges every pending record, as a finished upload would.
    void acknowledgeAll();
};

// Names that must never become a path: each entry point that takes a name refuses them all.
const std::vector<std::pair<const char*, QString>>& unsafeNames();
