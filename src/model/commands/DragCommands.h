#pragma once

#include "core/ClipTypes.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

class ClipDragData;
class CommandContext;
class OpeningCommands;
class PinboardCommands;
class QMimeData;

// Cards dragged out of the panel (to other applications or onto a pinboard tab) and cards dropped
// on a tab.
class DragCommands {
public:
    // More ids than this in one drop are not taken.
    static constexpr int maxDroppedClips = 100'000;

    DragCommands(CommandContext& context, PinboardCommands& pinboards, OpeningCommands& opening);

    // {"ids":[...],"primary":"<uuid>"}: the selection in selection order when the card is selected,
    // else the card alone.
    QString dragPayload(const ClipItem& clip) const;
    // The ids of a payload; nothing unless it is an object whose "ids" are at most maxDroppedClips integers.
    static std::optional<QList<qint64>> parseDragPayload(const QByteArray& payload);
    // The data of a card dragged out of the panel, made as drop targets ask for it; the caller owns it.
    ClipDragData* dragData(const ClipItem& clip) const;
    // A drop of cards on a pinboard tab (none: the history). Taken only from a drag of this process;
    // the clips move after the call returns.
    bool handleInternalDrop(const QMimeData* data, std::optional<qint64> pinboardID);

private:
    CommandContext& context;
    PinboardCommands& pinboards;
    OpeningCommands& opening;
};
