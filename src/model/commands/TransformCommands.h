#pragma once

#include "core/ClipTypes.h"
#include "core/text/TextTransform.h"

class CommandContext;

// The text transforms of the card menu: the result replaces the clip's text in place (one undoable
// step) or is copied.
class TransformCommands {
public:
    explicit TransformCommands(CommandContext& context);

    // Only text, rich text and links are transformed; the clip is read whole.
    void applyTransform(TextTransform transform, const ClipItem& clip, bool replaceInHistory);

private:
    CommandContext& context;
};
