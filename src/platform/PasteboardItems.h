#pragma once

#include "platform/Pasteboard.h"

#include <QList>
#include <QString>

// X11 holds one set of targets per selection, so several items of one write are joined: texts with
// line feeds, file URLs into one text/uri-list plus x-special/gnome-copied-files, and rich text or
// images only when the write has a single item. The concealed marker of any item marks the whole.
namespace PasteboardItems {

struct Target {
    QString mime;
    QByteArray bytes;
    std::shared_ptr<LazyData> lazy; // made on request when set

    bool operator==(const Target& other) const {
        return mime == other.mime && bytes == other.bytes && lazy == other.lazy;
    }
};

// The MIME targets of one X11 write carrying these items, in offer order. Text is offered as
// "text/plain" (the toolkit adds UTF8_STRING and friends for it).
QList<Target> join(const QList<PasteboardItem>& items);

} // namespace PasteboardItems
