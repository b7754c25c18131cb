#pragma once

#include "core/ClipTypes.h"

#include <QList>
#include <QString>

struct PasteStackQueue;

// What the paste-stack window shows for a queue, decided without drawing.
namespace PasteStackContent {

constexpr int visibleRows = 6;

// The rows shown (the first clips in upcoming order) and how many more are queued.
struct Rows {
    QList<ClipItem> shown;
    int more = 0;
};
Rows rows(const PasteStackQueue& queue, int limit = visibleRows);

// A row's title: the clip's title on one line, trimmed; its header label when nothing is left.
QString rowTitle(const ClipItem& clip);

// What a row's 20-point badge shows, in order of preference.
enum class Badge {
    thumbnail, // an image clip whose picture is at hand
    swatch,    // a text clip that is one colour
    appIcon,   // the source application's icon
    symbol,    // the kind's symbol
};
Badge badge(const ClipItem& clip, bool hasThumbnail, bool hasAppIcon);
// The symbol standing for a kind.
QString kindSymbol(ClipKind kind);

} // namespace PasteStackContent
