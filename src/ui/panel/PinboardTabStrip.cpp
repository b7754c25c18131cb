/*
 * Lays out, paints and handles input for a row of capsules: the Clipboard tab, one tab per
 * pinboard and a button for a new one. Model changes lead to relayout, which rebuilds the item
 * list in unscrolled coordinates; visibleRect then applies the scroll offset for painting, hit
 * tests and the rename field alike. Clicks, menus and drops do not edit the list here but go to
 * the model or its commands, whose change signal brings the result back. Because such a call can
 * replace the item list, handlers copy what they still need beforehand.
 */
#include "ui/panel/PinboardTabStrip.h"

#include "core/L10n.h"
#include "model/AppModel.h"
#include "model/commands/ModelCommands.h"
#include "ui/panel/TabStripRules.h"
#include "ui/shared/Look.h"
#include "ui/shared/Symbols.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDrag>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QTimer>
#include <algorithm>

namespace {
constexpr double endPadding = 2;
constexpr double itemSpacing = 5;
constexpr double tabPaddingX = 12;
constexpr double contentSpacing = 6;
constexpr double clipboardSymbol = 11;
constexpr double dotSide = 8;
constexpr double newButtonSide = 26;
constexpr double wheelStep = 40;

// Measuring, painting and the rename field share this font; if they differed, the widths from
// tabContentWidth would no longer fit the drawn names.
QFont tabFont() {
    return Look::font(13, QFont::Medium);
}

QColor whiteAt(double opacity) {
    QColor c(255, 255, 255);
    c.setAlphaF(float(opacity));
    return c;
}

} // namespace

PinboardTabStrip::PinboardTabStrip(AppModel& model, QWidget* parent)
    : QWidget(parent), model(model), rename(new QLineEdit(this)) {
    setAttribute(Qt::WA_TranslucentBackground);
    // Without tracking, move events would come only while a button is held, and hovering would go
    // unnoticed.
    setMouseTracking(true);
    setAcceptDrops(true);
    setFocusPolicy(Qt::NoFocus);
    rename->setFrame(false);
    rename->setFont(tabFont());
    rename->setAttribute(Qt::WA_TranslucentBackground);
    // A transparent base lets the capsule painted by paintTab show through behind the edited text.
    QPalette palette = rename->palette();
    palette.setColor(QPalette::Base, Qt::transparent);
    rename->setPalette(palette);
    rename->hide();
    rename->installEventFilter(this);
    // The renamed tab is as wide as its typed text needs, so each edit lays the strip out again
    // and shifts the tabs after it.
    connect(rename, &QLineEdit::textChanged, this, [this] { relayout(); });
    connect(&model, &AppModel::changed, this, [this](AppModel::Field field) {
        using F = AppModel::Field;
        switch (field) {
        case F::pinboards:
        case F::activePinboardID:
            // The order matters: revealActive measures against the new rectangles, and syncRename
            // closes the field if the pinboard being renamed has left the list.
            relayout();
            syncRename();
            revealActive();
            break;
        case F::renamingPinboardID:
            syncRename();
            break;
        default:
            break;
        }
    });
    relayout();
}

bool PinboardTabStrip::isActive(const Item& item) const {
    switch (item.kind) {
    case Item::Kind::clipboard:
        return !model.activePinboardID();
    case Item::Kind::pinboard:
        return model.activePinboardID() == item.pinboard.id;
    case Item::Kind::newButton:
        return false;
    }
    return false;
}

bool PinboardTabStrip::isRenaming(const Item& item) const {
    // With no rename under way the ID is empty, which equals no pinboard's ID.
    return item.kind == Item::Kind::pinboard && model.renamingPinboardID() == item.pinboard.id;
}

double PinboardTabStrip::tabContentWidth(const Item& item) const {
    const QFontMetricsF metrics(tabFont());
    switch (item.kind) {
    case Item::Kind::clipboard:
        return clipboardSymbol + contentSpacing + metrics.horizontalAdvance(L10n::t(QStringLiteral("Clipboard")));
    case Item::Kind::pinboard:
        // During a rename the dot and the painted name are left out, so the width follows the
        // field's current text instead.
        if (isRenaming(item))
            return TabStripRules::renameFieldWidth(rename->text());
        return dotSide + contentSpacing + metrics.horizontalAdvance(item.pinboard.name);
    case Item::Kind::newButton:
        return newButtonSide;
    }
    return 0;
}

// Rebuilds the items from the model and places them from the left, then mirrors them if needed.
// With no pinboards and a Clipboard content width of 70, the tab runs from 2 to 96, the button
// from 101 to 127, and the natural width is 129.
void PinboardTabStrip::relayout() {
    QList<Item> list;
    list.append({Item::Kind::clipboard, {}, {}});
    for (const Pinboard& pinboard : model.pinboards())
        list.append({Item::Kind::pinboard, pinboard, {}});
    list.append({Item::Kind::newButton, {}, {}});
    double x = endPadding;
    const double mid = height() / 2.0;
    for (Item& item : list) {
        if (item.kind == Item::Kind::newButton) {
            item.rect = QRectF(x, mid - newButtonSide / 2, newButtonSide, newButtonSide);
        } else {
            const double w = tabContentWidth(item) + 2 * tabPaddingX;
            item.rect = QRectF(x, mid - tabHeight / 2, w, tabHeight);
        }
        x = item.rect.right() + itemSpacing;
    }
    const double natural = x - itemSpacing + endPadding;
    if (layoutDirection() == Qt::RightToLeft) {
        // Mirrors within the natural width, not the widget's: of 129, a tab from 2 to 96 moves to
        // 33 to 127. Aligning the strip with the widget's right edge is left to visibleRect.
        for (Item& item : list)
            item.rect.moveLeft(natural - item.rect.right());
    }
    laidOut = list;
    // True for a shrink as well. The new value is stored before scrollTo and the signal, since
    // both the scroll limit and the toolbar read it through naturalWidth.
    const bool grew = natural != lastNatural;
    lastNatural = natural;
    scrollTo(offset);
    // The toolbar may resize the strip in answer, which enters relayout again. That inner pass
    // finds the same natural width and sends no further signal, so the exchange ends.
    if (grew)
        Q_EMIT naturalWidthChanged();
    // Needed besides the same step in scrollTo, which returns early when the offset stays as it
    // was even though the tab itself may have moved or changed width.
    for (int i = 0; i < laidOut.size(); ++i) {
        if (isRenaming(laidOut.at(i)))
            rename->setGeometry(visibleRect(i).adjusted(tabPaddingX, 5, -tabPaddingX, -5).toRect());
    }
    update();
}

double PinboardTabStrip::naturalWidth() const {
    return std::max(0.0, lastNatural);
}

// The offset counts from the strip's start in both layout directions. With a natural width of 900
// in a widget of 600 it is held between 0 and 300; once everything fits the limit is 0, so a strip
// that becomes wide enough returns to its start.
void PinboardTabStrip::scrollTo(double value) {
    const double natural = naturalWidth();
    const double limit = std::max(0.0, natural - width());
    const double clamped = std::clamp(value, 0.0, limit);
    if (clamped == offset)
        return;
    offset = clamped;
    for (int i = 0; i < laidOut.size(); ++i) {
        if (isRenaming(laidOut.at(i)))
            rename->setGeometry(visibleRect(i).adjusted(tabPaddingX, 5, -tabPaddingX, -5).toRect());
    }
    update();
}

QRectF PinboardTabStrip::visibleRect(int index) const {
    if (index < 0 || index >= laidOut.size())
        return {};
    // Right to left the strip's start is its right edge.
    const double natural = naturalWidth();
    // Right to left, a natural width of 900 in a widget of 600 gives a shift of -300 at offset 0,
    // which puts the strip's right end at the widget's, and 0 at offset 300, which shows the far
    // end. A growing offset therefore moves the tabs right here, and left otherwise.
    const double shift = layoutDirection() == Qt::RightToLeft ? width() - natural + offset : -offset;
    return laidOut.at(index).rect.translated(shift, 0);
}

// The gaps between the capsules belong to no item and give -1, as does the space beyond the last
// one.
int PinboardTabStrip::itemAt(const QPointF& position) const {
    for (int i = 0; i < laidOut.size(); ++i) {
        if (visibleRect(i).contains(position))
            return i;
    }
    return -1;
}

// Scrolls just far enough to bring the active tab inside. Left to right, in a width of 600, a tab
// ending at 650 adds 50 to the offset and one starting at -40 takes 40 off. Right to left the
// signs swap, because there the offset moves the tabs the other way.
void PinboardTabStrip::revealActive() {
    for (int i = 0; i < laidOut.size(); ++i) {
        if (laidOut.at(i).kind == Item::Kind::newButton || !isActive(laidOut.at(i)))
            continue;
        const QRectF r = visibleRect(i);
        if (r.left() < 0)
            scrollTo(offset + (layoutDirection() == Qt::RightToLeft ? -r.left() : r.left()));
        else if (r.right() > width())
            scrollTo(offset + (layoutDirection() == Qt::RightToLeft ? width() - r.right() : r.right() - width()));
    }
}

void PinboardTabStrip::resizeEvent(QResizeEvent*) {
    // Both dimensions count: the height sets the vertical centre of the items, and the width sets
    // the scroll limit.
    relayout();
}

// Brings the rename field in line with the model's renaming ID. It runs for changes to the
// pinboard list too, so it must leave a field already in use alone.
void PinboardTabStrip::syncRename() {
    const std::optional<qint64> id = model.renamingPinboardID();
    std::optional<Pinboard> pinboard;
    for (const Pinboard& p : model.pinboards()) {
        if (id == p.id)
            pinboard = p;
    }
    // Covers both an ended rename and an ID whose pinboard no longer exists.
    if (!pinboard) {
        // Forgetting the pinboard lets a later rename of the same one fill the field again.
        renameShownFor.reset();
        // Read before hiding, because a hidden field loses the focus. Listeners are told only if
        // the keyboard was in the field.
        const bool hadFocus = rename->hasFocus();
        rename->hide();
        relayout();
        if (hadFocus)
            Q_EMIT renameFinished();
        return;
    }
    // The field is already open for this pinboard; setting the text again would throw away what
    // has been typed.
    if (renameShownFor == pinboard->id)
        return;
    // Every rename starts again from the stored name.
    renameShownFor = pinboard->id;
    rename->setText(pinboard->name);
    rename->show();
    // Setting the text does this only when the text differs, but the tab must change to its
    // renaming layout either way.
    relayout();
    revealActive();
    // Focus is set after the current event, such as the menu choice or double click that began the
    // rename, has been handled. The rename may be over by then, hence the checks for a living and
    // visible field.
    QPointer<QLineEdit> field(rename);
    QTimer::singleShot(0, this, [field] {
        if (field && field->isVisible()) {
            field->setFocus(Qt::OtherFocusReason);
            field->selectAll();
        }
    });
}

// Return passes the typed text to the rename command and Escape clears the renaming ID. Neither
// hides the field here; that happens in syncRename when the model reports the change. Both keys
// are consumed, so they do not reach the line edit or the widgets around it.
bool PinboardTabStrip::eventFilter(QObject* watched, QEvent* event) {
    if (watched == rename && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        const std::optional<qint64> id = model.renamingPinboardID();
        switch (key->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            for (const Pinboard& p : model.pinboards()) {
                if (id == p.id) {
                    // Copied because the command may change the list that p refers to; the loop is
                    // left right after it for the same reason.
                    const Pinboard target = p;
                    model.commands().pinboards.renamePinboard(target, rename->text());
                    break;
                }
            }
            return true;
        case Qt::Key_Escape:
            model.setRenamingPinboardID(std::nullopt);
            return true;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Builds a menu that deletes itself on closing, so the caller shows it and keeps no pointer. The
// entries hold the pinboard's ID and act through the model when chosen.
QMenu* PinboardTabStrip::contextMenu(const Pinboard& pinboard) {
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    const qint64 id = pinboard.id;
    QPointer<PinboardTabStrip> self(this);
    // The pinboard as it is when the entry is chosen, not as it was when the menu opened.
    auto current = [self, id]() -> std::optional<Pinboard> {
        if (!self)
            return std::nullopt;
        for (const Pinboard& p : self->model.pinboards()) {
            if (p.id == id)
                return p;
        }
        // The pinboard was deleted while the menu was open; the entries that ask for it then do
        // nothing.
        return std::nullopt;
    };
    QAction* renameAction = menu->addAction(Look::menuText(L10n::t(QStringLiteral("Rename"))));
    // No lookup is needed: for an ID that has gone, syncRename finds no pinboard and shows no
    // field.
    connect(renameAction, &QAction::triggered, this, [self, id] {
        if (self)
            self->model.setRenamingPinboardID(id);
    });
    QMenu* colours = menu->addMenu(Look::menuText(L10n::t(QStringLiteral("Change Color"))));
    const auto& palette = PinboardPalette::colors();
    const QColor ink = Look::primary(this);
    for (int i = 0; i < int(palette.size()); ++i) {
        QAction* entry = colours->addAction(Look::menuText(PinboardPalette::localizedName(palette.at(i).first)));
        // The untranslated palette name identifies the entry in any language.
        entry->setObjectName(palette.at(i).first);
        // A stored index outside the palette checks nothing, although its tab shows the wrapped colour.
        if (i == pinboard.colorIndex) {
            entry->setIcon(QIcon(Symbols::pixmap(QStringLiteral("checkmark"), 16, ink, devicePixelRatioF())));
            entry->setIconVisibleInMenu(true);
            entry->setProperty("checkmark", true);
        }
        connect(entry, &QAction::triggered, this, [self, current, i] {
            if (const std::optional<Pinboard> p = current())
                self->model.commands().pinboards.setColor(i, *p);
        });
    }
    QAction* exportAction = menu->addAction(
        QIcon(Symbols::pixmap(QStringLiteral("square.and.arrow.up"), 16, ink, devicePixelRatioF())),
        Look::menuText(L10n::t(QStringLiteral("Export Pinboard…"))));
    connect(exportAction, &QAction::triggered, this, [self, current] {
        // The export callback can be unset, in which case the entry has no effect.
        if (const std::optional<Pinboard> p = current(); p && self->commands.exportPinboard)
            self->commands.exportPinboard(*p);
    });
    menu->addSeparator();
    QAction* deleteAction = menu->addAction(Look::menuText(L10n::t(QStringLiteral("Delete Pinboard"))));
    deleteAction->setProperty("destructive", true);
    connect(deleteAction, &QAction::triggered, this, [self, current] {
        if (const std::optional<Pinboard> p = current())
            self->model.commands().pinboards.deletePinboard(*p);
    });
    return menu;
}

void PinboardTabStrip::contextMenuEvent(QContextMenuEvent* event) {
    const int index = itemAt(event->pos());
    if (index < 0 || laidOut.at(index).kind != Item::Kind::pinboard || isRenaming(laidOut.at(index)))
        return;
    // popup returns at once, so the menu outlives this handler and relies on its delete-on-close
    // attribute.
    contextMenu(laidOut.at(index).pinboard)->popup(event->globalPos());
}

void PinboardTabStrip::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return;
    // A press only remembers the tab. Whether it becomes a click or a drag is decided by the
    // release or by the distance moved.
    pressedIndex = itemAt(event->position());
    pressPosition = event->position().toPoint();
}

void PinboardTabStrip::mouseMoveEvent(QMouseEvent* event) {
    const int index = itemAt(event->position());
    if (index != hoveredIndex) {
        hoveredIndex = index;
        const bool onButton = index >= 0 && laidOut.at(index).kind == Item::Kind::newButton;
        setToolTip(onButton ? L10n::t(QStringLiteral("New Pinboard")) : QString());
        update();
    }
    // The list may have become shorter since the press, so the remembered index is checked against
    // its present size.
    if (!(event->buttons() & Qt::LeftButton) || pressedIndex < 0 || pressedIndex >= laidOut.size())
        return;
    const Item& item = laidOut.at(pressedIndex);
    if (item.kind != Item::Kind::pinboard || isRenaming(item))
        return;
    if ((event->position().toPoint() - pressPosition).manhattanLength() < QApplication::startDragDistance())
        return;
    // The drag runs its own event loop, in which a relayout can replace the list behind item, so
    // the pinboard is copied. Clearing the pressed index keeps a later release from counting as a
    // click.
    const Pinboard dragged = item.pinboard;
    pressedIndex = -1;
    startDrag(dragged);
}

void PinboardTabStrip::startDrag(const Pinboard& pinboard) {
    auto* drag = new QDrag(this);
    drag->setMimeData(new PinboardTabDragData(pinboard.id));
    for (int i = 0; i < laidOut.size(); ++i) {
        if (laidOut.at(i).kind == Item::Kind::pinboard && laidOut.at(i).pinboard.id == pinboard.id) {
            const QRect r = visibleRect(i).toAlignedRect();
            QPixmap picture = grab(r);
            drag->setPixmap(picture);
            // Keeps the picture under the pointer where the tab was taken: a press at (130, 20) on
            // a tab whose corner is at (100, 5) gives (30, 15).
            drag->setHotSpot(pressPosition - r.topLeft());
        }
    }
    // Returns only when the drag is over; the strip's own drop handler may run in the meantime.
    drag->exec(Qt::MoveAction);
}

void PinboardTabStrip::mouseReleaseEvent(QMouseEvent* event) {
    const int index = itemAt(event->position());
    const int pressed = pressedIndex;
    // Cleared before any return, so a press that ends elsewhere leaves nothing behind. A click
    // counts only if press and release hit the same item.
    pressedIndex = -1;
    if (event->button() != Qt::LeftButton || index < 0 || index != pressed)
        return;
    // A copy, since selecting or creating a pinboard can lay the tabs out again during the call.
    const Item item = laidOut.at(index);
    switch (item.kind) {
    case Item::Kind::clipboard:
        model.selectPinboard(std::nullopt);
        break;
    case Item::Kind::pinboard:
        if (!isRenaming(item))
            model.selectPinboard(item.pinboard.id);
        break;
    case Item::Kind::newButton:
        model.commands().pinboards.createPinboard();
        break;
    }
}

// Qt sends this in place of the second press. It sets no pressed index, so the release that
// follows does nothing and both cases must be handled here.
void PinboardTabStrip::mouseDoubleClickEvent(QMouseEvent* event) {
    const int index = itemAt(event->position());
    if (event->button() != Qt::LeftButton || index < 0)
        return;
    const Item& item = laidOut.at(index);
    if (item.kind == Item::Kind::pinboard && !isRenaming(item))
        model.setRenamingPinboardID(item.pinboard.id);
    else if (item.kind == Item::Kind::newButton)
        model.commands().pinboards.createPinboard(); // a quick second click on the button makes a second pinboard
}

void PinboardTabStrip::wheelEvent(QWheelEvent* event) {
    const QPoint delta = event->angleDelta();
    // Horizontal movement wins if there is any; otherwise a vertical wheel scrolls the strip
    // sideways.
    const int steps = delta.x() != 0 ? delta.x() : delta.y();
    if (steps == 0 || naturalWidth() <= width()) {
        // Everything already fits, so the event is left for the parent widget.
        event->ignore();
        return;
    }
    // One wheel notch of 120 moves 40 points, and finer devices move in proportion: a delta of -30
    // adds 10 to the offset. scrollTo keeps the result in range.
    scrollTo(offset - steps / 120.0 * wheelStep);
    event->accept();
}

void PinboardTabStrip::leaveEvent(QEvent*) {
    hoveredIndex = -1;
    update();
}

void PinboardTabStrip::dragEnterEvent(QDragEnterEvent* event) {
    if (!TabStripRules::highlightsDrag(event->mimeData())) {
        event->ignore();
        return;
    }
    event->accept();
    dragMoveEvent(event);
}

void PinboardTabStrip::dragMoveEvent(QDragMoveEvent* event) {
    int index = itemAt(event->position());
    // The button takes no drops and counts as empty space, so it gets no outline either.
    if (index >= 0 && laidOut.at(index).kind == Item::Kind::newButton)
        index = -1;
    if (index != targeted) {
        targeted = index;
        update();
    }
    // The outline shows for any content; only what the tab will take is accepted.
    const bool takes = index >= 0 && TabStripRules::decideDrop(event->mimeData(), laidOut.at(index).kind ==
                                                                                      Item::Kind::pinboard)
                                             .kind != TabStripRules::Drop::Kind::refuse;
    if (takes) {
        event->setDropAction(Qt::MoveAction);
        // The answer is given for the tab's whole rectangle, so moves inside it need not be asked
        // about again.
        event->accept(visibleRect(index).toAlignedRect());
    } else {
        event->ignore();
    }
}

void PinboardTabStrip::dragLeaveEvent(QDragLeaveEvent*) {
    targeted = -1;
    update();
}

void PinboardTabStrip::dropEvent(QDropEvent* event) {
    const int index = itemAt(event->position());
    // The outline goes first, so it disappears whether the drop is taken or refused.
    targeted = -1;
    update();
    if (index < 0 || laidOut.at(index).kind == Item::Kind::newButton) {
        event->ignore();
        return;
    }
    // Copied because taking the cards may change the model and with it the item list.
    const Item item = laidOut.at(index);
    const bool onPinboard = item.kind == Item::Kind::pinboard;
    const TabStripRules::Drop drop = TabStripRules::decideDrop(event->mimeData(), onPinboard);
    // An empty target stands for the Clipboard tab.
    const std::optional<qint64> target = onPinboard ? std::optional<qint64>(item.pinboard.id) : std::nullopt;
    switch (drop.kind) {
    case TabStripRules::Drop::Kind::refuse:
        event->ignore();
        return;
    case TabStripRules::Drop::Kind::reorder: {
        // After the drag has returned: the tabs are laid out again by the reorder.
        QPointer<AppModel> m(&model);
        // The queued call carries plain IDs, since the drop event and its data do not last until
        // it runs. It is dropped if the strip is destroyed first, and the guarded pointer covers
        // the model.
        const qint64 dragged = drop.draggedPinboardID;
        QMetaObject::invokeMethod(
            this,
            [m, dragged, target] {
                if (m)
                    m->commands().pinboards.reorderPinboard(dragged, *target);
            },
            Qt::QueuedConnection);
        break;
    }
    case TabStripRules::Drop::Kind::cards:
        // Cards are handed over at once, unlike a reorder, and a false answer turns the drop down.
        if (!model.commands().dragging.handleInternalDrop(event->mimeData(), target)) {
            event->ignore();
            return;
        }
        break;
    }
    event->setDropAction(Qt::MoveAction);
    event->accept();
}

void PinboardTabStrip::paintTab(QPainter& p, const Item& item, const QRectF& r, bool hovered, bool dropTargeted) {
    const Appearance appearance = Look::appearanceOf(this);
    const bool dark = appearance == Appearance::dark;
    const qreal ratio = devicePixelRatioF();
    const bool active = isActive(item);
    QPainterPath capsule;
    capsule.addRoundedRect(r, r.height() / 2, r.height() / 2);
    if (isRenaming(item)) {
        // Only the capsule is painted during a rename; the line edit on top of it shows the text.
        p.fillPath(capsule, whiteAt(dark ? 0.16 : 0.82));
    } else {
        if (active) {
            // The active tab's small shadow, one point down.
            QPainterPath shadow;
            // For a tab from 0 to 30 the shadow spans 0.5 to 32, so it reaches 2 points below the
            // capsule and 1 past each side but not above it. The alpha comes to 15 of 255.
            shadow.addRoundedRect(r.translated(0, 1).adjusted(-1, -0.5, 1, 1), r.height() / 2 + 1, r.height() / 2 + 1);
            p.fillPath(shadow, QColor(0, 0, 0, qRound(0.1 * 255 * 0.6)));
        }
        p.fillPath(capsule, TabStripRules::capsuleFill(appearance, active, hovered));
        const bool rtl = layoutDirection() == Qt::RightToLeft;
        const QColor ink = active ? Look::primary(this) : Look::secondary(this);
        const QFont font = tabFont();
        p.setFont(font);
        // lead is the inner edge where the content starts, and dir the direction it runs in. Left
        // to right, a pinboard tab from 100 to 194 has its dot from 112 to 120 and its name from
        // 126, 56 wide. Right to left the dot lies from 174 to 182 and the name ends at 168.
        const double lead = rtl ? r.right() - tabPaddingX : r.left() + tabPaddingX;
        const double dir = rtl ? -1 : 1;
        double markWidth = 0;
        if (item.kind == Item::Kind::clipboard) {
            markWidth = clipboardSymbol;
            const double x = rtl ? lead - clipboardSymbol : lead;
            p.drawPixmap(QPointF(x, r.center().y() - clipboardSymbol / 2),
                         Symbols::pixmap(QStringLiteral("clock.arrow.circlepath"), int(clipboardSymbol), ink, ratio));
        } else {
            markWidth = dotSide;
            const double x = rtl ? lead - dotSide : lead;
            p.setPen(Qt::NoPen);
            p.setBrush(PinboardPalette::color(item.pinboard.colorIndex));
            p.drawEllipse(QRectF(x, r.center().y() - dotSide / 2, dotSide, dotSide));
        }
        const QString title = item.kind == Item::Kind::clipboard ? L10n::t(QStringLiteral("Clipboard")) : item.pinboard.name;
        const double textStart = lead + dir * (markWidth + contentSpacing);
        const double textWidth = std::max(0.0, r.width() - 2 * tabPaddingX - markWidth - contentSpacing);
        const QRectF textRect(rtl ? textStart - textWidth : textStart, r.top(), textWidth + 1, r.height());
        p.setPen(ink);
        p.drawText(textRect, Qt::AlignVCenter | (rtl ? Qt::AlignRight : Qt::AlignLeft), title);
    }
    if (dropTargeted) {
        p.setPen(QPen(Theme::brandAccent(appearance), 1.5));
        p.setBrush(Qt::NoBrush);
        // The inset is half the pen's width, so the whole outline stays within the tab.
        const QRectF inner = r.adjusted(0.75, 0.75, -0.75, -0.75);
        p.drawRoundedRect(inner, inner.height() / 2, inner.height() / 2);
    }
}

void PinboardTabStrip::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    for (int i = 0; i < laidOut.size(); ++i) {
        const Item& item = laidOut.at(i);
        const QRectF r = visibleRect(i);
        // Items scrolled fully out of view are skipped.
        if (r.right() < 0 || r.left() > width())
            continue;
        if (item.kind == Item::Kind::newButton) {
            const QPixmap plus =
                Symbols::pixmap(QStringLiteral("plus"), 12, Look::secondary(this), devicePixelRatioF());
            // Half of the 12 point symbol is taken off each way to centre it on the button.
            p.drawPixmap(r.center() - QPointF(6, 6), plus);
            continue;
        }
        paintTab(p, item, r, i == hoveredIndex, i == targeted);
    }
}
