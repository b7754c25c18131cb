/*
 * Looks up the freedesktop icon name for a symbol name in one fixed table. Both public functions
 * read through table(): themeName() answers for a single symbol, mappedNames() gives the symbols
 * that have an entry. The table is filled in the first call and not changed afterwards.
 */
#include "ui/shared/Symbols.h"

#include <QHash>

namespace Symbols {

namespace {
// Symbol names as the interface knows them, and the freedesktop icon that stands for each where the
// desktop draws the icon (menus); painted symbols come from our own SVGs.
const QHash<QString, QString>& table() {
    // A local static is built once, on first use, and C++ makes that first build thread-safe. The
    // keys must be unique, but icons may repeat: doc and doc.fill both give text-x-generic, so an
    // icon name can't be turned back into one symbol.
    static const QHash<QString, QString> names = {
        {QStringLiteral("arrow.clockwise"), QStringLiteral("view-refresh")},
        {QStringLiteral("arrow.triangle.merge"), QStringLiteral("merge")},
        {QStringLiteral("arrow.up.forward.app"), QStringLiteral("document-open")},
        {QStringLiteral("character.cursor.ibeam"), QStringLiteral("edit-rename")},
        {QStringLiteral("checkmark"), QStringLiteral("object-select")},
        {QStringLiteral("circle"), QStringLiteral("radio")},
        {QStringLiteral("clock.arrow.circlepath"), QStringLiteral("document-open-recent")},
        {QStringLiteral("doc"), QStringLiteral("text-x-generic")},
        {QStringLiteral("doc.fill"), QStringLiteral("text-x-generic")},
        {QStringLiteral("doc.on.clipboard"), QStringLiteral("edit-paste")},
        {QStringLiteral("doc.on.doc"), QStringLiteral("edit-copy")},
        {QStringLiteral("doc.on.doc.fill"), QStringLiteral("edit-copy")},
        {QStringLiteral("exclamationmark.triangle.fill"), QStringLiteral("dialog-warning")},
        {QStringLiteral("globe"), QStringLiteral("applications-internet")},
        {QStringLiteral("icloud.and.arrow.up"), QStringLiteral("document-send")},
        {QStringLiteral("link"), QStringLiteral("insert-link")},
        {QStringLiteral("paintpalette"), QStringLiteral("color-select")},
        {QStringLiteral("pencil"), QStringLiteral("document-edit")},
        {QStringLiteral("photo"), QStringLiteral("image-x-generic")},
        {QStringLiteral("pin"), QStringLiteral("pin")},
        {QStringLiteral("pin.slash"), QStringLiteral("window-unpin")},
        {QStringLiteral("rotate.left"), QStringLiteral("object-rotate-left")},
        {QStringLiteral("rotate.right"), QStringLiteral("object-rotate-right")},
        {QStringLiteral("safari"), QStringLiteral("web-browser")},
        {QStringLiteral("sparkles"), QStringLiteral("starred")},
        {QStringLiteral("square.stack.3d.up"), QStringLiteral("view-list-details")},
        {QStringLiteral("text.alignleft"), QStringLiteral("format-justify-left")},
        {QStringLiteral("text.viewfinder"), QStringLiteral("edit-find")},
        {QStringLiteral("textformat"), QStringLiteral("format-text-bold")},
        {QStringLiteral("trash"), QStringLiteral("edit-delete")},
        {QStringLiteral("wand.and.stars"), QStringLiteral("tools-wizard")},
    };
    return names;
}
} // namespace

// A symbol without an entry gives a null string, since value() neither inserts nor fails on a
// missing key.
QString themeName(const QString& symbol) {
    return table().value(symbol);
}

QStringList mappedNames() {
    // QHash gives its keys in no fixed order; sorting makes the result the same on each run, with
    // doc ahead of doc.fill and doc.on.clipboard.
    QStringList out = table().keys();
    out.sort();
    return out;
}

} // namespace Symbols
