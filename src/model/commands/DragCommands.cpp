/*
 * Turns a dragged card into data for other applications and for the pinboard tabs, and moves clips
 * when such a drag lands on a tab. The two ends meet in one JSON payload: the drag writes the clip
 * ids into it beside the text, picture or file forms, and the drop checks it before the pinboard
 * commands do the move. Stored files are read or exported only when a drop target asks for that
 * form, so starting a drag stays cheap.
 */
#include "model/commands/DragCommands.h"

#include "model/ClipDragData.h"
#include "model/StoreClipContent.h"
#include "model/commands/CommandContext.h"
#include "model/commands/OpeningCommands.h"
#include "model/commands/PinboardCommands.h"
#include "platform/Pasteboard.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>

namespace {

// Larger JSON than a full history's ids could need is not read.
constexpr qsizetype maxPayloadBytes = 4 * 1024 * 1024;
// JSON numbers are doubles: beyond 2^53 an id is no longer exact.
constexpr double largestExactInteger = 9007199254740992.0;

// The uri-list format ends each line with CR LF, even a single one. The address is
// percent-encoded, so a space in a file name becomes %20.
QByteArray uriList(const QUrl& url) {
    return url.toEncoded() + "\r\n";
}

} // namespace

DragCommands::DragCommands(CommandContext& context, PinboardCommands& pinboards, OpeningCommands& opening)
    : context(context), pinboards(pinboards), opening(opening) {}

// With clips 7 and 3 selected in that order, dragging card 3 gives ids [7,3] and the uuid of 3 as
// primary. Dragging the unselected card 9 gives [9] and leaves the selection alone.
QString DragCommands::dragPayload(const ClipItem& clip) const {
    const AppModel& model = context.model;
    const QList<qint64> ids = model.selectedIDs().contains(clip.id) ? model.selectionOrder() : QList<qint64>{clip.id};
    QJsonArray array;
    for (const qint64 id : ids)
        array.append(id);
    const QJsonObject object{{QStringLiteral("ids"), array}, {QStringLiteral("primary"), clip.uuid}};
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// All or nothing: one bad entry rejects the whole payload, so a drop does not move just part of
// what it names. An empty array is accepted here and ignored by the drop.
std::optional<QList<qint64>> DragCommands::parseDragPayload(const QByteArray& payload) {
    if (payload.size() > maxPayloadBytes)
        return std::nullopt;
    const QJsonDocument document = QJsonDocument::fromJson(payload);
    if (!document.isObject())
        return std::nullopt;
    const QJsonValue ids = document.object().value(QStringLiteral("ids"));
    if (!ids.isArray())
        return std::nullopt;
    const QJsonArray array = ids.toArray();
    if (array.size() > maxDroppedClips)
        return std::nullopt;
    QList<qint64> result;
    result.reserve(array.size());
    for (const QJsonValue& value : array) {
        // The fallback 0.5 is not a whole number, so a string or null cannot pass as an id. 12.0
        // is taken as 12, while 12.5 becomes 12 in the conversion and fails the comparison.
        const double number = value.toDouble(0.5);
        if (!value.isDouble() || number != double(qint64(number)) || qAbs(number) > largestExactInteger)
            return std::nullopt;
        result.append(qint64(number));
    }
    return result;
}

ClipDragData* DragCommands::dragData(const ClipItem& clip) const {
    const AppModel& model = context.model;
    auto* data = new ClipDragData;
    const QByteArray payload = dragPayload(clip).toUtf8();
    // The ids are fixed when the drag starts; a later change of the selection does not alter what
    // is dropped.
    data->addRepresentation(ClipDragTypes::clipIDs, [payload] { return std::optional<QByteArray>(payload); });

    // The same test as in dragPayload, so the text and the ids cover the same choice: the
    // selection, or the card alone.
    const QList<ClipItem> dragged =
        context.content.hydrated(model.selectedIDs().contains(clip.id) ? model.selectedClips() : QList<ClipItem>{clip});
    // One text per line: "a" and "b" give "a", a line feed, "b". Clips of other kinds in the
    // selection add their text too.
    auto addJoinedText = [&] {
        QStringList texts;
        for (const ClipItem& item : dragged)
            texts << item.text;
        const QByteArray joined = texts.join(u'\n').toUtf8();
        data->addRepresentation(PasteboardTypes::string, [joined] { return std::optional<QByteArray>(joined); });
    };
    // The store outlives the model and any drag of its panel.
    Database* store = &context.store;
    data->suggestedName = clip.displayTitle();
    switch (clip.kind) {
    case ClipKind::text:
    case ClipKind::link:
        addJoinedText();
        break;
    case ClipKind::richText:
        addJoinedText();
        // A stored file holds the formatting of one clip only, so several cards together offer
        // plain text alone.
        if (dragged.size() == 1 && clip.blobPath) {
            const QString name = *clip.blobPath;
            data->addRepresentation(PasteboardTypes::rtf,
                                    [store, name] { return StoreClipContent::readWholeFile(store->blobFilePath(name)); });
        }
        break;
    case ClipKind::image:
        // The picture forms cover the dragged card only, even within a larger selection; the other
        // clips still travel as ids.
        if (clip.blobPath) {
            const QString name = *clip.blobPath;
            const QString imagesRoot = context.exportedImagesRoot();
            data->addRepresentation(PasteboardTypes::png,
                                    [store, name] { return StoreClipContent::readWholeFile(store->blobFilePath(name)); });
            // The export happens when a target asks for a file. A drop on a tab loads only the ids
            // and so leaves no exported file behind.
            data->addRepresentation(PasteboardTypes::fileURL,
                                    [store, clip, name, imagesRoot]() -> std::optional<QByteArray> {
                                        const std::optional<QString> path =
                                            OpeningCommands::exportImage(clip, store->blobFilePath(name), imagesRoot);
                                        if (!path)
                                            return std::nullopt;
                                        return uriList(QUrl::fromLocalFile(*path));
                                    });
            data->suggestedName = OpeningCommands::exportFileName(clip);
        } else {
            const QByteArray text = clip.text.toUtf8();
            data->addRepresentation(PasteboardTypes::string, [text] { return std::optional<QByteArray>(text); });
        }
        break;
    case ClipKind::file: {
        const QStringList paths = clip.filePaths();
        // The first path stands for the clip. Without a path list the text itself is taken as the
        // path.
        const QString path = paths.isEmpty() ? clip.text : paths.first();
        if (!path.isEmpty()) {
            const QByteArray list = uriList(QUrl::fromLocalFile(path));
            data->addRepresentation(PasteboardTypes::fileURL, [list] { return std::optional<QByteArray>(list); });
        } else {
            const QByteArray text = clip.text.toUtf8();
            data->addRepresentation(PasteboardTypes::string, [text] { return std::optional<QByteArray>(text); });
        }
        break;
    }
    }
    return data;
}

// True means that the drop was taken, not that clips moved: the payload is checked later, and a
// bad one moves nothing.
bool DragCommands::handleInternalDrop(const QMimeData* data, std::optional<qint64> pinboardID) {
    // Only a drag this process started hands back our own object; data from elsewhere, even with
    // our type, is never trusted to name clips.
    const auto* ours = qobject_cast<const ClipDragData*>(data);
    if (!ours || !ours->typeIdentifiers().contains(ClipDragTypes::clipIDs))
        return false;
    // Loaded now, because the drag's data object may be gone by the time the queued call runs.
    const std::optional<QByteArray> payload = ours->load(ClipDragTypes::clipIDs);
    QPointer<AppModel> self(&context.model);
    PinboardCommands* commands = &pinboards;
    QMetaObject::invokeMethod(
        &context.model,
        [self, commands, payload, pinboardID] {
            if (!self || !payload)
                return;
            const std::optional<QList<qint64>> ids = parseDragPayload(*payload);
            if (ids && !ids->isEmpty())
                commands->move(*ids, pinboardID);
        },
        Qt::QueuedConnection);
    return true;
}
