/*
 * Gathers the English texts that cards show or offer and checks them against the string tables.
 * The real menu, accessibility and badge code runs over clips of different kinds and over three
 * upload states, with the recording services standing in. The titles go into a set, so repeats
 * cost nothing. A card text that none of these calls returns has to be added to the list by hand
 * to be covered.
 */
#include "CardTestSupport.h"

#include "core/L10n.h"
#include "support/TranslationTables.h"
#include "ui/cards/CardActions.h"
#include "ui/cards/CardBodies.h"
#include "ui/cards/CardLook.h"
#include "ui/cards/CardMenu.h"

#include <gtest/gtest.h>

namespace {

// Titles of entries and submenus; the colour notations and the pinboards' names are the user's or
// the colour's own and stay as they are.
void collect(const QList<CardMenu::Entry>& entries, QSet<QString>& out) {
    // Walks submenus depth first. It compares English titles, so the language must be English
    // while the entries are made.
    for (const CardMenu::Entry& e : entries) {
        if (e.kind == CardMenu::Entry::Kind::divider)
            continue;
        out << e.title;
        if (e.title == QStringLiteral("Copy Color As"))
            continue;
        if (e.title == QStringLiteral("Move to Pinboard")) {
            // Only the first child is a text of the program. The submenu must not be empty here,
            // since `first()` needs an element.
            out << e.children.first().title;
            continue;
        }
        collect(e.children, out);
    }
}

} // namespace

// Every text a card shows or offers in English is a key of every string table.
TEST(CardTranslations, EveryCardTextHasATranslationInEveryTable) {
    CardModelFixture f;
    RecordingCardServices services;
    // The language is shared by the whole process, so it is put back once the texts are gathered;
    // later tests would otherwise run in English.
    const AppLanguage previous = L10n::shared().language();
    L10n::shared().setLanguage(AppLanguage::english);

    QSet<QString> texts;
    f.model->setPinboards({{3, QStringLiteral("Work"), 0, 1, QStringLiteral("p3")}});
    ClipItem pinned = CardModelFixture::clip(5, ClipKind::text, QStringLiteral("{\"json\": [1, 2]}"));
    pinned.pinboardID = 3;
    const ClipItem image = CardModelFixture::clip(7, ClipKind::image);
    const QList<ClipItem> clips = {pinned,
                                   CardModelFixture::clip(2, ClipKind::text, QStringLiteral("#FF8000")),
                                   CardModelFixture::clip(3, ClipKind::richText),
                                   CardModelFixture::clip(4, ClipKind::link, QStringLiteral("https://example.org/a b")),
                                   CardModelFixture::clip(6, ClipKind::file, QStringLiteral("/tmp/a.txt")),
                                   image};
    f.model->setClips(clips);
    f.model->select(clips.at(0), false, false);
    f.model->select(clips.at(1), false, true); // two texts: the merge submenus
    const QList<UploadState> states = {UploadState::uploading(), UploadState::failed(QStringLiteral("x")),
                                       UploadState::uploaded(UploadRecord{})};
    for (const ClipItem& clip : clips)
        collect(CardMenu::entries(*f.model, clip, &services, &services), texts);
    // Each pass replaces the state of the one image, found by its uuid, so that the texts of each
    // state are gathered in turn.
    for (const UploadState& state : states) {
        f.model->setUploadStates({{image.uuid, state}});
        collect(CardMenu::imageHostEntries(*f.model, image, &services), texts);
        for (const CardActions::NamedAction& a : CardActions::accessibilityActions(*f.model, image, &services, &services))
            texts << a.name;
        texts << CardLook::uploadBadge(state).tooltip;
    }
    // Once more without a state, for the actions of an image that has no upload.
    f.model->setUploadStates({});
    for (const CardActions::NamedAction& a : CardActions::accessibilityActions(*f.model, image, &services, &services))
        texts << a.name;
    texts << CardActions::accessibleValue(true) << CardActions::accessibleHint() << CardLook::suggestionTooltip({})
          << CardBodies::linkHost(CardModelFixture::clip(8, ClipKind::link, QStringLiteral("word")))
          << CardModelFixture::clip(9, ClipKind::text, QStringLiteral("x")).characterLabel()
          // Drawn or formatted by the cards themselves.
          << QStringLiteral("Text in Image") << QStringLiteral("Suggested for %@") << QStringLiteral("%d characters");
    L10n::shared().setLanguage(previous);
    // Guards against an empty pass: with few or no texts gathered, the table check would succeed
    // without having checked much.
    EXPECT_GT(texts.size(), 50);

    expectEveryTableHolds(texts);
}
