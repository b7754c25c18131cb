/*
 * Decides how pinboard tabs size, drop, highlight, scroll and tint, without touching any widget. A
 * dragged tab carries its id as decimal bytes written by encode; decideDrop reads them back
 * through parsePinboardID, so the two formats must change together.
 */
#include "ui/panel/TabStripRules.h"

#include "core/UnicodeText.h"
#include "model/AppModel.h"
#include "model/ClipDragData.h"

#include <algorithm>
#include <limits>

PinboardTabDragData::PinboardTabDragData(qint64 pinboardID) {
    setData(mimeType, encode(pinboardID));
}

QByteArray PinboardTabDragData::encode(qint64 pinboardID) {
    return QByteArray::number(pinboardID);
}

namespace TabStripRules {

double renameFieldWidth(const QString& draft) {
    // Ten characters want 112 and get it; four want 64 and get 70; fifteen want 152 and get 150.
    const double wanted = 8.0 * double(UnicodeText::graphemeCount(draft)) + 32;
    return std::max(std::min(wanted, 150.0), 70.0);
}

std::optional<qint64> parsePinboardID(const QByteArray& bytes) {
    qsizetype i = 0;
    bool negative = false;
    if (i < bytes.size() && (bytes.at(i) == '+' || bytes.at(i) == '-')) {
        negative = bytes.at(i) == '-';
        ++i;
    }
    // Empty input and a lone sign both end here.
    if (i == bytes.size())
        return std::nullopt;
    // Gathered as a negative number, which reaches one further than a positive one.
    qint64 value = 0;
    constexpr qint64 lowest = std::numeric_limits<qint64>::min();
    for (; i < bytes.size(); ++i) {
        const char c = bytes.at(i);
        if (c < '0' || c > '9')
            return std::nullopt;
        const int digit = c - '0';
        // Tests before multiplying, since signed overflow is undefined. The division truncates
        // toward zero: after -922337203685477580, a digit 8 passes and gives exactly the lowest
        // value, while a 9 is refused.
        if (value < (lowest + digit) / 10)
            return std::nullopt;
        value = value * 10 - digit;
    }
    if (negative)
        return value;
    // The lowest value has no positive counterpart, so negating it would overflow.
    if (value == lowest)
        return std::nullopt;
    return -value;
}

Drop decideDrop(const QMimeData* data, bool pinboardTab) {
    if (!data)
        return {};
    // The cast goes by the object's class, not by the formats it offers, so merely naming the same
    // MIME type does not pass.
    if (const auto* tab = qobject_cast<const PinboardTabDragData*>(data)) {
        if (!pinboardTab)
            return {};
        const std::optional<qint64> id = parsePinboardID(tab->data(PinboardTabDragData::mimeType));
        if (!id)
            return {};
        return {Drop::Kind::reorder, *id};
    }
    const auto* cards = qobject_cast<const ClipDragData*>(data);
    if (cards && cards->typeIdentifiers().contains(ClipDragTypes::clipIDs))
        return {Drop::Kind::cards, 0};
    return {};
}

bool highlightsDrag(const QMimeData* data) {
    if (!data)
        return false;
    if (data->hasFormat(PinboardTabDragData::mimeType) || data->hasText() || data->hasUrls() || data->hasImage())
        return true;
    for (const QString& format : data->formats()) {
        if (format == ClipDragData::mimeTypes(ClipDragTypes::clipIDs).value(0) || format.startsWith(u"image/") ||
            format == u"text/rtf" || format == u"application/rtf")
            return true;
    }
    return false;
}

bool scrollsTabs(bool sidebar, qsizetype pinboardCount) {
    return sidebar || pinboardCount > 4;
}

QColor capsuleFill(Appearance appearance, bool active, bool hovered) {
    const bool dark = appearance == Appearance::dark;
    double opacity = 0;
    // Active wins over hovered, so hovering the active tab leaves its fill unchanged.
    if (active)
        opacity = dark ? 0.16 : 0.72;
    else if (hovered)
        opacity = dark ? 0.08 : 0.3;
    QColor white(255, 255, 255);
    white.setAlphaF(float(opacity));
    return white;
}

} // namespace TabStripRules
