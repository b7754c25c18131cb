/*
 * Builds the clips, pinboards, download pages and files that store sync tests share, and captures
 * log lines. SetUp makes the application and the staging folder first; stage then writes
 * attachment files there and page bundles them with changes into one download. storeLocalClip
 * inserts a clip built by remoteClip, and acknowledgeAll settles whatever is pending. LogCapture
 * works through one process-wide handler and pointer guarded by captureMutex, so only one capture
 * may be alive at a time.
 */
#include "SyncTestSupport.h"

#include "core/Paths.h"
#include "support/TestApplication.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QUuid>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>

namespace {

// Every test process keeps its diagnostics log and data root in a private temporary folder.
const auto* const environment = ::testing::AddGlobalTestEnvironment(new PrivateHomeEnvironment);

std::mutex captureMutex;
LogCapture* activeCapture = nullptr;
QtMessageHandler previousHandler = nullptr;

// Runs on whichever thread logs, hence the lock. The severity is ignored and nothing is passed on
// to previousHandler, so captured messages do not reach the usual output.
void captureMessage(QtMsgType, const QMessageLogContext&, const QString& message) {
    std::lock_guard lock(captureMutex);
    if (activeCapture)
        activeCapture->lines.append(message);
}

} // namespace

void ensureTestApplication() {
    makeTestApplication("store_sync_tests");
}

ClipItem remoteClip(const QString& text, ClipKind kind, const std::optional<QString>& blobPath) {
    ClipItem clip;
    clip.kind = kind;
    clip.text = text;
    clip.blobPath = blobPath;
    // The fingerprint comes from the text alone, so two clips with equal text share it even if
    // their kind or blob differ.
    clip.fingerprint = Fingerprint::text(text);
    clip.uuid = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    clip.createdAt = Date::fromSeconds(1'700'000'000);
    clip.sourceBundleID = QStringLiteral("org.example.other");
    clip.sourceAppName = QStringLiteral("Other");
    return clip;
}

Pinboard remotePinboard(const QString& name, const QString& uuid) {
    return Pinboard{0, name, 0, 2, uuid};
}

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    // ASSERT leaves only this helper, so the calling test runs on after a failure.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    file.write(bytes);
}

bool exists(const QString& path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

QByteArray readFile(const QString& path) {
    QFile file(path);
    // A file that cannot be opened reads the same as an empty one; use exists to tell them apart.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void setModified(const QString& path, double secondsSince1970) {
    struct timespec times[2];
    // Access and modification time both get whole seconds: 12.9 becomes 12.
    times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(secondsSince1970);
    times[0].tv_nsec = times[1].tv_nsec = 0;
    // AT_SYMLINK_NOFOLLOW stamps a link itself and not its target, which also lets a dangling link
    // be dated.
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW), 0)
        << path.toStdString();
}

QStringList entries(const QString& folder) {
    // QDir::System is what makes dangling links show up in the list.
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

LogCapture::LogCapture() {
    std::lock_guard lock(captureMutex);
    activeCapture = this;
    previousHandler = qInstallMessageHandler(captureMessage);
}

LogCapture::~LogCapture() {
    std::lock_guard lock(captureMutex);
    // A thread already waiting in captureMessage gets the lock after this block, finds a null
    // pointer and drops its line instead of writing to a dead capture.
    qInstallMessageHandler(previousHandler);
    activeCapture = nullptr;
}

int LogCapture::linesContaining(const QString& needle) const {
    int found = 0;
    for (const QString& line : lines)
        found += line.contains(needle) ? 1 : 0;
    return found;
}

void SyncStoreTest::SetUp() {
    ensureTestApplication();
    ASSERT_TRUE(folder.isValid());
    ASSERT_TRUE(QDir().mkpath(staging()));
}

StagedSyncAttachment SyncStoreTest::stage(const QString& name, const QByteArray& bytes) {
    // The file on disk gets a random name, and the given name travels only in the attachment. That
    // lets a test stage "../escape.png" without touching that path, or stage one name twice.
    const QString source = staging() + QLatin1Char('/') + QUuid::createUuid().toString(QUuid::WithoutBraces);
    writeFile(source, bytes);
    return StagedSyncAttachment{source, name};
}

SyncDownloadPage SyncStoreTest::page(std::vector<RemoteSyncChange> changes,
                                     std::vector<StagedSyncAttachment> attachments, bool moreComing,
                                     const QByteArray& token) {
    SyncDownloadPage result;
    result.changes = std::move(changes);
    result.attachments = std::move(attachments);
    result.token = token;
    result.moreComing = moreComing;
    return result;
}

ClipItem SyncStoreTest::storeLocalClip(const QString& text, const std::optional<QString>& blobPath, ClipKind kind) {
    ClipItem clip = remoteClip(text, kind, blobPath);
    const InsertResult result = store().insertClip(clip, true, false);
    // EXPECT and not ASSERT, because ASSERT cannot be used in a function that returns a value.
    EXPECT_TRUE(result.inserted);
    clip.id = result.id;
    return clip;
}

void SyncStoreTest::acknowledgeAll() {
    for (const Database::PendingSyncRecord& record : store().pendingRecords()) {
        // Pending deletions have their sync data cleared; other records are acknowledged with
        // bytes that differ by record name.
        if (record.pendingDelete)
            store().clearSyncMeta(record);
        else
            store().acknowledgeSyncSave(record, QByteArray("fields-") + record.recordName.toUtf8());
    }
}

const std::vector<std::pair<const char*, QString>>& unsafeNames() {
    static const std::vector<std::pair<const char*, QString>> names = {
        {"empty", QString()},
        {"dot", QStringLiteral(".")},
        {"dot dot", QStringLiteral("..")},
        {"slash", QStringLiteral("a/b")},
        {"climbing", QStringLiteral("../escape.png")},
        {"absolute", QStringLiteral("/etc/passwd")},
        {"backslash", QStringLiteral("a\\b")},
        {"NUL", QStringLiteral("a") + QChar(0) + QStringLiteral("b")},
        {"241 bytes", QString(241, QLatin1Char('n'))},
        // 121 characters but 242 bytes: the limit counts UTF-8 bytes.
        {"242 bytes in 121 characters", QString(121, QChar(0x00E9))},
    };
    return names;
}
