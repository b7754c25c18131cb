#include "ui/panel/PanelToolbar.h"

#include "core/L10n.h"
#include "ui/panel/SearchField.h"
#include "ui/shared/Look.h"
#include "ui/shared/Symbols.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>

namespace {
constexpr double tabPaddingX = 12;
constexpr double tabSpacing = 6;
constexpr double overflowSide = 32;
constexpr double maxTabsWidth = 720;
constexpr double minPillWidth = 200;

QColor pillFill(bool dark) {
    return dark ? QColor(255, 255, 255, 20) : QColor(0, 0, 0, 13);
}

} // namespace

SearchPill::SearchPill(QWidget* parent) : QWidget(parent), searchField(new SearchField(this)) {
    setAttribute(Qt::WA_TranslucentBackground);
}

void SearchPill::resizeEvent(QResizeEvent*) {
    searchField->setGeometry(36, 0, std::max(0, width() - 36 - 14), height());
}

void SearchPill::mousePressEvent(QMouseEvent*) {
    searchField->setFocus(Qt::MouseFocusReason);
}

void SearchPill::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool dark = Look::appearanceOf(this) == Appearance::dark;
    QPainterPath capsule;
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    capsule.addRoundedRect(r, r.height() / 2, r.height() / 2);
    p.fillPath(capsule, pillFill(dark));
    p.setPen(QPen(dark ? QColor(255, 255, 255, 28) : QColor(0, 0, 0, 20), 1));
    p.drawPath(capsule);
    const QPixmap glass = Symbols::pixmap(QStringLiteral("magnifyingglass"), 15, Look::secondary(this), devicePixelRatioF());
    p.drawPixmap(QPointF(14, (height() - 15) / 2.0), glass);
}

PanelToolbar::PanelToolbar(QWidget* parent) : QWidget(parent), searchPill(new SearchPill(this)) {
    setAttribute(Qt::WA_TranslucentBackground);
    setPinboards({}, std::nullopt);
}

void PanelToolbar::setSidebar(bool value) {
    if (sidebar == value)
        return;
    sidebar = value;
    arrange();
}

void PanelToolbar::setPinboards(const QList<Pinboard>& pinboards, std::optional<qint64> active) {
    tabs.clear();
    tabs.append({L10n::t(QStringLiteral("Clipboard")), QColor(), !active});
    for (const Pinboard& board : pinboards)
        tabs.append({board.name, PinboardPalette::color(board.colorIndex), active == board.id});
    arrange();
}

double PanelToolbar::tabsWidth() const {
    const QFontMetricsF metrics(Look::font(12, QFont::Medium));
    double total = 0;
    for (const Tab& tab : tabs)
        total += metrics.horizontalAdvance(tab.name) + 2 * tabPaddingX + (tab.colour.isValid() ? 14 : 0) + tabSpacing;
    return std::max(0.0, total - tabSpacing);
}

QRectF PanelToolbar::overflowRect() const {
    const double x = layoutDirection() == Qt::RightToLeft ? (sidebar ? 14 : 16) : width() - (sidebar ? 14 : 16) - overflowSide;
    const double y = sidebar ? 14 + (SearchPill::pillHeight - overflowSide) / 2 : (height() - overflowSide) / 2;
    return {x, y, overflowSide, overflowSide};
}

void PanelToolbar::arrange() {
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    if (sidebar) {
        // Pill and button share the first row with at least 4 points between them.
        const double pillWidth = std::max(0.0, width() - 14 - 14 - overflowSide - 8);
        const double pillX = rtl ? width() - 14 - pillWidth : 14;
        searchPill->setGeometry(QRectF(pillX, 14, pillWidth, SearchPill::pillHeight).toRect());
        tabsArea = QRectF(14, 14 + SearchPill::pillHeight + 8, std::max(0.0, width() - 28.0), tabHeight);
    } else {
        // The pill and tabs form one group centred in the whole width; the button never moves it. A
        // narrow panel keeps the group clear of the button on both sides, shortening tabs, then the pill.
        const double room = std::max(0.0, width() - 2 * (16 + overflowSide + 10));
        const double tabs = std::max(0.0, std::min({tabsWidth(), maxTabsWidth, room - 10 - minPillWidth}));
        const double pillWidth = std::max(0.0, std::min(SearchPill::fullWidth, room - 10 - tabs));
        const double group = pillWidth + 10 + tabs;
        const double left = std::max(16.0, (width() - group) / 2);
        const double pillX = rtl ? width() - left - pillWidth : left;
        searchPill->setGeometry(QRectF(pillX, (height() - SearchPill::pillHeight) / 2, pillWidth, SearchPill::pillHeight).toRect());
        const double tabsX = rtl ? pillX - 10 - tabs : pillX + pillWidth + 10;
        tabsArea = QRectF(tabsX, (height() - tabHeight) / 2, tabs, tabHeight);
    }
    update();
}

void PanelToolbar::resizeEvent(QResizeEvent*) {
    arrange();
}

void PanelToolbar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool dark = Look::appearanceOf(this) == Appearance::dark;
    const QFont font = Look::font(12, QFont::Medium);
    const QFontMetricsF metrics(font);
    p.setFont(font);
    p.save();
    p.setClipRect(tabsArea.adjusted(-1, -1, 1, 1));
    double x = tabsArea.left();
    for (const Tab& tab : tabs) {
        const double dot = tab.colour.isValid() ? 14 : 0;
        const double w = metrics.horizontalAdvance(tab.name) + 2 * tabPaddingX + dot;
        const QRectF r(x, tabsArea.top(), w, tabsArea.height());
        QPainterPath capsule;
        capsule.addRoundedRect(r, r.height() / 2, r.height() / 2);
        if (tab.active)
            p.fillPath(capsule, dark ? QColor(255, 255, 255, 36) : QColor(0, 0, 0, 22));
        if (tab.colour.isValid()) {
            p.setPen(Qt::NoPen);
            p.setBrush(tab.colour);
            p.drawEllipse(QPointF(r.left() + tabPaddingX + 4, r.center().y()), 4, 4);
        }
        p.setPen(tab.active ? Look::primary(this) : Look::secondary(this));
        p.drawText(QRectF(r.left() + tabPaddingX + dot, r.top(), w - 2 * tabPaddingX - dot, r.height()),
                   Qt::AlignCenter, tab.name);
        x += w + tabSpacing;
    }
    p.restore();
    // The overflow button.
    const QRectF button = overflowRect();
    p.setPen(Qt::NoPen);
    p.setBrush(pillFill(dark));
    p.drawEllipse(button);
    const QPixmap dots = Symbols::pixmap(QStringLiteral("ellipsis"), 16, Look::secondary(this), devicePixelRatioF());
    p.drawPixmap(button.center() - QPointF(8, 8), dots);
}
