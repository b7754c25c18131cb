/*
 * Works out the rows, titles and badges of the paste-stack window from the values passed in, with
 * no state of its own.
 */
#include "ui/stack/PasteStackContent.h"

#include "core/ColorValue.h"
#include "model/PasteStackQueue.h"
#include "ui/cards/CardLook.h"

namespace PasteStackContent {

Rows rows(const PasteStackQueue& queue, int limit) {
    const QList<ClipItem> upcoming = queue.upcoming();
    Rows out;
    out.shown = upcoming.mid(0, limit);
    // Nine upcoming clips with a limit of 6 give six rows and more = 3; a queue within the limit
    // gives 0.
    out.more = int(upcoming.size() - out.shown.size());
    return out;
}

QString rowTitle(const ClipItem& clip) {
    QString title = clip.displayTitle();
    // Newlines become spaces first so that the trimming below takes them off the ends too.
    title.replace(QLatin1Char('\n'), QLatin1Char(' '));
    // Spaces and tabs only, from both ends.
    qsizetype start = 0;
    qsizetype end = title.size();
    const auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    while (start < end && blank(title.at(start)))
        ++start;
    while (end > start && blank(title.at(end - 1)))
        --end;
    title = title.mid(start, end - start);
    return title.isEmpty() ? clip.headerLabel() : title;
}

Badge badge(const ClipItem& clip, bool hasThumbnail, bool hasAppIcon) {
    // An image without a thumbnail falls through to the last line.
    if (clip.kind == ClipKind::image && hasThumbnail)
        return Badge::thumbnail;
    if (clip.kind == ClipKind::text && ColorValue::parse(clip.text))
        return Badge::swatch;
    return hasAppIcon ? Badge::appIcon : Badge::symbol;
}

QString kindSymbol(ClipKind kind) {
    return CardLook::kindSymbol(kind);
}

} // namespace PasteStackContent
