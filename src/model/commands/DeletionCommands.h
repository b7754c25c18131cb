#pragma once

#include "core/ClipTypes.h"
#include "model/CommandNeighbours.h"

#include <QList>
#include <QSet>
#include <QString>
#include <functional>

class CommandContext;

// Deleting clips and clearing the history, undoably: the rows go, their files wait in the trash until
// the undo entry leaves the stack. Also what follows a purge made outside the model.
class DeletionCommands {
public:
    // `confirmation` absent: the history is never cleared while the panel is hidden.
    // `removeFromPasteStack` drops deleted clips from an active paste stack.
    DeletionCommands(CommandContext& context, ClearHistoryConfirmation* confirmation,
                     std::function<void(const QSet<qint64>&)> removeFromPasteStack);

    void deleteSelected();
    void clearHistory(bool confirmWhenPanelHidden);
    // After clips were purged outside the model (retention, privacy settings): their exported images
    // go, a paste stack forgets them, sync is told.
    void didPurgeHistory(const QSet<qint64>& ids, const QList<QString>& uuids, bool clearUndo);
    static QString deletionMessage(int count, bool withUndoHint);

    // Puts deleted clips back (files first, then rows, then their pinboards); true when any clip was
    // stored again. The newest one gets the focus.
    bool restore(const QList<ClipItem>& clips, const QList<QString>& blobs, const QSet<QString>& concealedUUIDs);

private:
    void deleteSnapshots(const QList<ClipItem>& snapshots, const QList<qint64>& ids, const QString& undoLabel,
                         bool keepSelection);

    CommandContext& context;
    ClearHistoryConfirmation* confirmation;
    std::function<void(const QSet<qint64>&)> removeFromPasteStack;
};
