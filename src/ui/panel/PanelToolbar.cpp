/*
 * Places the search pill, the pinboard tabs and the overflow button in one of two arrangements. A
 * changed preferred or natural width, a changed pinboard list, a resize and a switch of
 * arrangement all end in arrange, which works out every place anew from the current size. Places
 * are computed left to right and mirrored last for right-to-left layouts. The arranged signal goes
 * out once all three children have their geometry.
 */
#include "ui/panel/PanelToolbar.h"

#include "model/AppModel.h"
#include "ui/panel/PanelOverflowMenu.h"
#include "ui/panel/PanelSearchPill.h"
#include "ui/panel/PinboardTabStrip.h"
#include "ui/panel/TabStripRules.h"

#include <algorithm>

namespace {
constexpr double widePadding = 16;
constexpr double wideSpacing = 10;
constexpr double sidePadding = 14;
constexpr double sideSpacing = 8;
constexpr double sideMinimumGap = 4;
} // namespace

PanelToolbar::PanelToolbar(AppModel& model, QWidget* parent)
    : QWidget(parent), searchPill(new PanelSearchPill(model, this)), tabs(new PinboardTabStrip(model, this)),
      overflow(new PanelOverflowMenu(model, this)) {
    setAttribute(Qt::WA_TranslucentBackground);
    connect(searchPill, &PanelSearchPill::preferredWidthChanged, this, &PanelToolbar::arrange);
    connect(tabs, &PinboardTabStrip::naturalWidthChanged, this, &PanelToolbar::arrange);
    // The number of pinboards decides whether the tabs are capped, so a changed list is arranged
    // even if the natural width stays equal. The strip connected to the model first, in its own
    // constructor, so its items are already up to date here.
    connect(&model, &AppModel::changed, this, [this](AppModel::Field field) {
        if (field == AppModel::Field::pinboards)
            arrange();
    });
    // Width signals sent while the children were being constructed came before the connections
    // above.
    arrange();
}

void PanelToolbar::setSidebar(bool value) {
    if (sidebar == value)
        return;
    // Stored before setCompact, so that a width signal sent during that call already arranges for
    // the new mode.
    sidebar = value;
    searchPill->setCompact(sidebar);
    arrange();
}

void PanelToolbar::arrange() {
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    const double w = width();
    auto mirrored = [&](QRectF r) {
        if (rtl)
            r.moveLeft(w - r.right());
        return r;
    };
    const double side = PanelOverflowMenu::side;
    if (sidebar) {
        // Pill and button share the first row, at least 4 points apart; the tabs always scroll below.
        const double rowTop = sidePadding;
        const double room = std::max(0.0, w - 2 * sidePadding - sideMinimumGap - side);
        const double pillWidth = std::min(searchPill->preferredWidth(), room);
        searchPill->setGeometry(mirrored(QRectF(sidePadding, rowTop, pillWidth, PanelSearchPill::height)).toRect());
        overflow->setGeometry(
            mirrored(QRectF(w - sidePadding - side, rowTop + (PanelSearchPill::height - side) / 2, side, side)).toRect());
        const double tabsTop = rowTop + PanelSearchPill::height + sideSpacing;
        tabs->setGeometry(mirrored(QRectF(sidePadding, tabsTop, std::max(0.0, w - 2 * sidePadding),
                                          PinboardTabStrip::tabHeight))
                              .toRect());
        Q_EMIT arranged();
        return;
    }
    // The pill and tabs form one group centred in the whole width; the button never moves it. From five
    // pinboards the tabs scroll within at most 720 points. A panel too narrow for the group keeps it
    // clear of the button on both sides, narrowing the tabs (which then scroll) before the pill.
    const double room = std::max(0.0, w - 2 * (widePadding + side + wideSpacing));
    const double pillWidth = std::min(searchPill->preferredWidth(), room);
    double tabsWidth = tabs->naturalWidth();
    if (TabStripRules::scrollsTabs(false, tabs->items().size() - 2))
        tabsWidth = std::min(tabsWidth, TabStripRules::maxScrollingWidth);
    // The tabs get what the pill leaves of the room. With room 700, a pill of 30 and a natural
    // width of 900 over five pinboards, the tabs are first capped at 720 and then cut to 700 - 10
    // - 30 = 660.
    tabsWidth = std::max(0.0, std::min(tabsWidth, room - wideSpacing - pillWidth));
    const double group = pillWidth + wideSpacing + tabsWidth;
    const double left = std::max(widePadding, (w - group) / 2);
    const double mid = height() / 2.0;
    searchPill->setGeometry(
        mirrored(QRectF(left, mid - PanelSearchPill::height / 2, pillWidth, PanelSearchPill::height)).toRect());
    tabs->setGeometry(mirrored(QRectF(left + pillWidth + wideSpacing, mid - PinboardTabStrip::tabHeight / 2, tabsWidth,
                                      PinboardTabStrip::tabHeight))
                          .toRect());
    overflow->setGeometry(mirrored(QRectF(w - widePadding - side, mid - side / 2, side, side)).toRect());
    Q_EMIT arranged();
}

void PanelToolbar::resizeEvent(QResizeEvent*) {
    arrange();
}
