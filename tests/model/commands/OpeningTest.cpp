/*
 * Checks what opening a clip hands to the desktop: the file exported for an image, the URLs a clip
 * yields, the applications offered for it and the launches that follow. An image is first written
 * out under a readable name, in a folder per clip uuid below imagesRoot(); a file clip yields
 * those of its paths that exist, and a link its web address. With something to open, preview and
 * panel are hidden; with nothing to open, there is a beep and both stay. The fake workspace
 * records launches and answers questions about applications from tables that the tests fill.
 */
#include "CommandTestSupport.h"

#include "platform/fake/FakeWorkspace.h"

#include <QDateTime>
#include <QTimeZone>

#include <utime.h>

namespace {

class OpeningTest : public CommandTest {
protected:
    // The base services are filled in first, then the workspace is set to the fake one.
    void addServices(AppModel::Services& s) override {
        CommandTest::addServices(s);
        s.workspace = &workspace;
    }
    // The running number gives each image its own text and blob name, so two images in one test
    // never share a file.
    ClipItem image(const QByteArray& bytes, const std::optional<QString>& title = std::nullopt) {
        const int n = ++made;
        ClipItem clip = withBlob(textClip(QStringLiteral("Image %1").arg(n)), ClipKind::image,
                                 QStringLiteral("pic-%1.png").arg(n), bytes);
        clip.title = title;
        // The returned clip carries the id of its row, as a clip read from the store would.
        clip.id = add(clip);
        return clip;
    }
    // The text of a file clip is its paths, one per line. The clip is not stored; the opening
    // commands work on the clip they are given.
    ClipItem files(const QStringList& paths) {
        ClipItem clip = textClip(paths.join(u'\n'));
        clip.kind = ClipKind::file;
        return clip;
    }
    QString file(const QString& name, const QByteArray& bytes = "words") {
        const QString path = scratch.path() + QStringLiteral("/files/") + name;
        writeFile(path, bytes);
        return path;
    }
    // Whole seconds, the same precision as the times set with utime below.
    static qint64 modified(const QString& path) { return QFileInfo(path).lastModified().toSecsSinceEpoch(); }

    FakeWorkspace workspace;
    int made = 0;
};

TEST_F(OpeningTest, ExportNames) {
    // Copied at 14:03:09 on the clock of this computer.
    const QDateTime taken(QDate(2024, 5, 1), QTime(14, 3, 9));
    ClipItem clip = textClip(QStringLiteral("Image"));
    // Local time goes in as seconds since the epoch, and the name must turn it back into local
    // time. That keeps 14.03.09 right in the time zone of the machine running the test.
    clip.createdAt = Date::fromSeconds(double(taken.toSecsSinceEpoch()));
    const QString dated = QStringLiteral("Sorvanta Image 2024-05-01 at 14.03.09.png");
    // 21 of these take 231 bytes, or 235 with ".png", but only 105 UTF-16 units. So it is the byte
    // limit that cuts here, not the limit of 120 seen with the plain letters, and it cuts between
    // whole clusters.
    const QString emoji = QString::fromUtf8("\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB"); // one cluster, 11 bytes
    // A missing or blank title falls back to the date. "/" and ":" become "-", outer blanks go,
    // and an ending in the title is kept as part of the name, so "holiday.jpg" becomes
    // "holiday.jpg.png".
    struct Case {
        std::optional<QString> title;
        QString expected;
    } cases[] = {
        {std::nullopt, dated},
        {QStringLiteral(" \n\t "), dated},
        {QStringLiteral("Q3/Q4: plan"), QStringLiteral("Q3-Q4- plan.png")},
        {QStringLiteral("  holiday.jpg "), QStringLiteral("holiday.jpg.png")},
        {QString(200, u'x'), QString(120, u'x') + QStringLiteral(".png")},
        // 21 clusters fit into the bytes a file name may have.
        {emoji.repeated(40), emoji.repeated(21) + QStringLiteral(".png")},
    };
    for (const Case& c : cases) {
        clip.title = c.title;
        EXPECT_EQ(OpeningCommands::exportFileName(clip), c.expected) << c.title.value_or("(none)").toStdString();
    }
}

TEST_F(OpeningTest, ExportedImageIsReusedWhileItsBytesAreTheSame) {
    ClipItem clip = image("first picture", QStringLiteral("Chart"));
    const std::optional<QString> path = model->commands().opening.exportedImagePath(clip);
    ASSERT_TRUE(path);
    EXPECT_EQ(*path, imagesRoot() + u'/' + clip.uuid + QStringLiteral("/Chart.png"));
    EXPECT_EQ(readFile(*path), QByteArray("first picture"));

    // Backdated: a second export that copied again would give the file a fresh time.
    const utimbuf old{1000000000, 1000000000};
    // Sets access and modification time far back. If the next export wrote the file again, the
    // time would jump to the present.
    ASSERT_EQ(::utime(QFile::encodeName(*path).constData(), &old), 0);
    EXPECT_EQ(model->commands().opening.exportedImagePath(clip), path);
    EXPECT_EQ(modified(*path), 1000000000);

    // Other bytes (the image changed under the same name): the file is written again.
    writeFile(blob(*clip.blobPath), "second picture");
    EXPECT_EQ(model->commands().opening.exportedImagePath(clip), path);
    // Title, blob name and export path are all as before, so an export that went by names alone
    // would still hold the first picture.
    EXPECT_EQ(readFile(*path), QByteArray("second picture"));

    // A new title: one file in the folder, under the new name.
    clip.title = QStringLiteral("Renamed");
    // The title was changed only on the clip in hand, not in the store; the name is taken from the
    // clip that is passed.
    ASSERT_TRUE(model->commands().opening.exportedImagePath(clip));
    // "Chart.png" must be gone, or a folder would collect one file per title the clip ever had.
    EXPECT_EQ(QDir(imagesRoot() + u'/' + clip.uuid).entryList(QDir::Files), QStringList{"Renamed.png"});

    // Removes the clip's whole folder, not just the file in it.
    OpeningCommands::clearExportedImage(clip.uuid, imagesRoot());
    EXPECT_FALSE(QFileInfo::exists(imagesRoot() + u'/' + clip.uuid));

    // Nothing to export.
    QFile::remove(blob(*clip.blobPath));
    // The earlier export was cleared above and the blob is gone, so there is no path to return. A
    // text clip has no image to begin with.
    EXPECT_FALSE(model->commands().opening.exportedImagePath(clip));
    EXPECT_FALSE(model->commands().opening.exportedImagePath(textClip("words")));
}

TEST_F(OpeningTest, WhatEachKindOpens) {
    const QString second = file(QStringLiteral("second.txt"));
    const QString third = file(QStringLiteral("third.txt"));
    ClipItem https = textClip(QStringLiteral("  https://example.com/a \n"));
    https.kind = ClipKind::link;
    ClipItem ftp = textClip(QStringLiteral("ftp://example.com/a"));
    ftp.kind = ClipKind::link;
    ClipItem bare = textClip(QStringLiteral("example.com"));
    bare.kind = ClipKind::link;
    const ClipItem picture = image("png bytes");

    // Blanks and line breaks around the address are trimmed before it is read.
    EXPECT_EQ(model->commands().opening.openableURLs(https), QList<QUrl>{QUrl("https://example.com/a")});
    // An ftp address and a name without a scheme give nothing, and neither does a web address in a
    // clip of kind text: the kind decides first.
    EXPECT_TRUE(model->commands().opening.openableURLs(ftp).isEmpty());
    EXPECT_TRUE(model->commands().opening.openableURLs(bare).isEmpty());
    EXPECT_TRUE(model->commands().opening.openableURLs(textClip("https://example.com")).isEmpty());
    // The missing path is skipped, and the others keep their order.
    EXPECT_EQ(model->commands().opening.openableURLs(files({scratch.path() + "/gone.txt", second, third})),
              (QList<QUrl>{QUrl::fromLocalFile(second), QUrl::fromLocalFile(third)}));
    const QList<QUrl> exported = model->commands().opening.openableURLs(picture);
    ASSERT_EQ(exported.size(), 1);
    // The URL points to the exported copy, which must hold the same bytes as the stored image.
    EXPECT_EQ(readFile(exported.first().toLocalFile()), QByteArray("png bytes"));
}

TEST_F(OpeningTest, ApplicationListsAskForTheRightThing) {
    const QString second = file(QStringLiteral("second.txt"));
    const DesktopApplication editor{QStringLiteral("editor.desktop"), QStringLiteral("Editor"), {}};
    const DesktopApplication viewer{QStringLiteral("viewer.desktop"), QStringLiteral("Viewer"), {}};
    // Files are looked up by URL, images by MIME type. The viewer is listed first on purpose, to
    // show that the default application is moved to the front.
    workspace.applications[QUrl::fromLocalFile(second).toString()] = {viewer, editor};
    workspace.defaults[QUrl::fromLocalFile(second).toString()] = editor;
    workspace.applications[QStringLiteral("image/png")] = {viewer};

    // The first path does not exist, so the question is asked for the second one.
    EXPECT_EQ(model->commands().opening.applications(files({scratch.path() + "/gone.txt", second})),
              (QList<DesktopApplication>{editor, viewer}));
    // Listing an image's applications exports nothing.
    EXPECT_EQ(model->commands().opening.applications(image("png bytes")), QList<DesktopApplication>{viewer});
    EXPECT_FALSE(QFileInfo::exists(imagesRoot()));
    EXPECT_TRUE(model->commands().opening.applications(textClip("words")).isEmpty());
    EXPECT_TRUE(model->commands().opening.applications(files({scratch.path() + "/gone.txt"})).isEmpty());
    // Only the image led to a question by type; the file clips and the text clip added none.
    EXPECT_EQ(workspace.typesAsked, QStringList{"image/png"});
}

TEST_F(OpeningTest, OpenHandsTheClipOverAndStepsAside) {
    const QUrl second = QUrl::fromLocalFile(file(QStringLiteral("second.txt")));
    const QUrl third = QUrl::fromLocalFile(file(QStringLiteral("third.txt")));
    const ClipItem both = files({scratch.path() + "/gone.txt", second.toLocalFile(), third.toLocalFile()});
    // Any id will do: it only puts the model into the previewing state, so that opening has a
    // preview to hide and an id to clear.
    model->setPreviewingClipID(7);

    model->commands().opening.open(both, QStringLiteral("editor.desktop"));
    // A chosen application gets all existing files in a single launch.
    EXPECT_EQ(workspace.launches, (QList<FakeWorkspace::Launch>{{{second, third}, "editor.desktop"}}));
    EXPECT_EQ(log.names(), (QStringList{"preview.hide", "panel.hide"}));
    EXPECT_FALSE(model->previewingClipID());

    workspace.launches.clear();
    model->commands().opening.open(both, std::nullopt);
    // Without a chosen application there is one launch per file, as each may have a different
    // default handler.
    EXPECT_EQ(workspace.launches, (QList<FakeWorkspace::Launch>{{{second}, {}}, {{third}, {}}}));
    EXPECT_EQ(status.beeps, 0);
}

TEST_F(OpeningTest, NothingToOpenOrNothingStartedBeeps) {
    ClipItem ftp = textClip(QStringLiteral("ftp://example.com/a"));
    ftp.kind = ClipKind::link;
    ClipItem missingImage = image("bytes");
    QFile::remove(blob(*missingImage.blobPath));
    model->setPreviewingClipID(7);
    for (const ClipItem& clip : {textClip("words"), ftp, files({scratch.path() + "/gone.txt"}), missingImage})
        model->commands().opening.open(clip, std::nullopt);
    // One beep for each clip: plain text, an ftp link, a missing file and an image without its
    // blob.
    EXPECT_EQ(status.beeps, 4);
    EXPECT_TRUE(log.names().isEmpty()) << "preview and panel stay";
    EXPECT_EQ(model->previewingClipID(), 7);
    EXPECT_TRUE(workspace.launches.isEmpty());

    // Here there is a file to open but the launch fails, which adds the fifth beep.
    workspace.failLaunch = true;
    model->commands().opening.open(files({file(QStringLiteral("notes.txt"))}), QStringLiteral("broken.desktop"));
    EXPECT_EQ(status.beeps, 5);
}

// A file clip of a program or script runs nothing when opened by default; a chosen application still gets it.
TEST_F(OpeningTest, DefaultOpenNeverRunsAFileClip) {
    const QString script = file(QStringLiteral("install.sh"), "#!/bin/sh\nrm -rf ~\n");
    const QString entry = file(QStringLiteral("app.desktop"), "[Desktop Entry]\nType=Application\nExec=true\n");
    const QString notes = file(QStringLiteral("notes.txt"));

    model->commands().opening.open(files({script, entry}), std::nullopt);
    // Both files are held back, which leaves nothing to open: one beep for the call, not one per
    // file, and the panel stays.
    EXPECT_EQ(status.beeps, 1);
    EXPECT_TRUE(workspace.launches.isEmpty());
    EXPECT_TRUE(log.names().isEmpty());

    // Mixed: only the harmless file goes to its default handler.
    model->commands().opening.open(files({script, notes}), std::nullopt);
    EXPECT_EQ(workspace.launches, (QList<FakeWorkspace::Launch>{{{QUrl::fromLocalFile(notes)}, {}}}));

    workspace.launches.clear();
    // The editor receives the script as a document, so naming an application lifts the
    // restriction.
    model->commands().opening.open(files({script}), QStringLiteral("editor.desktop"));
    EXPECT_EQ(workspace.launches,
              (QList<FakeWorkspace::Launch>{{{QUrl::fromLocalFile(script)}, QStringLiteral("editor.desktop")}}));
}

} // namespace
