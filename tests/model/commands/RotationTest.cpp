/*
 * Turns image clips through the rotation command and checks the stored files, the row, the undo
 * and the preview. Test pictures have a different colour in each quarter, so corners() can name
 * the way up as four letters. rotate() starts a turn, waits until no clip is being turned any more
 * and returns the row as stored afterwards. The last test calls the turning function directly,
 * without a store, for unusual pixel formats.
 */
#include "CommandTestSupport.h"

#include "media/MediaFiles.h"
#include "support/ImageFixtures.h"
#include "support/Wait.h"

#include <QColorSpace>
#include <QImage>
#include <QRegularExpression>

namespace {

// Corners of a picture, top-left, top-right, bottom-left, bottom-right, as R(ed), G(reen), B(lue), W(hite).
QString corners(const QImage& image) {
    // Names the nearest palette colour instead of asking for an exact one, because JPEG changes
    // pixel values slightly. A pixel of 250, 8, 5 is 18 away from red and 502 from white, so it
    // reads R.
    auto name = [&](int x, int y) {
        const QColor c = image.pixelColor(x, y);
        const struct {
            char letter;
            QColor colour;
        } palette[] = {{'R', Qt::red}, {'G', Qt::green}, {'B', Qt::blue}, {'W', Qt::white}};
        char best = '?';
        int bestDistance = INT_MAX;
        for (const auto& p : palette) {
            const int d = qAbs(c.red() - p.colour.red()) + qAbs(c.green() - p.colour.green()) +
                          qAbs(c.blue() - p.colour.blue());
            // Strictly less, so a tie goes to the earlier entry: black is 255 away from red, green
            // and blue alike and reads R.
            if (d < bestDistance) {
                bestDistance = d;
                best = p.letter;
            }
        }
        return QChar::fromLatin1(best);
    };
    // Samples the middle of each quarter, away from the edges where compression mixes neighbouring
    // colours. For 48 by 32 the points are x 12 and 36, y 8 and 24.
    const int w = image.width();
    const int h = image.height();
    // The empty QString in front makes the plus signs join characters into a string.
    return QString() + name(w / 4, h / 4) + name(3 * w / 4, h / 4) + name(w / 4, 3 * h / 4) +
           name(3 * w / 4, 3 * h / 4);
}

// Stored pixels: red, green over blue, white; 48 wide, 32 high.
QImage quadrants() {
    // Not square, so a missing swap of width and height shows in the size; four different colours
    // tell all eight orientations apart.
    QImage image(48, 32, QImage::Format_RGB32);
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 48; ++x) {
            const bool right = x >= 24;
            const bool bottom = y >= 16;
            image.setPixelColor(x, y, bottom ? (right ? Qt::white : Qt::blue) : (right ? Qt::green : Qt::red));
        }
    }
    return image;
}

// Fixture for turning stored clips; made numbers the images so that their texts and file names
// differ even when the bytes are the same.
class RotationTest : public CommandTest {
protected:
    ClipItem storeImage(const QByteArray& bytes, const QString& meta) {
        ClipItem clip = textClip(QStringLiteral("Image %1").arg(++made));
        // The file name ends in .jpg whatever the bytes are, so a PNG may sit under it.
        clip = withBlob(clip, ClipKind::image, QStringLiteral("before-%1.jpg").arg(made), bytes);
        clip.fingerprint = Fingerprint::data(bytes);
        clip.meta = meta;
        clip.title = QStringLiteral("Holiday");
        clip.id = add(clip);
        // Read back, so that tests compare against the row as stored and not against the clip
        // built here.
        return row(clip.id);
    }
    // Also serves clips that are refused: the set of turning ids is then empty and the wait ends.
    // The check is an EXPECT because an ASSERT cannot be used in a function that returns a value.
    ClipItem rotate(const ClipItem& clip, bool clockwise) {
        model->commands().rotation.rotateImage(clip, clockwise);
        EXPECT_TRUE(waitUntil([&] { return model->commands().rotation.rotatingClipIDs.isEmpty(); }));
        return row(clip.id);
    }
    static QImage decoded(const QString& path) { return QImage(path); }
    int made = 0;
};

// A right turn moves bottom-left to top-left, top-left to top-right, bottom-right to bottom-left
// and top-right to bottom-right, so RGBW becomes BRWG. A left turn goes the other way and gives
// GWRB. The rows of the table follow from this.
TEST_F(RotationTest, EveryOrientationTurnsBothWays) {
    // The picture as it should be seen for each orientation tag, and after a turn right and left.
    struct Case {
        int orientation;
        QString upright;
        QString right;
        QString left;
    } cases[] = {
        {1, "RGBW", "BRWG", "GWRB"}, {2, "GRWB", "WGBR", "RBGW"}, {3, "WBGR", "GWRB", "BRWG"},
        {4, "BWRG", "RBGW", "WGBR"}, {5, "RBGW", "GRWB", "BWRG"}, {6, "BRWG", "WBGR", "RGBW"},
        {7, "WGBR", "BWRG", "GRWB"}, {8, "GWRB", "RGBW", "WBGR"},
    };
    for (const Case& c : cases) {
        // Tags 5 to 8 include a quarter turn, so the stored 48 by 32 pixels are seen as 32 by 48.
        const bool turnedTag = c.orientation >= 5;
        const QSize upright = turnedTag ? QSize(32, 48) : QSize(48, 32);
        const QByteArray jpeg = ImageFixtures::jpegWithOrientation(quadrants(), c.orientation);
        // Checks the fixture before any turn, so that a wrong tag is not blamed on the command.
        ASSERT_EQ(corners(MediaFiles::downsampledImage(jpeg, 4096)), c.upright) << "fixture " << c.orientation;
        for (const bool clockwise : {true, false}) {
            // A new clip for each direction: the left turn starts from the tagged JPEG, not from
            // the result of the right turn.
            const ClipItem before = storeImage(jpeg, MediaFiles::pixelSizeText(upright));
            const ClipItem after = rotate(before, clockwise);
            ASSERT_TRUE(after.blobPath);
            const QImage turned = decoded(blob(*after.blobPath));
            EXPECT_EQ(turned.size(), upright.transposed()) << c.orientation;
            EXPECT_EQ(corners(turned), clockwise ? c.right : c.left)
                << "orientation " << c.orientation << (clockwise ? " right" : " left");
            EXPECT_EQ(after.meta, MediaFiles::pixelSizeText(upright.transposed()));
        }
    }
}

TEST_F(RotationTest, ATurnReplacesTheImageInPlaceAndUndoPutsItBack) {
    const QByteArray png = ImageFixtures::encode(ImageFixtures::twoTone(2000, 1000), "png");
    const ClipItem before = storeImage(png, QStringLiteral("2000 \u00D7 1000"));
    store().moveClips({before.id}, store().createPinboard(QStringLiteral("Trips"), 0)->id);
    // The clip in before was read ahead of the move to the pinboard, so the turn gets the current
    // row.
    const ClipItem pinned = row(before.id);
    const QString oldName = *before.blobPath;
    // An earlier export under the clip's uuid, which would show the unturned picture after the
    // turn.
    writeFile(imagesRoot() + u'/' + before.uuid + QStringLiteral("/Holiday.png"), png);
    // The preview is open on this clip, so the turn and its undo both have to hand it the new file
    // name.
    model->setPreviewingClipID(before.id);

    const ClipItem after = rotate(pinned, true);
    ASSERT_TRUE(after.blobPath);
    const QString newName = *after.blobPath;
    // The name changes with the turn: the uuid, a dash and eight hex digits. The ending follows
    // the new content, although the old file was called .jpg.
    EXPECT_TRUE(QRegularExpression(QRegularExpression::escape(before.uuid) + QStringLiteral("-[0-9a-f]{8}\\.png"))
                    .match(newName)
                    .hasMatch())
        << newName.toStdString();
    EXPECT_EQ(after.meta, QStringLiteral("1000 \u00D7 2000"));
    // The fingerprint has to match the bytes now on disk, not those of the old picture.
    EXPECT_EQ(after.fingerprint, Fingerprint::data(readFile(blob(newName))));
    EXPECT_EQ(after.id, before.id);
    EXPECT_EQ(after.uuid, before.uuid);
    EXPECT_EQ(after.title, before.title);
    EXPECT_EQ(after.pinboardID, pinned.pinboardID);
    EXPECT_EQ(after.createdAt.secondsSince1970, before.createdAt.secondsSince1970);
    const QImage thumbnail(thumb(newName));
    // 1000 by 2000 scaled by 0.48; the thumbnail has the turned shape too.
    EXPECT_EQ(thumbnail.size(), QSize(480, 960));
    EXPECT_FALSE(QFileInfo::exists(blob(oldName)));
    // The old file is moved, not deleted, which lets the undo bring back the very same bytes.
    EXPECT_TRUE(QFileInfo::exists(trashed(oldName)));
    EXPECT_FALSE(QFileInfo::exists(imagesRoot() + u'/' + before.uuid)) << "the stale export goes";
    EXPECT_EQ(undoLabels(), QStringList{"Rotate"});
    EXPECT_EQ(recognitionRequests, std::vector<double>{0});
    // Guards the back() below, which must not be called on an empty list.
    ASSERT_FALSE(log.previewed.empty());
    EXPECT_EQ(log.previewed.back().blobPath, newName);

    model->undoLast();
    const ClipItem undone = row(before.id);
    EXPECT_EQ(undone.blobPath, oldName);
    EXPECT_EQ(undone.fingerprint, before.fingerprint);
    EXPECT_EQ(undone.meta, before.meta);
    EXPECT_EQ(readFile(blob(oldName)), png);
    // The turned file and its thumbnail go with the undo, so no row is left pointing at them and
    // no stray file stays behind.
    EXPECT_FALSE(QFileInfo::exists(blob(newName)));
    EXPECT_FALSE(QFileInfo::exists(thumb(newName)));
    EXPECT_EQ(model->pendingFocusID, before.id);
    EXPECT_EQ(log.previewed.back().blobPath, oldName);
}

TEST_F(RotationTest, ASecondPressWhileTurningIsIgnored) {
    const ClipItem before = storeImage(ImageFixtures::png(40, 20), QStringLiteral("40 \u00D7 20"));
    model->commands().rotation.rotateImage(before, true);
    // Called before any waiting, while the first turn still has the clip's id in the set. A second
    // turn on top of the first would end at 40 by 20 again and leave two undo entries.
    model->commands().rotation.rotateImage(before, true);
    ASSERT_TRUE(waitUntil([&] { return model->commands().rotation.rotatingClipIDs.isEmpty(); }));
    EXPECT_EQ(row(before.id).meta, QStringLiteral("20 \u00D7 40"));
    EXPECT_EQ(undoLabels().size(), 1);
}

// Three ways to fail: bytes that do not decode, a clip whose row is gone, and a clip without an
// image. Each gives one beep and leaves no message and no undo entry.
TEST_F(RotationTest, WhatCannotBeTurnedOnlyBeeps) {
    const ClipItem broken = storeImage("not an image at all", QStringLiteral("40 \u00D7 20"));
    const ClipItem gone = storeImage(ImageFixtures::png(40, 20), QStringLiteral("40 \u00D7 20"));
    store().deleteClips({gone.id});
    const ClipItem text = row(add(textClip(QStringLiteral("words"))));
    for (const ClipItem& clip : {broken, gone, text})
        rotate(clip, true);
    EXPECT_EQ(status.beeps, 3);
    EXPECT_EQ(row(broken.id).blobPath, broken.blobPath);
    EXPECT_EQ(readFile(blob(*broken.blobPath)), QByteArray("not an image at all"));
    EXPECT_TRUE(model->undoStack().isEmpty());
    EXPECT_TRUE(messages().isEmpty());
}

TEST(ImageTurning, AnyPictureBecomesSRGBWithAlpha) {
    // Three formats that differ from the result: grey without alpha, floating point with values
    // outside 0 to 1, and a wider colour space.
    QImage grey(6, 4, QImage::Format_Grayscale8);
    grey.fill(128);
    QImage bright(6, 4, QImage::Format_RGBA32FPx4);
    bright.fill(QColor::fromRgbF(2.0f, -1.0f, 0.5f, 1.0f));
    QImage wide(6, 4, QImage::Format_RGB32);
    wide.fill(Qt::red);
    // Sets the tag without changing the pixels, so the conversion to sRGB is left to the turn.
    wide.setColorSpace(QColorSpace::DisplayP3);
    for (const QImage& image : {grey, bright, wide}) {
        const auto turned = RotationCommands::rotatedPNG(image, true);
        ASSERT_TRUE(turned);
        EXPECT_EQ(turned->first.size(), QSize(4, 6));
        EXPECT_TRUE(turned->first.hasAlphaChannel());
        EXPECT_EQ(turned->first.colorSpace(), QColorSpace(QColorSpace::SRgb));
        EXPECT_FALSE(QImage::fromData(turned->second, "png").isNull());
    }
    const auto bright2 = RotationCommands::rotatedPNG(bright, false);
    // Out-of-range values are clamped: 2.0 becomes 255 and -1.0 becomes 0.
    EXPECT_EQ(bright2->first.pixelColor(0, 0).red(), 255);
    EXPECT_EQ(bright2->first.pixelColor(0, 0).green(), 0);
    EXPECT_FALSE(RotationCommands::rotatedPNG(QImage(), true));
}

} // namespace
