#pragma once

#include "SyncEngineFixture.h"
#include "support/ImageFixtures.h"

#include <QFile>

// Two computers signed in as the same person: what one makes arrives on the other with its files, edits on
// both sides merge field by field, deletions travel, and a concealed clip stays where it was copied.
namespace two_computers {

inline QByteArray fileBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline void syncBoth(SyncComputer& first, SyncComputer& second) {
    ASSERT_TRUE(first.sync());
    EXPECT_EQ(first.engine->state().kind, SyncEngine::State::Kind::synced) << first.stateText().toStdString();
    ASSERT_TRUE(second.sync());
    EXPECT_EQ(second.engine->state().kind, SyncEngine::State::Kind::synced) << second.stateText().toStdString();
}

inline void scenario(SyncComputer& a, SyncComputer& b) {
    // On A: a text, an image, a pinboard holding the text, and a concealed clip.
    const ClipItem text = a.addText("hello from A");
    const QByteArray png = ImageFixtures::png(640, 480);
    const ClipItem image = a.addBlobClip(ClipKind::image, "shot-on-a.png", png, "screenshot");
    ASSERT_TRUE(a.store->saveOCR(image.id, "words in the picture", std::nullopt, image.blobPath));
    const Pinboard board = *a.store->createPinboard("Work", 1);
    a.store->moveClips({text.id}, board.id);
    ClipItem secret;
    secret.text = "my password";
    secret.fingerprint = Fingerprint::text(secret.text);
    secret.createdAt = a.clock.now();
    secret.uuid = Database::newUUIDString();
    a.store->insertClip(secret, true, true);

    syncBoth(a, b);
    if (::testing::Test::HasFatalFailure())
        return;

    const std::optional<ClipItem> textOnB = b.store->clipByUUID(text.uuid);
    ASSERT_TRUE(textOnB);
    EXPECT_EQ(textOnB->text, "hello from A");
    EXPECT_EQ(b.store->pinboardUUID(*textOnB), board.uuid);
    const std::optional<Pinboard> boardOnB = b.store->pinboardByUUID(board.uuid);
    ASSERT_TRUE(boardOnB);
    EXPECT_EQ(boardOnB->name, "Work");
    const std::optional<ClipItem> imageOnB = b.store->clipByUUID(image.uuid);
    ASSERT_TRUE(imageOnB && imageOnB->blobPath);
    EXPECT_TRUE(imageOnB->blobPath->startsWith("sync-") && imageOnB->blobPath->endsWith(".png"));
    EXPECT_EQ(fileBytes(b.store->blobsPath() + "/" + *imageOnB->blobPath), png);
    EXPECT_TRUE(waitUntil([&] { return QFile::exists(b.store->thumbsPath() + "/" + *imageOnB->blobPath); }));
    EXPECT_FALSE(b.store->clipByUUID(secret.uuid));
    EXPECT_EQ(b.store->totalClipCount(), 2);
    // A's own upload came back to A without renaming its file or losing its recognised text.
    EXPECT_EQ(a.store->clipByUUID(image.uuid)->blobPath, QStringLiteral("shot-on-a.png"));
    ASSERT_TRUE(a.store->ocrResult(image.id));
    EXPECT_EQ(a.store->ocrResult(image.id)->text, "words in the picture");

    // A renames the pinboard, B recolours it: B meets the changed server copy and merges.
    Pinboard renamed = *a.store->pinboardByUUID(board.uuid);
    renamed.name = "Projects";
    ASSERT_TRUE(a.store->updatePinboard(renamed));
    Pinboard recoloured = *b.store->pinboardByUUID(board.uuid);
    recoloured.colorIndex = 5;
    ASSERT_TRUE(b.store->updatePinboard(recoloured));
    syncBoth(a, b);
    if (::testing::Test::HasFatalFailure())
        return;
    ASSERT_TRUE(a.sync());
    for (SyncComputer* computer : {&a, &b}) {
        const std::optional<Pinboard> merged = computer->store->pinboardByUUID(board.uuid);
        ASSERT_TRUE(merged);
        EXPECT_EQ(merged->name, "Projects");
        EXPECT_EQ(merged->colorIndex, 5);
    }

    // A titles the text while B rewrites it: each side's field survives the other's upload.
    ASSERT_TRUE(a.store->updateClipTitle(text.id, QStringLiteral("greeting")));
    const qint64 textIdOnB = b.store->clipByUUID(text.uuid)->id;
    ASSERT_TRUE(b.store->updateClipContent(textIdOnB, "hello, edited on B", std::nullopt, std::nullopt,
                                            std::nullopt, false, std::nullopt));
    syncBoth(a, b);
    if (::testing::Test::HasFatalFailure())
        return;
    ASSERT_TRUE(a.sync());
    for (SyncComputer* computer : {&a, &b}) {
        const std::optional<ClipItem> merged = computer->store->clipByUUID(text.uuid);
        ASSERT_TRUE(merged);
        EXPECT_EQ(merged->text, "hello, edited on B");
        EXPECT_EQ(merged->title, QStringLiteral("greeting"));
    }

    // A deletion travels.
    a.store->deleteClips({image.id});
    syncBoth(a, b);
    if (::testing::Test::HasFatalFailure())
        return;
    EXPECT_FALSE(b.store->clipByUUID(image.uuid));
    EXPECT_FALSE(QFile::exists(b.store->blobsPath() + "/" + *imageOnB->blobPath));
    EXPECT_TRUE(b.store->clipByUUID(text.uuid));

    // The concealed clip never left A.
    EXPECT_TRUE(a.store->clipByUUID(secret.uuid));
    EXPECT_FALSE(b.store->clipByUUID(secret.uuid));}

} // namespace two_computers
