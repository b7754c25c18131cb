#include "ui/shared/Controls.h"

#include "ui/shared/Look.h"
#include "ui/shared/Symbols.h"

#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <vector>

namespace {

constexpr int buttonHeight = 32; // the large control size
constexpr int buttonPadding = 18;
constexpr double buttonRadius = 7;

// Three box-blur passes over the alpha channel come close to a Gaussian of the same radius.
QImage blurredAlpha(const QImage& source, int radius) {
    QImage image = source.convertToFormat(QImage::Format_Alpha8);
    if (radius <= 0) {
        return image;
    }
    const int w = image.width();
    const int h = image.height();
    std::vector<int> line(size_t(std::max(w, h)));
    const int r = std::max(1, radius / 3);
    for (int pass = 0; pass < 3; ++pass) {
        for (int y = 0; y < h; ++y) {
            uchar* row = image.scanLine(y);
            for (int x = 0; x < w; ++x) {
                int sum = 0;
                for (int k = std::max(0, x - r); k <= std::min(w - 1, x + r); ++k) {
                    sum += row[k];
                }
                line[size_t(x)] = sum / (2 * r + 1);
            }
            for (int x = 0; x < w; ++x) {
                row[x] = uchar(line[size_t(x)]);
            }
        }
        for (int x = 0; x < w; ++x) {
            for (int y = 0; y < h; ++y) {
                int sum = 0;
                for (int k = std::max(0, y - r); k <= std::min(h - 1, y + r); ++k) {
                    sum += image.scanLine(k)[x];
                }
                line[size_t(y)] = sum / (2 * r + 1);
            }
            for (int y = 0; y < h; ++y) {
                image.scanLine(y)[x] = uchar(line[size_t(y)]);
            }
        }
    }
    return image;
}

} // namespace

StyledButton::StyledButton(const QString& text, Style style, QWidget* parent) : QAbstractButton(parent), style(style) {
    setText(text);
    setCursor(Qt::PointingHandCursor);
    setFont(Look::font(13, style == Style::plain ? QFont::Normal : QFont::Medium));
    setFocusPolicy(Qt::TabFocus);
}

QSize StyledButton::sizeHint() const {
    const int textWidth = fontMetrics().horizontalAdvance(text());
    return {textWidth + 2 * (style == Style::plain ? 8 : buttonPadding), buttonHeight};
}

void StyledButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const Appearance a = Look::appearanceOf(this);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QColor textColor;
    switch (style) {
    case Style::prominent: {
        QColor fill = Theme::brandAccent(a);
        if (isDown()) {
            fill = fill.darker(112);
        }
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        p.drawRoundedRect(box, buttonRadius, buttonRadius);
        textColor = Theme::brandAccentFillInk(a);
        break;
    }
    case Style::bordered: {
        QColor fill = Look::primary(this);
        fill.setAlphaF(isDown() ? 0.14f : 0.06f);
        QColor border = Look::primary(this);
        border.setAlphaF(0.16f);
        p.setPen(QPen(border, 1));
        p.setBrush(fill);
        p.drawRoundedRect(box, buttonRadius, buttonRadius);
        textColor = Look::primary(this);
        break;
    }
    case Style::plain:
        textColor = isDown() ? Look::primary(this) : Look::secondary(this);
        break;
    }
    if (hasFocus()) {
        QColor ring = Theme::brandAccent(a);
        ring.setAlphaF(0.6f);
        p.setPen(QPen(ring, 2));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(box.adjusted(1, 1, -1, -1), buttonRadius, buttonRadius);
    }
    p.setPen(textColor);
    p.drawText(rect(), Qt::AlignCenter, text());
}

ToggleSwitch::ToggleSwitch(const QString& text, QWidget* parent) : QAbstractButton(parent) {
    setText(text);
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFont(Look::font(13));
}

QSize ToggleSwitch::sizeHint() const {
    return {fontMetrics().horizontalAdvance(text()) + 60, 24};
}

void ToggleSwitch::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const Appearance a = Look::appearanceOf(this);
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    const QSizeF track(38, 22);
    const double y = (height() - track.height()) / 2;
    const QRectF trackRect(rtl ? 0.5 : width() - track.width() - 0.5, y, track.width(), track.height());

    QColor off = Look::primary(this);
    off.setAlphaF(a == Appearance::dark ? 0.25f : 0.12f);
    p.setPen(Qt::NoPen);
    p.setBrush(isChecked() ? Theme::brandAccent(a) : off);
    p.drawRoundedRect(trackRect, track.height() / 2, track.height() / 2);

    const double knob = track.height() - 4;
    // The knob sits at the far end when on; in right-to-left layouts the far end is the left.
    const bool knobRight = isChecked() != rtl;
    const QRectF knobRect(knobRight ? trackRect.right() - 2 - knob : trackRect.left() + 2, y + 2, knob, knob);
    p.setBrush(QColor(0, 0, 0, 40));
    p.drawEllipse(knobRect.translated(0, 0.5));
    p.setBrush(Qt::white);
    p.drawEllipse(knobRect);

    p.setPen(Look::primary(this));
    const QRect textRect =
        rtl ? rect().adjusted(int(track.width()) + 10, 0, 0, 0) : rect().adjusted(0, 0, -int(track.width()) - 10, 0);
    p.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeading, text());
}

AppIconView::AppIconView(int side, QWidget* parent) : QWidget(parent), side(side) {
    setFixedSize(sizeHint());
}

void AppIconView::setShadow(double opacity, int radius, int offsetY) {
    shadowOpacity = opacity;
    shadowRadius = radius;
    shadowOffset = offsetY;
    shadowCache = QPixmap();
    setFixedSize(sizeHint());
    update();
}

QSize AppIconView::sizeHint() const {
    const int margin = shadowRadius + shadowOffset;
    return {side + 2 * margin, side + 2 * margin};
}

void AppIconView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const int margin = shadowRadius + shadowOffset;
    const QRectF square(margin, margin, side, side);
    const double corner = side * 0.225;
    QPainterPath shape;
    shape.addRoundedRect(square, corner, corner);

    if (shadowOpacity > 0) {
        if (shadowCache.isNull()) {
            QImage mask(size(), QImage::Format_ARGB32_Premultiplied);
            mask.fill(Qt::transparent);
            QPainter mp(&mask);
            mp.setRenderHint(QPainter::Antialiasing);
            mp.fillPath(shape.translated(0, shadowOffset), Qt::black);
            mp.end();
            const QImage alpha = blurredAlpha(mask, shadowRadius);
            QImage shadow(size(), QImage::Format_ARGB32_Premultiplied);
            shadow.fill(Qt::transparent);
            QPainter sp(&shadow);
            sp.setOpacity(shadowOpacity);
            QImage tinted(alpha.size(), QImage::Format_ARGB32_Premultiplied);
            tinted.fill(Qt::black);
            QPainter tp(&tinted);
            tp.setCompositionMode(QPainter::CompositionMode_DestinationIn);
            tp.drawImage(0, 0, alpha);
            tp.end();
            sp.drawImage(0, 0, tinted);
            sp.end();
            shadowCache = QPixmap::fromImage(shadow);
        }
        p.drawPixmap(0, 0, shadowCache);
    }

    // The icon is the same picture in light and dark, as application icons are.
    QLinearGradient fill(square.topLeft(), square.bottomLeft());
    fill.setColorAt(0, Theme::brandAccent(Appearance::light).lighter(108));
    fill.setColorAt(1, Theme::brandAccentDeep(Appearance::light));
    p.fillPath(shape, fill);
    const int glyph = qRound(side * 0.56);
    const QPixmap symbol =
        Symbols::pixmap(QStringLiteral("doc.on.clipboard"), glyph, QColor(255, 255, 255, 240), devicePixelRatioF());
    p.drawPixmap(QPointF(square.center().x() - glyph / 2.0, square.center().y() - glyph / 2.0), symbol);
}
