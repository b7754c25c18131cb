/*
 * Drives a ClipCollectionView through Qt's accessibility interface, the way a screen reader would.
 * The fixture supplies clips and model, and the view gets its model, services and layout before
 * clips and selection. The checks then go from the list to its children and on to a child's
 * actions, whose paste is read back from the fixture's recorder.
 */
#include "CardTestSupport.h"

#include "ui/cards/CardAccessible.h"
#include "ui/panel/ClipCollectionView.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <gtest/gtest.h>

TEST(CardAccessible, TheCardsAreListItemsWithTheirActions) {
    CardModelFixture f;
    RecordingCardServices services;
    const QList<ClipItem> clips = f.show(3);
    ClipCollectionView view;
    view.setModel(f.model.get());
    view.setServices(&services, &services);
    view.setLayoutKind(CollectionLayout::Kind::strip, CardDensity::regular);
    view.resize(900, 232);
    view.setClips(clips);
    // Only the middle card is selected, so child 1 must report "Selected" while child 0 has an
    // empty value.
    f.model->select(clips.at(1), false, false);
    view.setSelection(f.model->selectedIDs());

    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(&view);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->role(), QAccessible::List);
    ASSERT_EQ(list->childCount(), 3);
    QAccessibleInterface* second = list->child(1);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(list->child(1), second) << "the same element each time";
    EXPECT_EQ(list->indexOfChild(second), 1);
    EXPECT_EQ(second->role(), QAccessible::ListItem);
    EXPECT_EQ(second->text(QAccessible::Name), QStringLiteral("Text, clip 2"));
    EXPECT_EQ(second->text(QAccessible::Value), QStringLiteral("Selected"));
    EXPECT_TRUE(second->state().selected);
    EXPECT_EQ(list->child(0)->text(QAccessible::Value), QString());
    EXPECT_FALSE(second->text(QAccessible::Help).isEmpty());

    // This card lies outside the selection. If the action used the selection, the paste would
    // carry the id of clip 1 instead.
    QAccessibleActionInterface* actions = list->child(2)->actionInterface();
    ASSERT_NE(actions, nullptr);
    EXPECT_EQ(actions->actionNames(),
              (QStringList{QStringLiteral("Paste"), QStringLiteral("Paste as Plain Text"), QStringLiteral("Copy"),
                           QStringLiteral("Copy as Plain Text"), QStringLiteral("Delete")}));
    actions->doAction(QStringLiteral("Paste as Plain Text"));
    f.settle();
    ASSERT_EQ(f.paste.pastes.size(), 1u);
    EXPECT_EQ(f.paste.pastes[0].ids, QList<qint64>{clips.at(2).id}) << "the card's own clip, focused first";
    EXPECT_TRUE(f.paste.pastes[0].plainText);

    // A card that left the list is no longer valid.
    QAccessibleInterface* first = list->child(0);
    // The interface is fetched before this call, because afterwards child 0 would stand for
    // another card.
    view.setClips(clips.mid(1));
    EXPECT_FALSE(first->isValid());
}
