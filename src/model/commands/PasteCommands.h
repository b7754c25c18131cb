#pragma once

#include "core/ClipTypes.h"
#include "core/text/MergeSeparator.h"

#include <QList>
#include <optional>

class CommandContext;
class PasteHandOver;

// Pasting and copying the selection: whole clips, quick paste by position, and the selected texts
// merged into one. The panel goes first, so the target has the keyboard back before the keystroke.
class PasteCommands {
public:
    explicit PasteCommands(CommandContext& context);

    // Pastes the clips (read whole) into the remembered target and, unless suggestions are off,
    // records the paste for them.
    void paste(const QList<ClipItem>& clips, bool asPlainText);
    // The index-th listed clip (1 to 9).
    void quickPaste(int index, bool asPlainText);

    // Two or more of the selected clips have a text (as shown; the commands read them whole).
    bool canMergeSelection() const;
    // Join the selected clips' texts in selection order and paste (always as plain text) or copy the
    // result; it is never stored. `pasteService` absent: the model's own.
    void mergeAndPaste(MergeSeparator separator, PasteHandOver* pasteService = nullptr);
    void mergeAndCopy(MergeSeparator separator, PasteHandOver* pasteService = nullptr);

private:
    struct MergeInput;
    std::optional<MergeInput> mergeInput(MergeSeparator separator) const;

    CommandContext& context;
};
