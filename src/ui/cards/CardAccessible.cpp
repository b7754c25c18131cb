/*
 * Answers accessibility queries from the view's live clip list, so cards hold no copy of what they
 * describe. Qt reaches a List through the factory, and the List hands out cards by way of cardFor,
 * which keeps their ids in one registry shared by the process. The registry is keyed by raw view
 * pointers, so forget has to be called when a view goes away, or a later view at the same address
 * would meet its entries.
 */
#include "ui/cards/CardAccessible.h"

#include "model/AppModel.h"
#include "ui/cards/CardActions.h"
#include "ui/panel/ClipCollectionView.h"

#include <QHash>
#include <QWidget>

namespace CardAccessible {

namespace {
// Card elements by view and clip id, so assistive technologies see the same element each time.
QHash<ClipCollectionView*, QHash<qint64, QAccessible::Id>>& registry() {
    static QHash<ClipCollectionView*, QHash<qint64, QAccessible::Id>> cards;
    return cards;
}

QAccessibleInterface* factory(const QString& className, QObject* object) {
    // The name check is what permits the static_cast. Returning null leaves other objects to Qt's
    // remaining factories.
    if (className == QLatin1String("ClipCollectionView") && object && object->isWidgetType())
        return new List(static_cast<ClipCollectionView*>(object));
    return nullptr;
}

QAccessibleInterface* cardFor(ClipCollectionView* view, qint64 id) {
    QHash<qint64, QAccessible::Id>& cards = registry()[view];
    if (const auto it = cards.constFind(id); it != cards.constEnd()) {
        // Qt answers null for an id whose element is already deleted; a new card is then made and
        // its id replaces the stale one.
        if (QAccessibleInterface* known = QAccessible::accessibleInterface(*it))
            return known;
    }
    auto* card = new Card(view, id);
    // Registering hands the card to Qt's accessibility cache, which owns it until forget deletes
    // it by id.
    cards.insert(id, QAccessible::registerAccessibleInterface(card));
    return card;
}

QList<CardActions::NamedAction> actionsOf(ClipCollectionView* view, const ClipItem& clip) {
    if (!view || !view->model())
        return {};
    return CardActions::accessibilityActions(*view->model(), clip, view->cardServices(), view->imageHosting());
}
} // namespace

void installFactory() {
    static const bool installed = [] {
        QAccessible::installFactory(factory);
        return true;
    }();
    (void)installed;
}

void forget(ClipCollectionView* view) {
    // The entries leave the registry before their elements are deleted, so it never names a
    // deleted one. An unknown view yields an empty map.
    const QHash<qint64, QAccessible::Id> cards = registry().take(view);
    for (QAccessible::Id id : cards)
        QAccessible::deleteAccessibleInterface(id);
}

// Searches by id because positions shift when clips are added, removed or moved. The result is -1
// when the view is gone or the clip has left the list, so a result of 0 or more also tells callers
// that `view` is alive.
int Card::index() const {
    if (!view)
        return -1;
    const QList<ClipItem>& clips = view->clips();
    for (int i = 0; i < clips.size(); ++i) {
        if (clips.at(i).id == clipID)
            return i;
    }
    return -1;
}

bool Card::isValid() const {
    return index() >= 0;
}

QWindow* Card::window() const {
    return view && view->window() ? view->window()->windowHandle() : nullptr;
}

QAccessibleInterface* Card::parent() const {
    return view ? QAccessible::queryAccessibleInterface(view.data()) : nullptr;
}

QString Card::text(QAccessible::Text t) const {
    const int i = index();
    if (i < 0)
        return {};
    const ClipItem& clip = view->clips().at(i);
    switch (t) {
    case QAccessible::Name:
        return CardActions::accessibleLabel(clip);
    case QAccessible::Value:
        return CardActions::accessibleValue(view->isSelected(clip));
    case QAccessible::Help:
        return CardActions::accessibleHint();
    default:
        return {};
    }
}

QRect Card::rect() const {
    const int i = index();
    if (i < 0)
        return {};
    const std::optional<QRectF> r = view->rectOfIndex(i);
    if (!r)
        return {};
    return QRect(view->mapToGlobal(r->topLeft().toPoint()), r->size().toSize());
}

QAccessible::State Card::state() const {
    QAccessible::State s;
    s.selectable = true;
    const int i = index();
    if (i >= 0 && view->isSelected(view->clips().at(i)))
        s.selected = true;
    return s;
}

void* Card::interface_cast(QAccessible::InterfaceType type) {
    // Card has two base classes, so the cast must adjust the pointer before it becomes void*; a
    // plain `this` would point at the wrong base.
    if (type == QAccessible::ActionInterface)
        return static_cast<QAccessibleActionInterface*>(this);
    return nullptr;
}

QStringList Card::actionNames() const {
    const int i = index();
    if (i < 0)
        return {};
    QStringList names;
    for (const CardActions::NamedAction& a : actionsOf(view, view->clips().at(i)))
        names << a.name;
    return names;
}

void Card::doAction(const QString& actionName) {
    const int i = index();
    if (i < 0)
        return;
    // The actions are built anew for each call, so a name read earlier does nothing if the clip's
    // state no longer offers it, such as "Upload" after the upload has finished.
    for (const CardActions::NamedAction& a : actionsOf(view, view->clips().at(i))) {
        if (a.name == actionName) {
            a.run();
            return;
        }
    }
}

List::List(ClipCollectionView* view) : QAccessibleWidget(view, QAccessible::List) {}

ClipCollectionView* List::collection() const {
    return static_cast<ClipCollectionView*>(widget());
}

int List::childCount() const {
    return int(collection()->clips().size());
}

QAccessibleInterface* List::child(int index) const {
    const QList<ClipItem>& clips = collection()->clips();
    if (index < 0 || index >= clips.size())
        return nullptr;
    return cardFor(collection(), clips.at(index).id);
}

int List::indexOfChild(const QAccessibleInterface* child) const {
    // An element that is not a card gives a null cast and the answer -1.
    const auto* card = dynamic_cast<const Card*>(child);
    if (!card)
        return -1;
    const QList<ClipItem>& clips = collection()->clips();
    for (int i = 0; i < clips.size(); ++i) {
        if (clips.at(i).id == card->id())
            return i;
    }
    return -1;
}

QAccessibleInterface* List::childAt(int x, int y) const {
    ClipCollectionView* view = collection();
    // Qt passes screen coordinates, while the hit test takes a point in the viewport.
    const QPoint local = view->viewport()->mapFromGlobal(QPoint(x, y));
    const int index = view->indexAtView(local);
    return index >= 0 ? child(index) : nullptr;
}

} // namespace CardAccessible
