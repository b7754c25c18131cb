/*
 * Checks what merging a selection and transforming a clip's text leave behind in the clipboard and
 * paste logs, the clip store, the blob folder and the undo stack. Merged text goes out through the
 * logs and is joined in selection order. A transform either copies its result or rewrites the
 * clip's row. When the rewrite gives the clip another file or none, the old file waits in the
 * trash until the undo puts it back or purges it. A ClipItem held by a test is a snapshot, so rows
 * are read again after a command has run.
 */
#include "CommandTestSupport.h"

#include "core/text/RtfReader.h"
#include "core/text/RtfWriter.h"

class MergeTest : public CommandTest {};

// The texts join in the order the user chose them, whatever their order on screen.
TEST_F(MergeTest, SeparatorsAndSelectionOrder) {
    // Three characters over the preview limit, so the list holds only a cut version and the merge
    // has to fetch the rest from the store.
    const QString longText = QString(AppModel::previewTextLimit + 3, u'L');
    const QList<qint64> ids = addTexts({"A", "B", "C", longText, ""});
    refreshNow();
    // Chosen as A, C, B although the clips were added as A, B, C; the merged texts below must
    // follow the choice.
    selectIDs({ids[0], ids[2], ids[1]});
    ASSERT_TRUE(model->commands().pasting.canMergeSelection());

    struct Case {
        MergeSeparator separator;
        QString merged;
    };
    const Case cases[] = {
        {MergeSeparator::newline, "A\nC\nB"}, {MergeSeparator::doubleNewline, "A\n\nC\n\nB"},
        {MergeSeparator::space, "A C B"},     {MergeSeparator::comma, "A, C, B"},
        {MergeSeparator::tab, "A\tC\tB"},
    };
    for (const Case& c : cases) {
        model->commands().pasting.mergeAndCopy(c.separator);
        ASSERT_FALSE(log.copiedTexts.empty());
        EXPECT_EQ(log.copiedTexts.back().first, c.merged) << MergeSeparators::rawValue(c.separator).toStdString();
        // The second value is the concealed mark; none of A, B and C is concealed.
        EXPECT_FALSE(log.copiedTexts.back().second);
    }

    // An empty text takes no part; a cut one takes part whole; a concealed one marks the result.
    selectIDs({ids[4], ids[3]});
    // Only one non-empty text is left, too few to offer a merge. Calling the command anyway copies
    // that text alone, with no separator added.
    EXPECT_FALSE(model->commands().pasting.canMergeSelection());
    model->commands().pasting.mergeAndCopy(MergeSeparator::comma);
    EXPECT_EQ(log.copiedTexts.back().first, longText);
    // The mark goes straight into the table, so the result can only come out concealed if the
    // command looks it up in the store.
    raw().exec(QStringLiteral("INSERT INTO clipConcealed (clipID) VALUES (%1)").arg(ids[1]));
    selectIDs({ids[0], ids[1]});
    model->commands().pasting.mergeAndCopy(MergeSeparator::space);
    // One concealed part is enough: A is not concealed, B is.
    EXPECT_TRUE(log.copiedTexts.back().second);

    // Only empty texts: nothing at all.
    const size_t copies = log.copiedTexts.size();
    selectIDs({ids[4]});
    model->commands().pasting.mergeAndCopy(MergeSeparator::space);
    model->commands().pasting.mergeAndPaste(MergeSeparator::space);
    // Gives a delayed paste the time to run, so the empty log shows that none was queued.
    scheduler.advance(1);
    EXPECT_EQ(log.copiedTexts.size(), copies);
    EXPECT_TRUE(log.pasted.empty());
}

// The paste comes in two steps: the panel is hidden at once, and the merged text is handed over
// only after pasteHandOverSeconds. The clip that is pasted exists just for that moment.
TEST_F(MergeTest, PasteHidesThePanelAndPastesPlainTextThatIsNeverStored) {
    const QList<qint64> ids = addTexts({"one", "two"});
    refreshNow();
    selectIDs({ids[1], ids[0]});
    // Drops the calls made so far, so the names checked below come from the merge alone.
    log.calls.clear();
    const int count = store().totalClipCount();

    model->commands().pasting.mergeAndPaste(MergeSeparator::newline);
    EXPECT_EQ(log.names(), QStringList{"panel.hide"});
    // The time is moved by hand; before this step nothing but the hiding of the panel may have
    // happened.
    scheduler.advance(AppModel::pasteHandOverSeconds);
    ASSERT_EQ(log.pasted.size(), 1u);
    ASSERT_EQ(log.pasted[0].size(), 1);
    const ClipItem merged = log.pasted[0][0];
    EXPECT_EQ(merged.text, "two\none");
    // Id 0, no uuid and no fingerprint: the merged clip stands for no row, and the unchanged clip
    // count confirms that none was added.
    EXPECT_EQ(merged.id, 0);
    EXPECT_TRUE(merged.uuid.isEmpty());
    EXPECT_TRUE(merged.fingerprint.isEmpty());
    EXPECT_TRUE(log.pastePlain) << "always plain text";
    EXPECT_EQ(store().totalClipCount(), count);
    EXPECT_TRUE(model->undoStack().isEmpty());

    // Another paste service: the panel is left alone.
    NeighbourLog other(clock);
    log.calls.clear();
    // The selection "two", "one" is still in force. With a paste service passed in, the text goes
    // there and the main log receives neither a panel call nor a paste.
    model->commands().pasting.mergeAndPaste(MergeSeparator::space, &other);
    scheduler.advance(1);
    EXPECT_TRUE(log.calls.empty());
    ASSERT_EQ(other.pasted.size(), 1u);
    EXPECT_EQ(other.pasted[0][0].text, "two one");
}

class TransformTest : public CommandTest {
protected:
    // Real RTF, because a transform of rich text is checked by reading the written file back.
    static QByteArray rtf(const QString& text) { return RtfWriter::write(StyledText(text)); }
    // Stores a clip with the file its kind needs: rich text gets an .rtf holding the same text as
    // the row, a link gets a preview image with dummy bytes, plain text gets none. The text of a
    // link is not checked to be an address, which the base64Decode case relies on.
    qint64 addKind(ClipKind kind, const QString& text) {
        ClipItem clip = textClip(text, 50);
        clip.title = "Title";
        if (kind == ClipKind::richText)
            return add(withBlob(clip, kind, clip.uuid + ".rtf", rtf(text)));
        if (kind == ClipKind::link)
            return add(withBlob(clip, kind, clip.uuid + "-link.png", "preview"));
        clip.kind = kind;
        return add(clip);
    }
};

// Every transform on every kind that can be edited: the text is replaced in place, the kind and
// preview follow the editing rules, and the undo puts back text, kind, meta and files.
TEST_F(TransformTest, EachTransformOnEachEditableKind) {
    struct Case {
        TextTransform transform;
        QString text;                        // for text and rich text
        QString link;                        // for a link
        std::optional<ClipKind> linkBecomes; // none: the transform cannot apply
    };
    const Case cases[] = {
        {TextTransform::uppercase, "mixed Case words", "https://example.com/path", ClipKind::link},
        {TextTransform::lowercase, "MIXED Case", "https://Example.com/Path", ClipKind::link},
        {TextTransform::titleCase, "three little words", "https://example.com/path", ClipKind::link},
        {TextTransform::camelCase, "three little words", "https://example.com/some-path", ClipKind::text},
        {TextTransform::snakeCase, "Three Little Words", "https://example.com/some-path", ClipKind::text},
        {TextTransform::kebabCase, "Three Little Words", "https://example.com/some_path", ClipKind::text},
        {TextTransform::trimWhitespace, "  padded  \n\n\nlines  ", " https://example.com/ ", ClipKind::link},
        {TextTransform::formatJSON, "{\"a\":1,\"b\":[1,2]}", "https://example.com/", std::nullopt},
        {TextTransform::minifyJSON, "{\n  \"a\": 1\n}", "https://example.com/", std::nullopt},
        // ":" is kept, so the result still parses as an https address (without a host).
        {TextTransform::urlEncode, "a b&c", "https://example.com/", ClipKind::link},
        {TextTransform::urlDecode, "a%20b%26c", "https://example.com/a%20b", ClipKind::text},
        {TextTransform::base64Encode, "hello", "https://example.com/", ClipKind::text},
        {TextTransform::base64Decode, "aGVsbG8gd29ybGQ=", "aHR0cHM6Ly9leGFtcGxlLm9yZy8=", ClipKind::link},
    };
    // Thirteen transforms on three kinds give 39 rounds, all on the same model and store. The
    // clips pile up, so a round looks only at its own id.
    for (const Case& c : cases) {
        for (ClipKind kind : {ClipKind::text, ClipKind::richText, ClipKind::link}) {
            const QString label = TextTransforms::label(c.transform);
            SCOPED_TRACE(label.toStdString() + " on " + ClipKinds::rawValue(kind).toStdString());
            // Without this, the check for exactly one undo label would also count entries of
            // earlier rounds.
            model->clearUndoStack();
            status.shown.clear();
            const QString input = kind == ClipKind::link ? c.link : c.text;
            const qint64 id = addKind(kind, input);
            const ClipItem before = row(id);
            refreshNow();

            // The last argument chooses between replacing the clip's text (true) and copying the
            // result (false).
            model->commands().transforms.applyTransform(c.transform, before, true);
            settle();
            const ClipItem after = row(id);
            ASSERT_FALSE(status.shown.empty());
            // JSON transforms cannot read an address. A refusal must leave the whole row equal to
            // the snapshot and add no undo entry.
            if (kind == ClipKind::link && !c.linkBecomes) {
                EXPECT_EQ(status.shown.back().message, "Could not transform this text.");
                EXPECT_EQ(after, before);
                EXPECT_TRUE(model->undoStack().isEmpty());
                continue;
            }
            // Expected text comes from the same transform functions, so this test is about storing
            // the result, not about the wording of each transform. The value is present because
            // the case that cannot apply has left the loop round already.
            const QString result = *TextTransforms::apply(c.transform, input);
            const ClipKind expectedKind = kind == ClipKind::link ? *c.linkBecomes : kind;
            EXPECT_EQ(status.shown.back().message, label);
            EXPECT_EQ(status.shown.back().symbol, "wand.and.stars");
            EXPECT_EQ(after.kind, expectedKind) << after.text.toStdString();
            // A link is stored without surrounding blanks, other kinds exactly as transformed. The
            // fingerprint has to match the text as stored, after that trimming.
            EXPECT_EQ(after.text, expectedKind == ClipKind::link ? result.trimmed() : result);
            EXPECT_EQ(after.fingerprint, Fingerprint::text(after.text));
            EXPECT_EQ(after.title, "Title");
            EXPECT_EQ(after.uuid, before.uuid);
            EXPECT_EQ(after.createdAt, before.createdAt) << "the card keeps its place";
            if (kind == ClipKind::richText) {
                ASSERT_TRUE(after.blobPath);
                // The new RTF gets a name of its own instead of overwriting the old file, which
                // the undo still needs.
                EXPECT_NE(after.blobPath, before.blobPath);
                EXPECT_EQ(RtfReader::read(readFile(blob(*after.blobPath)))->text(), result);
            }
            if (kind == ClipKind::link) {
                const bool sameAddress = expectedKind == ClipKind::link && after.text == before.text.trimmed();
                EXPECT_EQ(after.blobPath, sameAddress ? before.blobPath : std::nullopt);
            }
            // A file the clip no longer uses is moved to the trash, not deleted, so the undo can
            // bring it back.
            if (after.blobPath != before.blobPath)
                EXPECT_TRUE(QFile::exists(trashed(*before.blobPath)));
            ASSERT_EQ(undoLabels(), QStringList{label});

            model->undoLast();
            settle();
            const ClipItem undone = row(id);
            EXPECT_EQ(undone.text, before.text);
            EXPECT_EQ(undone.kind, before.kind);
            EXPECT_EQ(undone.meta, before.meta);
            EXPECT_EQ(undone.blobPath, before.blobPath);
            EXPECT_EQ(undone.fingerprint, before.fingerprint);
            // The old path in the row is not enough: the file itself must be back in the blob
            // folder.
            EXPECT_TRUE(!before.blobPath || QFile::exists(blob(*before.blobPath)));
            if (after.blobPath && after.blobPath != before.blobPath)
                EXPECT_FALSE(QFile::exists(blob(*after.blobPath))) << "the revision goes with the undo";
            // The undo also selects the clip it restored.
            EXPECT_EQ(model->lastSelectedID(), id);
        }
    }
}

// Images and files are never transformed: their fingerprint is their content's, not a text's.
TEST_F(TransformTest, RefusedOnImagesAndFiles) {
    ClipItem image = withBlob(textClip("photo name"), ClipKind::image, "I.png", "png");
    image.fingerprint = Fingerprint::data("png");
    ClipItem file = textClip("/home/me/notes.txt");
    file.kind = ClipKind::file;
    for (const ClipItem& clip : {image, file}) {
        const qint64 id = add(clip);
        const ClipItem before = row(id);
        // Both ways are refused, replacing as well as copying, and each gives exactly one message.
        for (bool replace : {true, false}) {
            status.shown.clear();
            model->commands().transforms.applyTransform(TextTransform::uppercase, before, replace);
            EXPECT_EQ(row(id), before);
            ASSERT_EQ(status.shown.size(), 1u);
            EXPECT_EQ(status.shown[0].message, "Could not transform this text.");
            EXPECT_EQ(status.shown[0].tint, StatusTint::refused);
        }
    }
    EXPECT_TRUE(log.copiedTexts.empty());
    EXPECT_TRUE(model->undoStack().isEmpty());
}

TEST_F(TransformTest, MetaPreviewAndUnchangedResults) {
    // A colour notation gets the colour meta; a result that is no colour loses it; another meta stays.
    ClipItem colour = textClip("#ABCDEF");
    const qint64 colourID = add(colour);
    // "#ABCDEF" becomes "#abcdef", still a colour, so the clip gains a meta it did not have
    // before.
    model->commands().transforms.applyTransform(TextTransform::lowercase, row(colourID), true);
    EXPECT_EQ(row(colourID).meta, "color");
    // Base64 output is no colour notation, so the meta just gained is cleared again.
    model->commands().transforms.applyTransform(TextTransform::base64Encode, row(colourID), true);
    EXPECT_EQ(row(colourID).meta, std::nullopt);
    ClipItem code = textClip("let x = 1");
    code.meta = "swift";
    const qint64 codeID = add(code);
    model->commands().transforms.applyTransform(TextTransform::uppercase, row(codeID), true);
    EXPECT_EQ(row(codeID).meta, "swift") << "the editing rule: other metas stay";

    // The second lowercase stores nothing and adds no undo entry, but still confirms.
    const qint64 id = add(textClip("Once"));
    // Leaves only the entries of the two calls below to be counted: "Once" to "once" adds one,
    // "once" to "once" adds none.
    model->clearUndoStack();
    model->commands().transforms.applyTransform(TextTransform::lowercase, row(id), true);
    status.shown.clear();
    model->commands().transforms.applyTransform(TextTransform::lowercase, row(id), true);
    EXPECT_EQ(model->undoStack().size(), 1);
    ASSERT_EQ(status.shown.size(), 1u);
    EXPECT_EQ(status.shown[0].message, "lowercase");

    // A link whose result is another address keeps its title, loses its preview and takes the new host.
    ClipItem link = withBlob(textClip("https://one.example/a"), ClipKind::link, "P-link.png", "p");
    link.title = "Kept";
    link.meta = "one.example";
    const qint64 linkID = add(link);
    model->commands().transforms.applyTransform(TextTransform::base64Decode, row(linkID), true);
    EXPECT_EQ(row(linkID).kind, ClipKind::link) << "not Base64: refused, nothing changes";
    // Puts Base64 text into the same row while kind, title, meta and preview stay those of the old
    // address. The next transform then yields a different address for a clip that is already a
    // link.
    raw().exec(QStringLiteral("UPDATE clip SET text = 'aHR0cHM6Ly90d28uZXhhbXBsZS9i' WHERE id = %1").arg(linkID));
    model->commands().transforms.applyTransform(TextTransform::base64Decode, row(linkID), true);
    const ClipItem moved = row(linkID);
    EXPECT_EQ(moved.text, "https://two.example/b");
    EXPECT_EQ(moved.meta, "two.example");
    EXPECT_EQ(moved.title, "Kept");
    EXPECT_EQ(moved.blobPath, std::nullopt);

    // Equal to another clip's text afterwards: still two clips, with the same fingerprint.
    const QList<qint64> pair = addTexts({"twin", "TWIN"});
    model->commands().transforms.applyTransform(TextTransform::lowercase, row(pair[1]), true);
    // Colour, code, "Once", the link and the two twins make six. Equal texts are not joined into
    // one clip by a transform.
    EXPECT_EQ(store().totalClipCount(), 6);
    EXPECT_EQ(row(pair[0]).fingerprint, row(pair[1]).fingerprint);
}

TEST_F(TransformTest, CopyInsteadOfReplacingAndTruncatedCards) {
    const QString longText = QString(AppModel::previewTextLimit + 2, u'a');
    const qint64 id = add(textClip(longText));
    // Added as concealed through the second argument.
    const qint64 secret = add(textClip("secret"), true);
    refreshNow();
    // The card as the list holds it, with its text cut at the preview limit. The long clip was
    // added before the secret one and stands behind it, at index 1.
    const ClipItem shown = model->clips().at(1);
    ASSERT_TRUE(shown.isTextTruncated);

    model->commands().transforms.applyTransform(TextTransform::uppercase, shown, false);
    ASSERT_EQ(log.copiedTexts.size(), 1u);
    EXPECT_EQ(log.copiedTexts[0].first, longText.toUpper()) << "the whole text from the store";
    EXPECT_EQ(row(id).text, longText) << "copying changes nothing stored";
    model->commands().transforms.applyTransform(TextTransform::uppercase, row(secret), false);
    EXPECT_TRUE(log.copiedTexts.back().second) << "a concealed clip's result is copied concealed";

    // Replacing from a cut card must start from the stored text too; otherwise the last two
    // characters would be lost for good.
    model->commands().transforms.applyTransform(TextTransform::uppercase, shown, true);
    EXPECT_EQ(row(id).text, longText.toUpper());
}

// Transformed, then deleted, then the transform undone: only the kept file is purged.
TEST_F(TransformTest, UndoAfterTheClipWasDeleted) {
    const qint64 id = add(withBlob(textClip("Rich"), ClipKind::richText, "R.rtf", rtf("Rich")));
    model->commands().transforms.applyTransform(TextTransform::uppercase, row(id), true);
    // The uppercase RTF took the clip's place for "R.rtf", which now waits in the trash for the
    // undo.
    ASSERT_TRUE(QFile::exists(trashed("R.rtf")));
    const QString revision = *row(id).blobPath;
    // Deleted in the store itself and not by a command, so the transform is still the newest entry
    // on the undo stack.
    store().deleteClips({id});
    const QByteArray revisionBytes = readFile(blob(revision));

    model->undoLast();
    // With no row to return to, the kept file has lost its use and is purged instead of moved
    // back.
    EXPECT_FALSE(QFile::exists(trashed("R.rtf")));
    EXPECT_EQ(readFile(blob(revision)), revisionBytes) << "nothing else is touched";
    EXPECT_EQ(messages().last(), "Nothing was undone.");

    // A store that refuses the write leaves the clip and deletes the revision written for it.
    const qint64 other = add(withBlob(textClip("More"), ClipKind::richText, "M.rtf", rtf("More")));
    // From here on the database rejects updates, so the transform fails when it comes to writing
    // the row.
    refuse("UPDATE");
    // The list of names must be the same afterwards: "M.rtf" has to stay and the new RTF must not
    // be left behind without a row that points to it.
    const QStringList before = QDir(database->blobsPath()).entryList(QDir::Files);
    model->commands().transforms.applyTransform(TextTransform::uppercase, row(other), true);
    EXPECT_EQ(QDir(database->blobsPath()).entryList(QDir::Files), before);
    EXPECT_EQ(row(other).text, "More");
}
