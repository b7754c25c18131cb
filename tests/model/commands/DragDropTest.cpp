/*
 * Follows a drag from the payload the model writes to the move that a drop causes. The payload
 * lists clip ids as JSON, and the drag data offers it next to the text, RTF, picture or file forms
 * of the card. A drop is accepted or refused at once, but the clips move later from the event
 * queue, so tests call finishDrop before looking at the rows. Foreign data and payloads of the
 * wrong shape must leave the rows alone.
 */
#include "CommandTestSupport.h"

#include "model/ClipDragData.h"
#include "platform/Pasteboard.h"
#include "support/Wait.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

namespace {

class DragDropTest : public CommandTest {
protected:
    // The refresh puts the new clips into the model's list, where shown looks for them.
    QList<qint64> storedTexts(const QStringList& texts) {
        const QList<qint64> ids = addTexts(texts);
        refreshNow();
        return ids;
    }
    // Returns the card as the model lists it, which is what a drag starts from. An id that is not
    // listed gives a default ClipItem.
    ClipItem shown(qint64 id) const {
        for (const ClipItem& clip : model->clips()) {
            if (clip.id == id)
                return clip;
        }
        return {};
    }
    static QList<qint64> idsOf(const QString& payload) {
        QList<qint64> ids;
        // JSON numbers are read as doubles, hence the cast. Text that does not parse, or has no
        // "ids" array, gives an empty list.
        for (const QJsonValue& v : QJsonDocument::fromJson(payload.toUtf8()).object().value("ids").toArray())
            ids << qint64(v.toDouble());
        return ids;
    }
    // Lets the queued half of a drop run.
    void finishDrop() { QCoreApplication::processEvents(); }
};

TEST_F(DragDropTest, PayloadNamesTheSelectionOrTheCardAlone) {
    const QList<qint64> ids = storedTexts({"a", "b", "c", "d"});
    // The order is c, a, b. The payload must keep it, and must name a as primary because a is the
    // card dragged, though it is not first.
    selectIDs({ids[2], ids[0], ids[1]});
    const QString fromSelected = model->commands().dragging.dragPayload(shown(ids[0]));
    EXPECT_EQ(idsOf(fromSelected), (QList<qint64>{ids[2], ids[0], ids[1]}));
    EXPECT_EQ(QJsonDocument::fromJson(fromSelected.toUtf8()).object().value("primary").toString(),
              shown(ids[0]).uuid);
    EXPECT_FALSE(fromSelected.contains(u' ') || fromSelected.contains(u'\n')) << "compact";
    // The fourth card is outside the selection, so it travels alone and the three selected ones
    // stay out of the payload.
    EXPECT_EQ(idsOf(model->commands().dragging.dragPayload(shown(ids[3]))), QList<qint64>{ids[3]});
}

TEST_F(DragDropTest, WhatEachKindOffers) {
    const QList<qint64> ids = storedTexts({"one", "two", "three"});
    selectIDs(ids);
    // The test takes ownership of the returned pointer, here and for each drag below.
    std::unique_ptr<ClipDragData> texts(model->commands().dragging.dragData(shown(ids[1])));
    EXPECT_EQ(texts->typeIdentifiers(), (QStringList{ClipDragTypes::clipIDs, PasteboardTypes::string}));
    // The joined text follows the selection order, although the drag began on the middle card.
    EXPECT_EQ(texts->text(), QStringLiteral("one\ntwo\nthree"));
    EXPECT_EQ(idsOf(QString::fromUtf8(texts->data("application/x-sorvanta-clip-ids"))), ids);

    // Rich text offers its RTF only when dragged alone.
    ClipItem rich = withBlob(textClip(QStringLiteral("styled")), ClipKind::richText, "styled.rtf", "{\\rtf1 styled}");
    rich.id = add(rich);
    refreshNow();
    selectIDs({ids[0], rich.id});
    std::unique_ptr<ClipDragData> mixed(model->commands().dragging.dragData(shown(rich.id)));
    EXPECT_FALSE(mixed->typeIdentifiers().contains(PasteboardTypes::rtf));
    // Clearing the selection is what makes the next drag a single one; the card itself is the
    // same.
    selectIDs({});
    std::unique_ptr<ClipDragData> alone(model->commands().dragging.dragData(shown(rich.id)));
    EXPECT_EQ(alone->data(QStringLiteral("text/rtf")), QByteArray("{\\rtf1 styled}"));

    // An image offers its PNG and an exported file, made only when asked for.
    ClipItem image = withBlob(textClip(QStringLiteral("Image")), ClipKind::image, "pic.png", "png bytes");
    image.title = QStringLiteral("Chart");
    image.id = add(image);
    refreshNow();
    std::unique_ptr<ClipDragData> picture(model->commands().dragging.dragData(shown(image.id)));
    EXPECT_EQ(picture->typeIdentifiers(),
              (QStringList{ClipDragTypes::clipIDs, PasteboardTypes::png, PasteboardTypes::fileURL}));
    EXPECT_EQ(picture->suggestedName, QStringLiteral("Chart.png"));
    // The types and the suggested name are known by now, yet the folder appears only once urls()
    // is called.
    EXPECT_FALSE(QFileInfo::exists(imagesRoot()));
    EXPECT_EQ(picture->data(QStringLiteral("image/png")), QByteArray("png bytes"));
    ASSERT_EQ(picture->urls().size(), 1);
    EXPECT_EQ(readFile(picture->urls().first().toLocalFile()), QByteArray("png bytes"));

    // Its blob gone: both still offered, neither gives data, the ids still load.
    OpeningCommands::clearExportedImage(image.uuid, imagesRoot());
    QFile::remove(blob("pic.png"));
    EXPECT_TRUE(picture->data(QStringLiteral("image/png")).isEmpty());
    EXPECT_TRUE(picture->urls().isEmpty());
    EXPECT_FALSE(picture->data(QStringLiteral("application/x-sorvanta-clip-ids")).isEmpty());

    // Two paths, one on each line. The drag offers a URL for the first, and the blank in its name
    // is kept.
    ClipItem files = textClip(QStringLiteral("/tmp/a file.txt\n/tmp/b.txt"));
    files.kind = ClipKind::file;
    files.id = add(files);
    refreshNow();
    std::unique_ptr<ClipDragData> fileDrag(model->commands().dragging.dragData(shown(files.id)));
    EXPECT_EQ(fileDrag->urls(), QList<QUrl>{QUrl::fromLocalFile("/tmp/a file.txt")});
}

TEST_F(DragDropTest, OwnDragMovesTheClipsForeignDataIsRefused) {
    const QList<qint64> ids = storedTexts({"a", "b", "c"});
    const qint64 board = store().createPinboard(QStringLiteral("Work"), 0)->id;
    selectIDs({ids[2], ids[0]});
    std::unique_ptr<ClipDragData> drag(model->commands().dragging.dragData(shown(ids[0])));

    // The same bytes from another program: a plain QMimeData, as a drop from outside arrives.
    QMimeData foreign;
    // Copies each format byte for byte, so the refusal below can only come from the kind of object
    // and not from its content.
    for (const QString& format : drag->formats())
        foreign.setData(format, drag->data(format));
    EXPECT_FALSE(model->commands().dragging.handleInternalDrop(&foreign, board));
    EXPECT_FALSE(model->commands().dragging.handleInternalDrop(nullptr, board));
    // Runs the queue even though the drop was refused, so that a move queued by mistake would show
    // in the next check.
    finishDrop();
    EXPECT_FALSE(row(ids[0]).pinboardID);

    EXPECT_TRUE(model->commands().dragging.handleInternalDrop(drag.get(), board));
    EXPECT_FALSE(row(ids[0]).pinboardID) << "the move follows the call";
    finishDrop();
    EXPECT_EQ(row(ids[0]).pinboardID, board);
    EXPECT_EQ(row(ids[2]).pinboardID, board);
    EXPECT_FALSE(row(ids[1]).pinboardID);
}

TEST_F(DragDropTest, PayloadsOfTheWrongShapeMoveNothing) {
    const QList<qint64> ids = storedTexts({"a"});
    const qint64 board = store().createPinboard(QStringLiteral("Work"), 0)->id;
    // The loop runs up to and including the limit, which gives one entry too many.
    QJsonArray tooMany;
    for (int i = 0; i <= DragCommands::maxDroppedClips; ++i)
        tooMany.append(ids[0]);
    // The quoted, fractional and overlong cases use the id of a real clip, so a parser that let
    // them through would move it and fail the check after the loop.
    const QByteArray cases[] = {
        "not json",
        "[1,2]",
        "{\"ids\":\"1\"}",
        "{\"ids\":[\"" + QByteArray::number(ids[0]) + "\"]}",
        "{\"ids\":[" + QByteArray::number(ids[0]) + ".5]}",
        "{\"primary\":\"x\"}",
        QJsonDocument(QJsonObject{{"ids", tooMany}}).toJson(QJsonDocument::Compact),
    };
    for (const QByteArray& payload : cases) {
        EXPECT_FALSE(DragCommands::parseDragPayload(payload)) << payload.left(40).toStdString();
        ClipDragData forged;
        forged.addRepresentation(ClipDragTypes::clipIDs, [payload] { return std::optional<QByteArray>(payload); });
        // The forged data has the program's own class, so the drop is accepted with true. Its
        // payload is still refused by the parser, so nothing moves.
        EXPECT_TRUE(model->commands().dragging.handleInternalDrop(&forged, board));
        finishDrop();
    }
    EXPECT_FALSE(row(ids[0]).pinboardID);
    // A valid payload keeps its order: 3 before 1, not sorted.
    EXPECT_EQ(DragCommands::parseDragPayload("{\"ids\":[3,1],\"primary\":\"x\"}"), (QList<qint64>{3, 1}));
}

} // namespace
