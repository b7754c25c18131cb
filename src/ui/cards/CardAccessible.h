#pragma once

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QAccessibleWidget>
#include <QPointer>

class ClipCollectionView;

// The cards for assistive technologies: the collection view is a list whose children are the
// cards, each with its label, value ("Selected"), hint and the card's actions.
namespace CardAccessible {
// Makes the collection view answer with the card list; installed once per process.
void installFactory();
// Drops the card elements of a view that goes away.
void forget(ClipCollectionView* view);

// One card: the clip at an index of the view's list, looked up by its id at every question.
class Card : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    Card(ClipCollectionView* view, qint64 clipID) : view(view), clipID(clipID) {}

    bool isValid() const override;
    QObject* object() const override { return nullptr; }
    QWindow* window() const override;
    QAccessibleInterface* focusChild() const override { return nullptr; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* parent() const override;
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QString text(QAccessible::Text t) const override;
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override;
    QAccessible::Role role() const override { return QAccessible::ListItem; }
    QAccessible::State state() const override;
    void* interface_cast(QAccessible::InterfaceType type) override;

    QStringList actionNames() const override;
    void doAction(const QString& actionName) override;
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

    qint64 id() const { return clipID; }

private:
    int index() const;

    QPointer<ClipCollectionView> view;
    qint64 clipID;
};

// The collection view as a list of cards.
class List : public QAccessibleWidget {
public:
    explicit List(ClipCollectionView* view);
    int childCount() const override;
    QAccessibleInterface* child(int index) const override;
    int indexOfChild(const QAccessibleInterface* child) const override;
    QAccessibleInterface* childAt(int x, int y) const override;

private:
    ClipCollectionView* collection() const;
};

} // namespace CardAccessible
