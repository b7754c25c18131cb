#include "ui/panel/PanelRootView.h"

#include "core/L10n.h"
#include "core/NotificationCenter.h"
#include "ui/panel/ClipCollectionView.h"
#include "ui/panel/EmptyStateView.h"
#include "ui/panel/KeyCatcher.h"
#include "ui/panel/PanelGeometry.h"
#include "ui/panel/PanelOverflowMenu.h"
#include "ui/panel/PanelSearchPill.h"
#include "ui/panel/PanelToolbar.h"
#include "ui/panel/PinboardTabStrip.h"
#include "ui/panel/SearchField.h"
#include "ui/panel/SearchSuggestionsView.h"
#include "ui/panel/SuggestionRules.h"
#include "ui/shared/LocalizedRoot.h"
#include "ui/shared/Look.h"

#include <QLinearGradient>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>

PanelRootView::PanelRootView(AppModel& model, NotificationCenter& notifications, AppIconCache* icons, QWidget* parent)
    : QWidget(parent), model(model), bar(new PanelToolbar(model, this)), cards(new ClipCollectionView(this)),
      empty(new EmptyStateView(this)), catcher(new KeyCatcher(this)),
      suggestions(new SearchSuggestionsView(model, this)) {
    setAttribute(Qt::WA_TranslucentBackground);

    SearchField::Actions actions;
    actions.submit = [this] { this->model.focusResults(); };
    actions.escape = [this] { this->model.endSearch(); };
    actions.deleteBackwardWhenEmpty = [this] { this->model.handleEmptySearchBackspace(); };
    actions.move = [this](int step) { this->model.moveSelection(step, false); };
    actions.focused = [this] {
        if (!this->model.searchFieldFocused())
            this->model.setSearchFieldFocused(true);
    };
    searchField()->setActions(std::move(actions));
    connect(bar, &PanelToolbar::arranged, this, &PanelRootView::syncSuggestions);
    connect(bar->tabStrip(), &PinboardTabStrip::renameFinished, this, [this] { catcher->takeFocus(); });

    // The cards take their clicks, drops and menus to the model themselves.
    cards->setIconCache(icons);
    cards->setModel(&model);
    connect(cards, &ClipCollectionView::columnsChanged, this, [this](int columns) {
        if (this->model.windowGridColumns() != columns)
            this->model.setWindowGridColumns(columns);
    });
    connect(&model, &AppModel::changed, this, &PanelRootView::modelChanged);

    notifications.observe(Notifications::panelFocusRequested, this, [this](const QVariant&) { catcher->takeFocus(); });
    notifications.observe(Notifications::searchFocusRequested, this,
                          [this](const QVariant&) { searchField()->takeFocus(); });
    notifications.observe(Notifications::languageChanged, this, [this](const QVariant&) {
        searchField()->retranslate();
        bar->tabStrip()->retranslate();
        syncEmptyState();
    });

    LocalizedRoot::wrap(this);
    cards->setRightToLeft(LocalizedRoot::currentDirection() == Qt::RightToLeft);
    syncClips();
    arrange();
}

SearchField* PanelRootView::searchField() const {
    return bar->pill()->field();
}

void PanelRootView::setMenuCommands(const PanelMenuCommands& commands) {
    bar->overflowMenu()->setCommands(commands);
    bar->tabStrip()->setCommands(commands);
}

void PanelRootView::syncSuggestions() {
    const QList<FilterSuggestion> list = model.currentSuggestions();
    if (!SuggestionRules::isShown(model.isSearching(), model.searchFieldFocused(), list.size())) {
        suggestions->hide();
        return;
    }
    // Under the pill's leading edge, in chrome coordinates.
    const QRectF c = chromeRect();
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    const QRect pill = bar->pill()->geometry();
    const double lead = rtl ? bar->width() - pill.right() - 1 : pill.left();
    const SuggestionRules::Span span = SuggestionRules::span(c.width(), lead);
    suggestions->setSuggestions(list, span.width);
    const double x = rtl ? c.right() - span.lead - span.width : c.left() + span.lead;
    const double y = c.top() + SuggestionRules::origin(bar->isSidebar(), lead).y();
    suggestions->move(QPointF(x - SearchSuggestionsView::shadowRoom, y - SearchSuggestionsView::shadowRoom).toPoint());
    suggestions->show();
    suggestions->raise();
}

void PanelRootView::setKeyHandler(std::function<bool(QKeyEvent*)> handler) {
    catcher->setHandler(handler);
    SearchField::Actions actions;
    // Rebuilt with the same model actions plus the panel's key table for Ctrl+F and Ctrl+G.
    actions.submit = [this] { model.focusResults(); };
    actions.escape = [this] { model.endSearch(); };
    actions.deleteBackwardWhenEmpty = [this] { model.handleEmptySearchBackspace(); };
    actions.move = [this](int step) { model.moveSelection(step, false); };
    actions.focused = [this] {
        if (!model.searchFieldFocused())
            model.setSearchFieldFocused(true);
    };
    actions.panelKey = std::move(handler);
    searchField()->setActions(std::move(actions));
}

void PanelRootView::setArrangement(PanelPosition position, CardDensity density) {
    currentPosition = position;
    currentDensity = density;
    bar->setSidebar(PanelPositions::isVertical(position));
    CollectionLayout::Kind kind = CollectionLayout::Kind::strip;
    if (PanelPositions::isVertical(position))
        kind = CollectionLayout::Kind::list;
    else if (position == PanelPosition::window)
        kind = CollectionLayout::Kind::grid;
    cards->setLayoutKind(kind, density);
    arrange();
}

void PanelRootView::setOpaqueChrome(bool value) {
    opaque = value;
    update();
}

QRectF PanelRootView::chromeRect() const {
    return QRectF(rect()).adjusted(PanelMetrics::margin, PanelMetrics::margin, -PanelMetrics::margin,
                                   -PanelMetrics::margin);
}

QPainterPath PanelRootView::chromePath(const QRectF& chrome) {
    QPainterPath path;
    path.addRoundedRect(chrome, PanelMetrics::cornerRadius, PanelMetrics::cornerRadius);
    return path;
}

void PanelRootView::arrange() {
    const QRectF c = chromeRect();
    const bool side = PanelPositions::isVertical(currentPosition);
    const double toolbarHeight = side ? PanelToolbar::sidebarHeight : PanelMetrics::toolbarHeight;
    bar->setGeometry(QRectF(c.left(), c.top(), c.width(), toolbarHeight).toRect());
    QRectF area(c.left(), c.top() + toolbarHeight, c.width(), std::max(0.0, c.height() - toolbarHeight));
    if (!side && currentPosition != PanelPosition::window)
        area.setHeight(std::min(area.height(), PanelMetrics::of(currentDensity).cardArea));
    cards->setGeometry(area.toRect());
    cards->setClipShape(chromePath(c).translated(-QPointF(cards->pos() + cards->viewport()->pos())));
    empty->setGeometry(area.toRect());
    catcher->setGeometry(int(c.left()), int(c.top()), 0, 0);
    syncSuggestions();
}

void PanelRootView::resizeEvent(QResizeEvent*) {
    arrange();
}

void PanelRootView::mousePressEvent(QMouseEvent* event) {
    if (chromeRect().contains(event->position()) && event->button() == Qt::LeftButton)
        Q_EMIT backgroundPressed();
    QWidget::mousePressEvent(event);
}

QColor PanelRootView::opaqueBase(Appearance a) {
    // White levels 0.17 and 0.955.
    return a == Appearance::dark ? QColor::fromRgbF(0.17f, 0.17f, 0.17f) : QColor::fromRgbF(0.955f, 0.955f, 0.955f);
}

QColor PanelRootView::borderColour(Appearance a) {
    return a == Appearance::dark ? QColor(255, 255, 255, qRound(0.12 * 255)) : QColor(255, 255, 255, qRound(0.42 * 255));
}

void PanelRootView::paintEvent(QPaintEvent*) {
    const ChromeLook look{size(), Look::appearanceOf(this), opaque, layoutDirection() == Qt::RightToLeft,
                          devicePixelRatioF()};
    if (chromePicture.isNull() || !(look == chromeLook)) {
        chromeLook = look;
        chromePicture = QPixmap(size() * look.ratio);
        chromePicture.setDevicePixelRatio(look.ratio);
        chromePicture.fill(Qt::transparent);
        QPainter picture(&chromePicture);
        paintChrome(picture);
    }
    QPainter p(this);
    p.drawPixmap(0, 0, chromePicture);
}

void PanelRootView::paintChrome(QPainter& p) const {
    p.setRenderHint(QPainter::Antialiasing);
    const Appearance a = Look::appearanceOf(this);
    const bool dark = a == Appearance::dark;
    const QRectF c = chromeRect();
    const QPainterPath shape = chromePath(c);

    // Base: the opaque grey, or the same grey a little see-through where a compositor blends it
    // (the platform's blur is not ours to draw).
    QColor base = opaqueBase(a);
    if (!opaque)
        base.setAlphaF(0.9f);
    p.fillPath(shape, base);

    QLinearGradient fade(c.topLeft(), c.bottomLeft());
    fade.setColorAt(0, dark ? QColor(0, 0, 0, qRound(0.1 * 255)) : QColor(255, 255, 255, qRound(0.06 * 255)));
    fade.setColorAt(1, dark ? QColor(0, 0, 0, qRound(0.03 * 255)) : QColor(255, 255, 255, 0));
    p.fillPath(shape, fade);

    const bool rtl = layoutDirection() == Qt::RightToLeft;
    QLinearGradient sheen(rtl ? c.topRight() : c.topLeft(), c.center());
    sheen.setColorAt(0, QColor(255, 255, 255, qRound((dark ? 0.04 : 0.08) * 255)));
    sheen.setColorAt(1, QColor(255, 255, 255, 0));
    p.fillPath(shape, sheen);

    // A 1-point line inside the edge.
    p.setPen(QPen(borderColour(a), 1));
    p.setBrush(Qt::NoBrush);
    p.drawPath(chromePath(c.adjusted(0.5, 0.5, -0.5, -0.5)));
}

void PanelRootView::syncClips() {
    cards->setClips(model.clips());
    cards->setSelection(model.selectedIDs());
    syncEmptyState();
}

void PanelRootView::syncEmptyState() {
    const bool none = model.clips().isEmpty();
    const EmptyStateContent content =
        EmptyState::forModel(model.isSearching(), model.searchText(), model.activePinboardID().has_value());
    empty->setContent(content.title, content.subtitle, content.symbol);
    empty->setVisible(none);
    cards->setVisible(!none);
}

void PanelRootView::modelChanged(AppModel::Field field) {
    using F = AppModel::Field;
    switch (field) {
    case F::clips:
        syncClips();
        break;
    case F::selectedIDs:
        cards->setSelection(model.selectedIDs());
        break;
    case F::isSearching:
    case F::searchText:
        syncEmptyState();
        syncSuggestions();
        break;
    case F::activePinboardID:
        syncEmptyState();
        break;
    case F::searchFieldFocused:
    case F::pinboards:
    case F::sourceApps:
        syncSuggestions();
        break;
    case F::focusToken:
        catcher->offerToken(model.focusToken(), !model.searchFieldFocused() && !model.renamingPinboardID());
        break;
    case F::pendingUploadDeletion:
        if (model.pendingUploadDeletion())
            showUploadAlert();
        break;
    default:
        break;
    }
}

void PanelRootView::showUploadAlert() {
    if (uploadAlert)
        return;
    auto* box = new QMessageBox(QMessageBox::Warning, L10n::t(QStringLiteral("Delete the uploaded copy?")),
                                L10n::t(QStringLiteral("Delete the uploaded copy?")), QMessageBox::NoButton, this);
    box->setInformativeText(L10n::t(QStringLiteral("Links to this image stop working. The file is removed from your bucket.")));
    QPushButton* cancel = box->addButton(L10n::t(QStringLiteral("Cancel")), QMessageBox::RejectRole);
    QPushButton* remove = box->addButton(L10n::t(QStringLiteral("Delete")), QMessageBox::DestructiveRole);
    box->setDefaultButton(cancel);
    box->setAttribute(Qt::WA_DeleteOnClose);
    connect(box, &QMessageBox::finished, this, [this, box, remove](int) {
        // Any way of closing the alert but Delete leaves the copy alone.
        if (box->clickedButton() == remove) {
            if (const std::optional<ClipItem> clip = model.pendingUploadDeletion(); clip && deleteUpload)
                deleteUpload(*clip);
        }
        model.setPendingUploadDeletion(std::nullopt);
    });
    uploadAlert = box;
    box->open();
}
