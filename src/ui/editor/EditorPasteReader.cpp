#include "ui/editor/EditorPasteReader.h"

#include "core/InputLimits.h"
#include "platform/Pasteboard.h"

#include <QtConcurrentRun>

EditorPasteReader::EditorPasteReader(Pasteboard& p) : pasteboard(p) {
    // One read at a time, in the order of the keys.
    pool.setMaxThreadCount(1);
}

EditorPasteReader::~EditorPasteReader() {
    pool.waitForDone();
}

QFuture<EditorPasteReader::Contents> EditorPasteReader::read(bool rich) {
    return QtConcurrent::run(&pool, [board = &pasteboard, rich] {
        Contents got;
        const QSet<QString> types = board->types();
        auto take = [&](auto value) {
            if (!value && board->lastReadFailure().kind == Pasteboard::ReadFailure::Kind::tooLarge)
                got.tooLarge = true;
            return value;
        };
        if (rich && types.contains(PasteboardTypes::rtf))
            got.rtf = take(board->data(PasteboardTypes::rtf, InputLimits::maxRichTextBytes));
        if (rich && types.contains(PasteboardTypes::html))
            got.html = take(board->string(PasteboardTypes::html, InputLimits::maxRichTextBytes));
        // Offered as UTF-8 (preferred), a text of more bytes than this is over what an item holds.
        if (types.contains(PasteboardTypes::string))
            got.text = take(board->string(PasteboardTypes::string, InputLimits::maxTextBytes));
        return got;
    });
}
