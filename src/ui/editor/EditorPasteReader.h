#pragma once

#include <QByteArray>
#include <QFuture>
#include <QString>
#include <QThreadPool>
#include <optional>

class Pasteboard;

// Reads what a paste into the editor brings from the program's pasteboard: on a thread of its own, each
// representation within the bound of what the program keeps, so a huge copy or an owner slow to answer
// never holds the windows up.
class EditorPasteReader {
public:
    struct Contents {
        std::optional<QString> text;
        // Only for a paste into formatted text.
        std::optional<QByteArray> rtf;
        std::optional<QString> html;
        // Something offered was larger than its bound and left unread.
        bool tooLarge = false;
    };

    explicit EditorPasteReader(Pasteboard& pasteboard);
    // Waits for a read under way: it ends within the pasteboard's own time bound.
    ~EditorPasteReader();

    QFuture<Contents> read(bool rich);

private:
    Pasteboard& pasteboard;
    QThreadPool pool;
};
