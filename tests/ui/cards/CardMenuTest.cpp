/*
 * Builds a card's menu as a list of entries from the model, the clip and the services, then
 * compares its titles or runs single entries. What an entry did is read from the recording
 * services, the fixture's paste recorder or the model itself. The entries depend on the clip's
 * kind, the selection, the pinboards and the upload state, so each test sets these before it asks
 * for the menu. One test turns the entries into a QMenu, and the last one gathers their symbols.
 */
#include "CardTestSupport.h"

#include "ui/cards/CardLook.h"
#include "ui/cards/CardMenu.h"
#include "ui/shared/Symbols.h"

#include <QMenu>
#include <gtest/gtest.h>

namespace {

using Entry = CardMenu::Entry;

// Titles of the entries, dividers as "-", submenus with a trailing " >".
QStringList titles(const QList<Entry>& entries) {
    QStringList out;
    for (const Entry& e : entries) {
        if (e.kind == Entry::Kind::divider)
            out << QStringLiteral("-");
        else
            out << e.title + (e.kind == Entry::Kind::submenu ? QStringLiteral(" >") : QString());
    }
    return out;
}

// Searches this level only, not the submenus, and returns the first match or null. The pointer
// leads into the given list, so the list has to be kept in a variable for as long as the pointer
// is used.
const Entry* find(const QList<Entry>& entries, const QString& title) {
    for (const Entry& e : entries) {
        if (e.title == title)
            return &e;
    }
    return nullptr;
}

} // namespace

TEST(CardMenu, EntriesByKind) {
    CardModelFixture f;
    RecordingCardServices services;
    f.model->setPinboards({{3, QStringLiteral("Work"), 0, 1, QStringLiteral("p3")}});
    // Entries that are not about the kind: paste, copy, rename, pinboards, delete.
    const QStringList head = {QStringLiteral("Paste"), QStringLiteral("Paste as Plain Text"),
                              QStringLiteral("Paste as Stack"), QStringLiteral("-"), QStringLiteral("Copy"),
                              QStringLiteral("Copy as Plain Text")};
    const QStringList tail = {QStringLiteral("-"), QStringLiteral("Rename…"), QStringLiteral("-"),
                              QStringLiteral("Move to Pinboard >"), QStringLiteral("-"), QStringLiteral("Delete")};
    const QStringList opening = {QStringLiteral("-"), QStringLiteral("Open"), QStringLiteral("Open With >")};
    const QStringList image = {QStringLiteral("Copy Text in Image"), QStringLiteral("Rotate Right"),
                               QStringLiteral("Rotate Left"), QStringLiteral("-"), QStringLiteral("Image Hosting >")};
    const QString transform = QStringLiteral("Transform >");
    const QString edit = QStringLiteral("Edit…");
    // Puts "Edit…" at index 1, right after the opening divider, so it shares a group with
    // "Rename…": "-", "Edit…", "Rename…", "-" and so on.
    auto editTail = [&] {
        QStringList t = tail;
        t.insert(1, edit);
        return t;
    };
    ClipItem pinned = CardModelFixture::clip(5);
    pinned.pinboardID = 3;
    struct Case {
        const char* name;
        ClipItem clip;
        QStringList expected;
    };
    // Files and images have neither "Transform" nor "Edit…", while links have both and can be
    // opened as well. A pinned clip also gets "Remove from Pinboard" ahead of the move submenu;
    // its tail is spelled out because that entry sits in the middle.
    const std::vector<Case> cases = {
        {"text", CardModelFixture::clip(1), head + QStringList{transform} + editTail()},
        {"colour text", CardModelFixture::clip(2, ClipKind::text, QStringLiteral("#FF8000")),
         head + QStringList{QStringLiteral("Copy Color As >"), transform} + editTail()},
        {"rich text", CardModelFixture::clip(3, ClipKind::richText), head + QStringList{transform} + editTail()},
        {"link", CardModelFixture::clip(4, ClipKind::link, QStringLiteral("https://example.org")),
         head + QStringList{transform} + opening + editTail()},
        {"file", CardModelFixture::clip(6, ClipKind::file, QStringLiteral("/tmp/a.txt")), head + opening + tail},
        {"image", CardModelFixture::clip(7, ClipKind::image), head + image + opening + tail},
        {"pinned text", pinned,
         head + QStringList{transform} +
             QStringList{QStringLiteral("-"), edit, QStringLiteral("Rename…"), QStringLiteral("-"),
                         QStringLiteral("Remove from Pinboard"), QStringLiteral("Move to Pinboard >"),
                         QStringLiteral("-"), QStringLiteral("Delete")}},
    };
    for (const Case& c : cases) {
        // The model holds just the clip in question, so nothing left from the round before can add
        // entries.
        f.model->setClips({c.clip});
        EXPECT_EQ(titles(CardMenu::entries(*f.model, c.clip, &services, &services)), c.expected) << c.name;
    }

    // Keys and the destructive entry.
    const QList<Entry> text = CardMenu::entries(*f.model, CardModelFixture::clip(1), &services, &services);
    EXPECT_EQ(find(text, QStringLiteral("Paste"))->key, QKeySequence(Qt::Key_Return));
    EXPECT_EQ(find(text, QStringLiteral("Delete"))->key, QKeySequence(Qt::CTRL | Qt::Key_Backspace));
    EXPECT_TRUE(find(text, QStringLiteral("Delete"))->destructive);
}

TEST(CardMenu, SelectionCommandsFocusTheClickedCardButMergeKeepsTheSelection) {
    CardModelFixture f;
    RecordingCardServices services;
    const QList<ClipItem> clips = f.show(5);
    AppModel& m = *f.model;
    m.select(clips.at(0), false, false);
    m.select(clips.at(1), false, true);
    m.select(clips.at(2), false, true);
    // The menu belongs to the fifth card while the first three are selected. That tells entries
    // that act on the selection from those that act on the clicked card.
    const QList<Entry> menu = CardMenu::entries(m, clips.at(4), &services, &services);
    const Entry* mergeCopy = find(menu, QStringLiteral("Merge & Copy"));
    ASSERT_NE(mergeCopy, nullptr) << "three selected texts can merge";
    EXPECT_EQ(titles(mergeCopy->children), (QStringList{QStringLiteral("New Line"), QStringLiteral("Blank Lines"),
                                                        QStringLiteral("Spaces"), QStringLiteral("Commas"),
                                                        QStringLiteral("Tabs")}));
    // The first separator is "New Line", hence the "\n" between the texts. The clips run from the
    // newest down, so the first three are clips 5, 4 and 3.
    mergeCopy->children.first().run();
    ASSERT_EQ(f.paste.texts.size(), 1u);
    EXPECT_EQ(f.paste.texts[0].first, QStringLiteral("clip 5\nclip 4\nclip 3")) << "the three selected, in order";

    // Has to come after the merge: running it replaces the three selected cards with the clicked
    // one. The single-selection check below relies on that state.
    find(menu, QStringLiteral("Copy"))->run();
    ASSERT_EQ(services.copies.size(), 1u);
    EXPECT_EQ(services.copies[0].first, QList<qint64>{clips.at(4).id}) << "only the clicked card";
    EXPECT_EQ(m.selectedIDs(), QSet<qint64>{clips.at(4).id});

    // A single selected text: no merging.
    const QList<Entry> single = CardMenu::entries(m, clips.at(4), &services, &services);
    EXPECT_EQ(find(single, QStringLiteral("Merge & Paste")), nullptr);

    // The pinboard submenu marks the clicked card's pinboard.
    m.setPinboards({{3, QStringLiteral("Work"), 0, 1, QStringLiteral("p3")},
                    {4, QStringLiteral("Home"), 1, 2, QStringLiteral("p4")}});
    // Only this copy is pinned, the model's own clip is not. The check mark therefore has to
    // follow the clip handed to entries().
    ClipItem pinned = clips.at(3);
    pinned.pinboardID = 4;
    const QList<Entry> pinnedMenu = CardMenu::entries(m, pinned, &services, &services);
    const Entry* boards = find(pinnedMenu, QStringLiteral("Move to Pinboard"));
    ASSERT_NE(boards, nullptr);
    EXPECT_EQ(titles(boards->children),
              (QStringList{QStringLiteral("Clipboard"), QStringLiteral("-"), QStringLiteral("Work"), QStringLiteral("Home")}));
    // Indexes 0 and 1 are "Clipboard" and the divider. The boards follow: "Work" with id 3 stays
    // unmarked, and "Home" with id 4 gets the mark.
    EXPECT_EQ(boards->children.at(2).symbol, QString());
    EXPECT_EQ(boards->children.at(3).symbol, QStringLiteral("checkmark"));
}

// The built menu shows each title as it is: an "&" is no mnemonic marker ("Merge & Paste", an application or a
// pinboard named with one).
TEST(CardMenu, BuiltMenusShowTitlesWithoutMnemonics) {
    CardModelFixture f;
    RecordingCardServices services;
    const QList<ClipItem> clips = f.show(3);
    AppModel& m = *f.model;
    m.setPinboards({{3, QStringLiteral("Tom & Jerry"), 0, 1, QStringLiteral("p3")}});
    // Two texts have to be selected for the merge entries, with their "&", to appear at all.
    m.select(clips.at(0), false, false);
    m.select(clips.at(1), false, true);
    const QList<Entry> entries = CardMenu::entries(m, clips.at(0), &services, &services);
    // Built without a parent, so the pointer here owns the menu.
    std::unique_ptr<QMenu> menu(CardMenu::build(entries, nullptr));
    QStringList shown;
    // A std::function because the lambda calls itself for each submenu: the pinboard's name is one
    // level down.
    std::function<void(const QMenu*)> walk = [&](const QMenu* level) {
        for (const QAction* a : level->actions()) {
            if (a->isSeparator())
                continue;
            // What the menu draws: the text with its mnemonic markers taken out.
            shown << a->iconText();
            if (a->menu())
                walk(a->menu());
        }
    };
    walk(menu.get());
    // A single "&" in the menu text would be taken for a marker and vanish from the shown title.
    // Only a doubled one comes out as "&", so these titles are found only if they were escaped.
    for (const char* title : {"Merge & Paste", "Merge & Copy", "Tom & Jerry"})
        EXPECT_TRUE(shown.contains(QString::fromUtf8(title))) << title << " in " << shown.join(u'|').toStdString();
}

TEST(CardMenu, ColourNotationsAreWrittenConcealedWhenTheClipIs) {
    CardModelFixture f;
    RecordingCardServices services;
    const ClipItem colour = CardModelFixture::clip(2, ClipKind::text, QStringLiteral("#FF8000"));
    f.model->setClips({colour});
    // Marks the clip as concealed. The recorder keeps each written text together with a flag that
    // says whether it was written concealed.
    services.concealedIDs = {colour.id};
    const QList<Entry> menu = CardMenu::entries(*f.model, colour, &services, &services);
    const Entry* notations = find(menu, QStringLiteral("Copy Color As"));
    ASSERT_NE(notations, nullptr);
    ASSERT_EQ(notations->children.size(), 3);
    EXPECT_EQ(notations->children.at(0).title, QStringLiteral("#FF8000"));
    EXPECT_TRUE(notations->children.at(1).title.startsWith(QStringLiteral("rgb(")));
    EXPECT_TRUE(notations->children.at(2).title.startsWith(QStringLiteral("hsl(")));
    notations->children.at(0).run();
    // The menu is already built at this point, yet the next entry must write without the flag.
    // Concealment is thus asked for when an entry runs, not when the menu is made.
    services.concealedIDs.clear();
    notations->children.at(2).run();
    ASSERT_EQ(services.texts.size(), 2u);
    EXPECT_EQ(services.texts[0], std::make_pair(QStringLiteral("#FF8000"), true));
    EXPECT_FALSE(services.texts[1].second);
}

TEST(CardMenu, ImageHostingByUploadState) {
    CardModelFixture f;
    RecordingCardServices services;
    const ClipItem image = CardModelFixture::clip(7, ClipKind::image);
    f.model->setClips({image});
    // Builds the entries anew on each call, so every check sees the upload state set just before
    // it.
    auto menu = [&] { return CardMenu::imageHostEntries(*f.model, image, &services); };
    EXPECT_EQ(titles(menu()), QStringList{QStringLiteral("Upload")});
    f.model->setUploadStates({{image.uuid, UploadState::uploading()}});
    ASSERT_EQ(menu().size(), 1);
    EXPECT_EQ(menu().first().title, QStringLiteral("Uploading…"));
    // The title alone would not do: the entry stays visible during an upload but cannot be chosen.
    EXPECT_FALSE(menu().first().enabled);
    f.model->setUploadStates({{image.uuid, UploadState::failed(QStringLiteral("no"))}});
    EXPECT_EQ(titles(menu()), QStringList{QStringLiteral("Retry Upload")});
    menu().first().run();
    f.model->setUploadStates({{image.uuid, UploadState::uploaded(UploadRecord{})}});
    EXPECT_EQ(titles(menu()), (QStringList{QStringLiteral("Copy Link"), QStringLiteral("Copy Markdown Link"),
                                           QStringLiteral("-"), QStringLiteral("Open Link"), QStringLiteral("-"),
                                           QStringLiteral("Delete Uploaded Copy")}));
    // Index 1 is "Copy Markdown Link" and the last entry is "Delete Uploaded Copy".
    menu().at(1).run();
    menu().last().run();
    // "upload 7" comes from the retry further up. The delete entry adds no call; it only leaves
    // the image in the model as a pending deletion.
    EXPECT_EQ(services.calls, (QStringList{QStringLiteral("upload 7"), QStringLiteral("markdown 7")}));
    EXPECT_EQ(f.model->pendingUploadDeletion(), image) << "deleting asks first";
}

TEST(CardMenu, TransformsReadTheWholeTextOfACutClipWithinTheLimit) {
    CardModelFixture f;
    RecordingCardServices services;
    // Seven characters before the filling and two after it make 59,989 in all. That length must
    // still be read whole, while 70,000 must not.
    const QString json = QStringLiteral("{\"k\": \"") + QString(59'980, u'v') + QStringLiteral("\"}");
    // The store gets the full text; the model is later shown a shortened clip under the same id.
    ClipItem stored = CardModelFixture::clip(0, ClipKind::text, json);
    stored.fingerprint = Fingerprint::text(json);
    stored.uuid = stored.fingerprint.left(12);
    stored.createdAt = Date::fromSeconds(1'700'000'000);
    const qint64 id = f.store.insertClip(stored, false, false).id;

    // Takes the clip by value because it gives it the id of the stored row, through which the full
    // text can be found. Without a "Transform" entry the result is an empty list.
    auto transforms = [&](ClipItem shown) {
        shown.id = id;
        f.model->setClips({shown});
        const QList<Entry> menu = CardMenu::entries(*f.model, shown, &services, &services);
        const Entry* t = find(menu, QStringLiteral("Transform"));
        return t ? titles(t->children) : QStringList();
    };
    // The panel holds a cut text that is no JSON on its own.
    ClipItem cut = stored;
    // The first 100 characters open an object and a string but close neither, so a JSON transform
    // can only come from the stored text.
    cut.text = json.left(100);
    cut.isTextTruncated = true;
    cut.fullCharacterCount = int(json.size());
    const QStringList whole = transforms(cut);
    EXPECT_TRUE(whole.join(u'|').contains(QStringLiteral("JSON"))) << whole.join(u'|').toStdString();

    // Only the stated length changes; the stored text is still 59,989 characters of valid JSON.
    // The count on the clip is therefore what decides whether the full text is used.
    cut.fullCharacterCount = 70'000;
    EXPECT_FALSE(transforms(cut).join(u'|').contains(QStringLiteral("JSON")));
}

TEST(CardSymbols, EverySymbolTheCardsUseCanBeDrawn) {
    CardModelFixture f;
    RecordingCardServices services;
    f.model->setPinboards({{3, QStringLiteral("Work"), 0, 1, QStringLiteral("p3")}});
    QSet<QString> menuSymbols;
    // Calls itself for the children, so symbols inside submenus, such as the check mark of the
    // current pinboard, are gathered too.
    std::function<void(const QList<Entry>&)> collect = [&](const QList<Entry>& list) {
        for (const Entry& e : list) {
            if (!e.symbol.isEmpty())
                menuSymbols.insert(e.symbol);
            collect(e.children);
        }
    };
    for (ClipKind kind : ClipKinds::all()) {
        // The text clip is a colour, which brings in the "Copy Color As" submenu as well.
        ClipItem c = CardModelFixture::clip(1, kind, kind == ClipKind::text ? QStringLiteral("#FF8000") : QString());
        // Pinned to the listed board, so that the menu has an entry for removing it and a marked
        // one in the submenu.
        c.pinboardID = 3;
        f.model->setClips({c});
        // Two states because they lead to different entries for an image: link and delete entries
        // once uploaded, the retry after a failure.
        for (const UploadState& state : {UploadState::uploaded(UploadRecord{}), UploadState::failed({})}) {
            f.model->setUploadStates({{c.uuid, state}});
            collect(CardMenu::entries(*f.model, c, &services, &services));
        }
    }
    // Menus draw our own pictures only: a desktop without an icon theme shows them too.
    for (const QString& s : menuSymbols)
        EXPECT_TRUE(Symbols::has(s)) << s.toStdString();

    // Painted symbols are always our own.
    QStringList painted = {QStringLiteral("sparkles"), QStringLiteral("link"),
                           QStringLiteral("exclamationmark.triangle.fill"), QStringLiteral("globe"),
                           QStringLiteral("photo"), QStringLiteral("doc.fill"), QStringLiteral("doc.on.doc.fill"),
                           QStringLiteral("text.viewfinder")};
    // The symbol of each kind is added in a loop over all kinds, so a new kind is checked without
    // a change to this list.
    for (ClipKind kind : ClipKinds::all())
        painted << CardLook::kindSymbol(kind);
    for (const QString& s : painted)
        EXPECT_TRUE(Symbols::has(s)) << s.toStdString();
}
