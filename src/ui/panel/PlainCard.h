#pragma once

#include "core/ClipTypes.h"
#include "core/Theme.h"

#include <QRectF>

class QPainter;

// A plain painted card: the source application and the kind in its header, the clip's text (or a
// description) below. It stands in until the cards of every kind are drawn.
namespace PlainCard {
constexpr double cornerRadius = 16;
constexpr double headerHeight = 48;

struct Style {
    Appearance appearance = Appearance::light;
    bool selected = false;
    // 1 to 9: the digit of its quick-paste shortcut, shown in the header.
    int quickPasteDigit = 0;
};

void paint(QPainter& painter, const QRectF& rect, const ClipItem& clip, const Style& style);
// What the body shows for a clip.
QString bodyText(const ClipItem& clip);
} // namespace PlainCard
