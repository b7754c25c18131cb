#pragma once

#include "core/ClipTypes.h"

#include <QString>
#include <optional>

// What the panel commands ask of windows besides the panel itself: the clip editor and the question
// before the history is cleared. The editor and the alert are widgets; the model sees these only.

// What the clip editor opens for.
struct ClipEditorMode {
    enum class Kind { edit, rename, newItem };
    Kind kind = Kind::newItem;
    ClipItem clip;                    // edit and rename
    std::optional<qint64> pinboardID; // newItem: the pinboard that receives it, none for the history

    static ClipEditorMode edit(const ClipItem& clip) { return {Kind::edit, clip, std::nullopt}; }
    static ClipEditorMode rename(const ClipItem& clip) { return {Kind::rename, clip, std::nullopt}; }
    static ClipEditorMode newItem(std::optional<qint64> pinboardID) { return {Kind::newItem, {}, pinboardID}; }
};

// What became of an edit or a rename the editor handed over. The editor closes on the first two only:
// on the others the typed text would be lost with its window.
enum class EditOutcome {
    stored,
    unchanged,   // the clip already holds it
    writeFailed, // the store refused the write
    clipGone,    // deleted since the editor opened (retention, sync, another command)
};

class ClipEditorControl {
public:
    virtual ~ClipEditorControl() = default;
    // Opens the editor for the mode, replacing an open one.
    virtual void open(const ClipEditorMode& mode) = 0;
};

// Asks the user to confirm that the clipboard history is to be cleared (a modal alert, with the
// application brought to the front first). The texts arrive translated.
class ClearHistoryConfirmation {
public:
    struct Question {
        QString message;
        QString informativeText;
        QString confirmTitle; // the destructive button, first
        QString cancelTitle;
    };
    virtual ~ClearHistoryConfirmation() = default;
    // True only when the user chose the confirming button.
    virtual bool confirm(const Question& question) = 0;
};
