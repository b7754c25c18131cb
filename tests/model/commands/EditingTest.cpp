/*
 * Exercises text edits, renames, new text items and the opening of the editor, with the undo of
 * each change. A command takes a clip as it was read earlier and answers with an outcome: stored,
 * unchanged, write failed or clip gone. Formatted text and link previews live in files, so an edit
 * that replaces one moves the old file to the trash, from where the undo fetches it back. Tests
 * therefore compare the files and the undo stack as well as the row.
 */
#include "CommandTestSupport.h"

#include "core/text/RtfReader.h"
#include "core/text/RtfWriter.h"

#include <QRegularExpression>

class EditingTest : public CommandTest {
protected:
    qint64 addText(const QString& text, const std::optional<QString>& meta = std::nullopt,
                   const std::optional<QString>& title = std::nullopt) {
        ClipItem clip = textClip(text);
        clip.meta = meta;
        clip.title = title;
        return add(clip);
    }
    // Lists the files in the blob folder, so a revision left behind by a refused edit would show
    // up as an extra name.
    QStringList blobNames() { return QDir(database->blobsPath()).entryList(QDir::Files); }
    static QByteArray rtf(const QString& text) { return RtfWriter::write(StyledText(text)); }
};

TEST_F(EditingTest, EditingTextAndItsUndo) {
    const Pinboard board = *store().createPinboard("B", std::nullopt);
    const qint64 id = addText("hello", std::nullopt, QString("T"));
    store().moveClips({id}, board.id);
    refreshNow();
    // Kept both as the clip handed to the edit and as the state that the undo must bring back.
    const ClipItem before = row(id);

    // The title is trimmed at both ends before it is stored, so "  New title \n" becomes "New
    // title".
    EXPECT_EQ(model->commands().editing.applyEdit(before, "hello world", QString("  New title \n"), std::nullopt),
              EditOutcome::stored);
    settle();
    ClipItem after = row(id);
    EXPECT_EQ(after.text, "hello world");
    EXPECT_EQ(after.title, "New title");
    // The fingerprint follows the text. Left at the old value, the clip could no longer be found
    // by what it now says.
    EXPECT_EQ(after.fingerprint, Fingerprint::text("hello world"));
    EXPECT_EQ(after.pinboardID, board.id) << "same clip, same place";
    EXPECT_EQ(after.uuid, before.uuid);
    EXPECT_EQ(undoLabels(), QStringList{"Edit"});
    EXPECT_TRUE(status.shown.empty()) << "an edit says nothing";
    EXPECT_EQ(log.syncDelays, std::vector<double>{5});

    // Saving what is already there writes nothing; formatting means nothing to a plain text clip.
    EXPECT_EQ(model->commands().editing.applyEdit(after, "hello world", QString(" New title "), std::nullopt),
              EditOutcome::unchanged);
    EXPECT_EQ(model->commands().editing.applyEdit(after, "hello world", QString("New title"),
                                                  QByteArray("{\\rtf1 hello world}")),
              EditOutcome::unchanged);
    // Still the one entry of the first edit: the two unchanged calls added nothing to undo.
    EXPECT_EQ(model->undoStack().size(), 1);

    model->undoLast();
    settle();
    after = row(id);
    EXPECT_EQ(after.text, "hello");
    EXPECT_EQ(after.title, "T");
    EXPECT_EQ(after.fingerprint, before.fingerprint);
    EXPECT_EQ(model->lastSelectedID(), id);
    EXPECT_EQ(messages().last(), "Undo Edit");
}

TEST_F(EditingTest, ColourMetaFollowsTheText) {
    struct Case {
        std::optional<QString> meta;
        QString text;
        std::optional<QString> expected;
    };
    // A colour text sets the meta to "color" even over "swift". Other text clears the meta only if
    // it was "color", so "swift" survives plain words.
    const Case cases[] = {
        {std::nullopt, "#FF0000", QString("color")},
        {QString("color"), "plain words", std::nullopt},
        {QString("swift"), "plain words", QString("swift")},
        {QString("swift"), "rgb(1, 2, 3)", QString("color")},
    };
    for (const Case& c : cases) {
        // The prefix makes the stored text differ from the edit, so each case is a real change:
        // "start #FF0000" becomes "#FF0000".
        const qint64 id = addText("start " + c.text, c.meta);
        model->commands().editing.applyEdit(row(id), c.text, std::nullopt, std::nullopt);
        EXPECT_EQ(row(id).meta, c.expected) << c.text.toStdString();
    }
}

// A link keeps being a link only while its text is an address of one of the four schemes.
TEST_F(EditingTest, LinkEditsAndTheirUndo) {
    const QString address = "https://a.example/page";
    struct Case {
        QString text;
        ClipKind kind;
        QString stored;
        std::optional<QString> meta;
        bool keepsPreview;
    };
    // While the clip stays a link, blanks around the address are cut and the meta becomes the new
    // host; a mailto address has no host and so no meta. The ftp scheme or a line break inside the
    // text turns the clip into plain text, stored as typed, and the usual colour rule then
    // applies. Even an empty text is stored.
    const Case cases[] = {
        {"https://b.example/x", ClipKind::link, "https://b.example/x", QString("b.example"), false},
        {" https://b.example/x\n", ClipKind::link, "https://b.example/x", QString("b.example"), false},
        {"mailto:someone@example.org", ClipKind::link, "mailto:someone@example.org", std::nullopt, false},
        {"hello there", ClipKind::text, "hello there", std::nullopt, false},
        {"ftp://a.example/page", ClipKind::text, "ftp://a.example/page", std::nullopt, false},
        {"https://a.example/\nmore", ClipKind::text, "https://a.example/\nmore", std::nullopt, false},
        {"#00FF00", ClipKind::text, "#00FF00", QString("color"), false},
        {"", ClipKind::text, "", std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        raw().exec("DELETE FROM clip");
        // The rows were deleted by raw SQL, behind the model's back, so old undo entries would
        // refer to clips that are gone.
        model->clearUndoStack();
        ClipItem link = withBlob(textClip(address), ClipKind::link, "L-link.png", "preview");
        link.meta = "a.example";
        link.title = "Page";
        const qint64 id = add(link);

        // The title handed in is the one already stored, so what changes in the row comes from the
        // text alone.
        model->commands().editing.applyEdit(row(id), c.text, QString("Page"), std::nullopt);
        const ClipItem after = row(id);
        EXPECT_EQ(after.kind, c.kind);
        EXPECT_EQ(after.text, c.stored);
        EXPECT_EQ(after.meta, c.meta);
        EXPECT_EQ(after.title, "Page");
        EXPECT_EQ(after.blobPath, c.keepsPreview ? std::optional<QString>("L-link.png") : std::nullopt);
        // The preview belongs to the old address. It is moved and not deleted, because the undo
        // below needs the same bytes back.
        EXPECT_EQ(readFile(trashed("L-link.png")), "preview");

        model->undoLast();
        const ClipItem undone = row(id);
        EXPECT_EQ(undone.kind, ClipKind::link);
        EXPECT_EQ(undone.text, address);
        EXPECT_EQ(undone.meta, "a.example");
        EXPECT_EQ(undone.blobPath, "L-link.png");
        // Blob and thumbnail must both return; a row that names a missing file would be a link
        // with a broken preview.
        EXPECT_EQ(readFile(blob("L-link.png")), "preview");
        EXPECT_EQ(readFile(thumb("L-link.png")), "thumb:preview");
    }

    // The same address with blanks around it is no change at all.
    raw().exec("DELETE FROM clip");
    model->clearUndoStack();
    const qint64 id = add(withBlob(textClip(address), ClipKind::link, "L-link.png", "preview"));
    // The text is trimmed before it is compared with the stored address. Without that, this would
    // count as an edit and throw the preview away.
    model->commands().editing.applyEdit(row(id), "  " + address + "\n", std::nullopt, std::nullopt);
    EXPECT_TRUE(model->undoStack().isEmpty());
    EXPECT_EQ(row(id).blobPath, "L-link.png");
}

TEST_F(EditingTest, RichTextRevisionsAndTheirUndo) {
    // Kept so that the file can be compared byte for byte after it has been to the trash and back.
    const QByteArray original = rtf("Bold text");
    ClipItem rich = withBlob(textClip("Bold text"), ClipKind::richText, "R.rtf", original);
    rich.meta = "kept";
    const qint64 id = add(rich);
    refreshNow();

    // The title alone, with no formatting or the same bytes handed in: no new file.
    model->commands().editing.applyEdit(row(id), "Bold text", QString("Title"), std::nullopt);
    // The call above stored the title. This one finds text, title and bytes all as they are, so
    // there is one Edit entry and still one file.
    model->commands().editing.applyEdit(row(id), "Bold text", QString("Title"), original);
    EXPECT_EQ(blobNames(), QStringList{"R.rtf"});
    EXPECT_EQ(undoLabels(), QStringList{"Edit"});

    // The text changes but no formatting is handed in, so the command has to produce the RTF
    // itself.
    model->commands().editing.applyEdit(row(id), "Bold text!", QString("Title"), std::nullopt);
    const ClipItem after = row(id);
    ASSERT_TRUE(after.blobPath);
    // The name is the clip's uuid, a hyphen and eight hex digits. A new name for the revision
    // means the old file is never overwritten, so the undo can bring it back as it was.
    EXPECT_TRUE(QRegularExpression("^" + rich.uuid + "-[0-9a-f]{8}\\.rtf$").match(*after.blobPath).hasMatch())
        << after.blobPath->toStdString();
    EXPECT_EQ(RtfReader::read(readFile(blob(*after.blobPath)))->text(), "Bold text!");
    EXPECT_EQ(after.fingerprint, Fingerprint::text("Bold text!"));
    EXPECT_EQ(after.meta, "kept");
    EXPECT_EQ(readFile(trashed("R.rtf")), original);
    // Remembered now, because after the undo the row names R.rtf again and the revision's name
    // could not be looked up.
    const QString revision = *after.blobPath;

    model->undoLast();
    EXPECT_EQ(row(id).blobPath, "R.rtf");
    EXPECT_EQ(row(id).text, "Bold text");
    EXPECT_EQ(readFile(blob("R.rtf")), original);
    EXPECT_FALSE(QFile::exists(blob(revision))) << "the undo deletes the revision";

    // Formatting handed in by the editor is written as it is; twenty later commands evict the entry
    // and the old file with it.
    const QByteArray formatted = "{\\rtf1\\ansi {\\b Bold} text}";
    // The text is the one the row already holds, so it is the differing bytes that call for a new
    // file.
    model->commands().editing.applyEdit(row(id), "Bold text", std::nullopt, formatted);
    EXPECT_EQ(readFile(blob(*row(id).blobPath)), formatted);
    ASSERT_TRUE(QFile::exists(trashed("R.rtf")));
    // Each number is a new title, so each rename adds an entry. After undoLimit of them there is
    // no room left for the edit that kept R.rtf.
    for (int i = 0; i < AppModel::undoLimit; ++i)
        model->commands().editing.applyRename(row(id), QString::number(i));
    EXPECT_FALSE(QFile::exists(trashed("R.rtf")));
}

// A write the store refuses keeps SQLite's own message; a clip gone since the editor opened is no failure
// of the store. Both are told to the editor, which keeps the typed text.
TEST_F(EditingTest, FailedAndVanishedEdits) {
    const qint64 id = add(withBlob(textClip("Rich"), ClipKind::richText, "R.rtf", rtf("Rich")));
    refreshNow();
    // Only updates are refused, so the row can still be read. The new RTF file is written before
    // the row, which is why the refused edit has a file to take back.
    refuse("UPDATE");
    EXPECT_EQ(model->commands().editing.applyEdit(row(id), "Richer", std::nullopt, std::nullopt),
              EditOutcome::writeFailed);
    EXPECT_EQ(model->commands().editing.applyRename(row(id), QString("name")), EditOutcome::writeFailed);
    EXPECT_EQ(messages(), (QStringList{"Some changes could not be saved. Please try again.",
                                       "Some changes could not be saved. Please try again."}));
    EXPECT_EQ(store().lastWriteFailure(), "Database step failed: disk says no");
    EXPECT_EQ(blobNames(), QStringList{"R.rtf"}) << "the revision written for the refused edit is gone";
    EXPECT_EQ(row(id).text, "Rich");
    EXPECT_TRUE(model->undoStack().isEmpty());
    // The name that refuse built from the event and its default table. Updates work again from
    // here on.
    raw().exec("DROP TRIGGER refuse_UPDATE_clip");

    // Edited, then deleted elsewhere: the undo finds nothing, says so and purges the kept file.
    model->commands().editing.applyEdit(row(id), "Richer", std::nullopt, std::nullopt);
    ASSERT_TRUE(QFile::exists(trashed("R.rtf")));
    // A copy taken before the row goes, just as an open editor holds one; row(id) would give only
    // a default clip later.
    const ClipItem edited = row(id);
    // Puts a known failure on record first. Without it, the last check could not tell whether the
    // steps for the missing clip had recorded one of their own.
    store().reportWriteFailure(DatabaseError::step("database or disk is full"));
    store().deleteClips({id});
    // Drops earlier messages, so that the check for silence below covers just the two calls on the
    // missing clip.
    status.shown.clear();
    EXPECT_EQ(model->commands().editing.applyEdit(edited, "again", std::nullopt, std::nullopt), EditOutcome::clipGone);
    EXPECT_EQ(model->commands().editing.applyRename(edited, QString("again")), EditOutcome::clipGone);
    EXPECT_TRUE(status.shown.empty());
    // The entry is still on the stack although its clip is gone. With nothing to restore, the undo
    // reports that and lets go of the trashed file, which no later undo could use.
    model->undoLast();
    EXPECT_EQ(messages(), QStringList{"Nothing was undone."});
    EXPECT_FALSE(QFile::exists(trashed("R.rtf")));
    EXPECT_EQ(store().lastWriteFailure(), "Database step failed: database or disk is full")
        << "nothing recorded over the real failure";
}

TEST_F(EditingTest, RenamesAndTheirUndo) {
    const qint64 id = addText("image stand-in", std::nullopt, QString("Old"));
    refreshNow();
    // The title is trimmed before the comparison, so " Old " equals "Old" and nothing is written.
    EXPECT_EQ(model->commands().editing.applyRename(row(id), QString(" Old ")), EditOutcome::unchanged);
    EXPECT_TRUE(model->undoStack().isEmpty()) << "same title after trimming";

    model->commands().editing.applyRename(row(id), QString(" \n "));
    EXPECT_EQ(row(id).title, std::nullopt) << "blanks clear the title";
    EXPECT_EQ(model->commands().editing.applyRename(row(id), QString("New")), EditOutcome::stored);
    EXPECT_EQ(undoLabels(), (QStringList{"Rename", "Rename"}));
    // Two undos for two renames: the first takes "New" back to no title, the second brings back
    // "Old".
    model->undoLast();
    model->undoLast();
    settle();
    EXPECT_EQ(row(id).title, "Old");
    EXPECT_EQ(model->lastSelectedID(), id);
}

// New text items: a blank text stores nothing; the same text as a plain clip in the same place updates
// that clip; anything else is kept apart.
TEST_F(EditingTest, NewTextItems) {
    const Pinboard target = *store().createPinboard("Target", std::nullopt);
    const Pinboard other = *store().createPinboard("Other", std::nullopt);
    const Pinboard deleted = *store().createPinboard("Deleted", std::nullopt);
    // Deleted after its id was taken, so the case below can ask for a pinboard that no longer
    // exists; the item then lands in the history instead of failing.
    store().deletePinboard(deleted.id);
    refreshNow();
    EXPECT_EQ(model->commands().editing.createTextItem(" \n\t", QString("t"), std::nullopt), std::nullopt);
    EXPECT_EQ(store().totalClipCount(), 0);

    struct Case {
        const char* name;
        std::function<qint64(const QString& text)> existing; // stores a clip with the same text, or 0
        std::optional<qint64> pinboard;
        // The pinboard where the clip ends up. It differs from the one asked for only when that
        // one has been deleted.
        std::optional<qint64> landsOn;
        bool merges;
    };
    // To be merged, the existing clip must be plain text, not concealed and in the place asked
    // for. The last three cases each break one of these conditions and so get a second row.
    const Case cases[] = {
        {"fresh, into a pinboard", [](const QString&) { return qint64(0); }, target.id, target.id, false},
        {"fresh, for a deleted pinboard", [](const QString&) { return qint64(0); }, deleted.id, std::nullopt, false},
        {"same as a history clip", [this](const QString& t) { return add(textClip(t, 100)); }, std::nullopt,
         std::nullopt, true},
        {"same as a clip on the target",
         [&](const QString& t) {
             const qint64 id = add(textClip(t, 100));
             store().moveClips({id}, target.id);
             // A pin order set by hand, so the undo check can tell the old place, 42, from one
             // given by the merge.
             store().setClipPinOrder(id, 42);
             return id;
         },
         target.id, target.id, true},
        {"same as a concealed clip", [this](const QString& t) { return add(textClip(t, 100), true); }, std::nullopt,
         std::nullopt, false},
        {"same as a link",
         [this](const QString& t) {
             ClipItem link = textClip(t, 100);
             link.kind = ClipKind::link;
             return add(link);
         },
         std::nullopt, std::nullopt, false},
        {"same as a clip on another pinboard",
         [&](const QString& t) {
             const qint64 id = add(textClip(t, 100));
             store().moveClips({id}, other.id);
             return id;
         },
         std::nullopt, std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        model->clearUndoStack();
        // The case's name serves as its text. Clips of earlier cases stay in the store, and two
        // cases with the same text could merge with each other.
        const QString text = QString::fromLatin1(c.name);
        const qint64 existing = c.existing(text);
        // The state the undo of a merge has to return to; unused fields stay at their defaults
        // when the case stores nothing first.
        const ClipItem before = existing ? row(existing) : ClipItem{};
        // Counted after the existing clip is stored, so a merge must leave the number as it is and
        // a new row must raise it by one.
        const int count = store().totalClipCount();

        const std::optional<qint64> id = model->commands().editing.createTextItem(text, QString(" Title "), c.pinboard);
        settle();
        ASSERT_TRUE(id);
        const ClipItem made = row(*id);
        EXPECT_EQ(made.pinboardID, c.landsOn);
        EXPECT_EQ(made.title, "Title");
        EXPECT_EQ(made.sourceAppName, "Sorvanta");
        EXPECT_EQ(model->lastSelectedID(), *id);
        EXPECT_EQ(store().totalClipCount(), count + (c.merges ? 0 : 1));
        // A merge answers with the id of the old clip. Otherwise the new clip's fingerprint is
        // taken from its uuid, a colon and the text, because the text's own fingerprint would be
        // the same as that of an equal clip.
        if (c.merges)
            EXPECT_EQ(*id, existing);
        else if (existing)
            EXPECT_EQ(made.fingerprint, Fingerprint::text(made.uuid + ":" + text))
                << "kept apart by its own fingerprint";

        // One undo has two meanings here: it removes a row that was newly made, but for a merge it
        // keeps the row and puts back title, pinboard and pin order.
        model->undoLast();
        settle();
        if (!c.merges) {
            EXPECT_FALSE(store().fetchClip(*id)) << "the new row goes";
            continue;
        }
        const ClipItem undone = row(existing);
        EXPECT_EQ(undone.title, before.title);
        EXPECT_EQ(undone.pinboardID, before.pinboardID);
        EXPECT_EQ(undone.pinOrder, before.pinOrder);
        // What the store rewrote for good stays: the clip remains at the top of the history.
        EXPECT_EQ(undone.createdAt, made.createdAt);
        EXPECT_EQ(undone.sourceAppName, "Sorvanta");
    }

    // New items follow the same colour rule as edits.
    const std::optional<qint64> colour =
        model->commands().editing.createTextItem("#123456", std::nullopt, std::nullopt);
    EXPECT_EQ(row(*colour).meta, "color");
}

TEST_F(EditingTest, TheEditorOpensOnTheRightClipAndMode) {
    // Longer than the preview limit, so the model lists only a cut copy. Opening the editor on
    // that copy and saving it would lose the rest of the text.
    const QString longText = QString(AppModel::previewTextLimit + 5, u'e');
    const QList<qint64> ids = addTexts({longText, "second", "third"});
    // The 0 makes this the newest clip and therefore the first card, which the last case relies
    // on.
    ClipItem image = withBlob(textClip("", 0), ClipKind::image, "I.png", "i");
    const qint64 imageID = add(image);
    refreshNow(false);
    // Drops what the refresh logged, so the first name checked at the end comes from editSelected.
    log.calls.clear();

    struct Case {
        QList<qint64> selection;
        ClipEditorMode::Kind kind;
        qint64 clip;
    };
    // A picture opens in rename mode and a text clip in edit mode.
    const Case cases[] = {
        {{ids[2], ids[0]}, ClipEditorMode::Kind::edit, ids[0]}, // several: the one chosen last
        {{imageID}, ClipEditorMode::Kind::rename, imageID},
        {{}, ClipEditorMode::Kind::rename, imageID}, // nothing selected: the first card
    };
    for (const Case& c : cases) {
        selectIDs(c.selection);
        if (c.selection.isEmpty())
            model->setLastSelectedID(std::nullopt);
        model->commands().editing.editSelected();
        ASSERT_FALSE(editor.opened.empty());
        EXPECT_EQ(editor.opened.back().kind, c.kind);
        EXPECT_EQ(editor.opened.back().clip.id, c.clip);
    }
    EXPECT_EQ(editor.opened[0].clip.text, longText) << "a cut text is edited whole";
    EXPECT_EQ(log.names().first(), "panel.hide") << "hidden without giving the focus back";

    // The mode is passed on as given: 42 need not be an existing pinboard for the editor to
    // receive it.
    model->commands().editing.openEditor(ClipEditorMode::newItem(42));
    EXPECT_EQ(editor.opened.back().pinboardID, 42);
}
