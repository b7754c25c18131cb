#include "ui/panel/PanelSearchPill.h"

#include "core/L10n.h"
#include "ui/panel/SearchField.h"
#include "ui/panel/SearchPillRules.h"
#include "ui/shared/Look.h"
#include "ui/shared/Symbols.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>

namespace {
constexpr double paddingX = 11;
constexpr double searchSpacing = 6;
constexpr double glassSide = 12;
constexpr double clearSide = 12;
constexpr double pillPaddingX = 7;
constexpr double pillSpacing = 4;
constexpr double pillSymbol = 9.5;
constexpr double pillRemove = 8.5;
constexpr double pillHeight = 20;

QFont pillFont() {
    return Look::font(11, QFont::Medium);
}

// Black or white text at the strength of a tertiary label.
QColor tertiary(const QWidget* widget) {
    QColor c = Look::primary(widget);
    c.setAlphaF(Look::appearanceOf(widget) == Appearance::dark ? 0.3f : 0.26f);
    return c;
}

QColor whiteAt(double opacity) {
    QColor c(255, 255, 255);
    c.setAlphaF(float(opacity));
    return c;
}

} // namespace

PanelSearchPill::PanelSearchPill(AppModel& model, QWidget* parent)
    : QWidget(parent), model(model), searchField(new SearchField(this)) {
    setAttribute(Qt::WA_TranslucentBackground);
    setCursor(Qt::ArrowCursor);
    connect(searchField, &QLineEdit::textEdited, this, [this](const QString& text) {
        this->model.setSearchText(SearchPillRules::searchTextAfterEdit(text, shown));
    });
    connect(searchField, &QLineEdit::textChanged, this, [this] { layoutParts(); });
    connect(&model, &AppModel::changed, this, [this](AppModel::Field field) {
        using F = AppModel::Field;
        if (field == F::isSearching || field == F::searchText || field == F::searchFieldFocused)
            sync();
    });
    sync();
}

void PanelSearchPill::setCompact(bool value) {
    if (compact == value)
        return;
    compact = value;
    sync();
}

double PanelSearchPill::pillWidth(const AppModel::ActiveFilterPill& pill) const {
    const QFontMetricsF metrics(pillFont());
    return pillPaddingX + pillSymbol + pillSpacing + metrics.horizontalAdvance(pill.label) + pillSpacing + pillRemove +
           pillPaddingX;
}

double PanelSearchPill::fieldIdealWidth() const {
    const QFontMetricsF metrics(searchField->font());
    const QString text = searchField->text().isEmpty() ? searchField->placeholderText() : searchField->text();
    return metrics.horizontalAdvance(text) + 8;
}

double PanelSearchPill::preferredWidth() const {
    if (!expanded)
        return height;
    const SearchPillRules::Widths w = SearchPillRules::widths(compact);
    double content = paddingX + glassSide + searchSpacing;
    for (const AppModel::ActiveFilterPill& pill : shown)
        content += pillWidth(pill) + searchSpacing;
    content += std::clamp(fieldIdealWidth(), w.fieldMin, w.fieldMax);
    if (showsClear())
        content += searchSpacing + clearSide;
    content += paddingX;
    return std::clamp(content, w.capsuleMin, w.capsuleMax);
}

void PanelSearchPill::sync() {
    const bool nowExpanded = model.isSearching();
    expanded = nowExpanded;
    shown = SearchPillRules::shownPills(model.activeFilterPills());
    searchField->setVisible(expanded);
    searchField->syncText(SearchPillRules::fieldText(model.searchText(), shown));
    setToolTip(expanded ? QString() : L10n::t(QStringLiteral("Search")));
    setAccessibleName(L10n::t(QStringLiteral("Search")));
    layoutParts();
}

void PanelSearchPill::layoutParts() {
    const double preferred = preferredWidth();
    if (preferred != lastPreferred) {
        lastPreferred = preferred;
        Q_EMIT preferredWidthChanged();
    }
    pillBoxes.clear();
    clearBox = {};
    if (!expanded) {
        update();
        return;
    }
    const SearchPillRules::Widths w = SearchPillRules::widths(compact);
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    // Laid out left to right, then mirrored for right-to-left languages.
    auto place = [&](QRectF r) {
        if (rtl)
            r.moveLeft(width() - r.right());
        return r;
    };
    double x = paddingX + glassSide + searchSpacing;
    const double mid = QWidget::height() / 2.0;
    for (const AppModel::ActiveFilterPill& pill : std::as_const(shown)) {
        const double pw = pillWidth(pill);
        const QRectF box(x, mid - pillHeight / 2, pw, pillHeight);
        const QRectF remove(box.right() - pillPaddingX - pillRemove - 3, box.top(), pillRemove + 6 + 3, box.height());
        pillBoxes.append({place(box), place(remove)});
        x += pw + searchSpacing;
    }
    const double clearRoom = showsClear() ? searchSpacing + clearSide : 0;
    const double fieldWidth = std::clamp(width() - x - clearRoom - paddingX, w.fieldMin, w.fieldMax);
    searchField->setGeometry(place(QRectF(x, mid - 10, fieldWidth, 20)).toRect());
    if (showsClear())
        clearBox =
            place(QRectF(x + fieldWidth + searchSpacing - 3, mid - clearSide / 2 - 3, clearSide + 6, clearSide + 6));
    update();
}

void PanelSearchPill::resizeEvent(QResizeEvent*) {
    layoutParts();
}

QList<QRectF> PanelSearchPill::removeButtonRects() const {
    QList<QRectF> out;
    for (const PillBox& b : pillBoxes)
        out << b.remove;
    return out;
}

std::optional<QRectF> PanelSearchPill::clearButtonRect() const {
    if (clearBox.isNull())
        return std::nullopt;
    return clearBox;
}

void PanelSearchPill::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return;
    if (!expanded) {
        model.beginSearch(std::nullopt);
        return;
    }
    const QPointF at = event->position();
    for (int i = 0; i < pillBoxes.size() && i < shown.size(); ++i) {
        if (pillBoxes.at(i).remove.contains(at)) {
            model.removeFilterPill(shown.at(i));
            return;
        }
    }
    if (!clearBox.isNull() && clearBox.contains(at)) {
        // Empties the text, pills included; the search stays open.
        model.setSearchText(QString());
        return;
    }
    searchField->setFocus(Qt::MouseFocusReason);
}

void PanelSearchPill::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal ratio = devicePixelRatioF();
    const Appearance appearance = Look::appearanceOf(this);
    const bool dark = appearance == Appearance::dark;
    if (!expanded) {
        const QPixmap glass = Symbols::pixmap(QStringLiteral("magnifyingglass"), 15, Look::secondary(this), ratio);
        p.drawPixmap(QPointF((width() - 15) / 2.0, (QWidget::height() - 15) / 2.0), glass);
        return;
    }
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath capsule;
    capsule.addRoundedRect(r, r.height() / 2, r.height() / 2);
    p.fillPath(capsule, whiteAt(dark ? 0.11 : 0.68));
    p.setPen(QPen(whiteAt(dark ? 0.10 : 0.55), 1));
    p.drawPath(capsule);

    const bool rtl = layoutDirection() == Qt::RightToLeft;
    const double glassX = rtl ? width() - paddingX - glassSide : paddingX;
    p.drawPixmap(QPointF(glassX, (QWidget::height() - glassSide) / 2.0),
                 Symbols::pixmap(QStringLiteral("magnifyingglass"), int(glassSide), Look::secondary(this), ratio));

    const QColor deep = Theme::brandAccentDeep(appearance);
    QColor fill = Theme::brandAccent(appearance);
    fill.setAlphaF(dark ? 0.22f : 0.15f);
    p.setFont(pillFont());
    for (int i = 0; i < pillBoxes.size() && i < shown.size(); ++i) {
        const QRectF box = pillBoxes.at(i).box;
        const AppModel::ActiveFilterPill& pill = shown.at(i);
        QPainterPath shape;
        shape.addRoundedRect(box, box.height() / 2, box.height() / 2);
        p.fillPath(shape, fill);
        // Symbol, label and remove mark, leading to trailing.
        const double labelWidth = QFontMetricsF(pillFont()).horizontalAdvance(pill.label);
        double x = rtl ? box.right() - pillPaddingX - pillSymbol : box.left() + pillPaddingX;
        p.drawPixmap(QPointF(x, box.center().y() - pillSymbol / 2),
                     Symbols::pixmap(pill.symbol, qRound(pillSymbol), deep, ratio));
        x = rtl ? x - pillSpacing - labelWidth : x + pillSymbol + pillSpacing;
        p.setPen(deep);
        p.drawText(QRectF(x, box.top(), labelWidth + 1, box.height()), Qt::AlignVCenter | Qt::AlignLeft, pill.label);
        x = rtl ? x - pillSpacing - pillRemove : x + labelWidth + pillSpacing;
        p.drawPixmap(QPointF(x, box.center().y() - pillRemove / 2),
                     Symbols::pixmap(QStringLiteral("xmark"), qRound(pillRemove), Look::secondary(this), ratio));
    }
    if (!clearBox.isNull()) {
        p.drawPixmap(clearBox.center() - QPointF(clearSide / 2, clearSide / 2),
                     Symbols::pixmap(QStringLiteral("xmark.circle.fill"), int(clearSide), tertiary(this), ratio));
    }
}
