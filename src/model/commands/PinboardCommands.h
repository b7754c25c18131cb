#pragma once

#include "core/ClipTypes.h"

#include <QList>
#include <QString>
#include <optional>

class CommandContext;

// Pinboards and the clips on them: create, rename, recolour, delete and reorder pinboards; move clips
// onto one or back to the history; reorder a pinboard's clips. Moves and reorders are undoable.
class PinboardCommands {
public:
    explicit PinboardCommands(CommandContext& context);

    void createPinboard();
    void renamePinboard(const Pinboard& pinboard, const QString& name);
    void setColor(int colorIndex, const Pinboard& pinboard);
    void deletePinboard(const Pinboard& pinboard);
    // Moves clips onto a pinboard, or back to the history when `target` is absent.
    void move(const QList<qint64>& ids, std::optional<qint64> target);
    void removeSelectedFromPinboard();
    void reorderPinboard(qint64 draggedID, qint64 targetID);
    void reorderPinnedClip(qint64 draggedID, qint64 targetID);
    // A pinboard read from a package into the store: the panel shows it, its images are recognised,
    // sync is told.
    void didImportPinboard(const Pinboard& pinboard);

private:
    CommandContext& context;
};
