/*
 * Gives the store tests one shared application object, a way to deliver queued notifications, a
 * search of the diagnostics log and ready-made text clips. SetUp makes the application before the
 * test body runs. Posted notifications wait until a test calls processEvents.
 */
#include "StoreTestSupport.h"

#include "core/Diagnostics.h"
#include "core/Paths.h"
#include "support/TestApplication.h"

#include <QCoreApplication>
#include <QDir>
#include <QUuid>

namespace {

// Every test process keeps its diagnostics log and data root in a private temporary folder.
const auto* const environment = ::testing::AddGlobalTestEnvironment(new PrivateHomeEnvironment);

} // namespace

void ensureTestApplication() {
    makeTestApplication("store_tests");
}

void processEvents() {
    ensureTestApplication();
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

int diagnosticsLinesContaining(const QString& needle) {
    int found = 0;
    // Looks at no more than 1000 recent lines.
    for (const QString& line : Diagnostics::shared().recentLines(1000)) {
        if (line.contains(needle))
            ++found;
    }
    return found;
}

ClipItem textClip(const QString& text, double seconds) {
    ClipItem clip;
    clip.kind = ClipKind::text;
    clip.text = text;
    // Clips with the same text share a fingerprint, while each call makes a new uuid.
    clip.fingerprint = Fingerprint::text(text);
    clip.uuid = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    clip.createdAt = Date::fromSeconds(seconds);
    clip.sourceBundleID = QStringLiteral("org.example.editor");
    clip.sourceAppName = QStringLiteral("Editor");
    return clip;
}

void StoreTest::SetUp() {
    ensureTestApplication();
    ASSERT_TRUE(folder.isValid());
}
