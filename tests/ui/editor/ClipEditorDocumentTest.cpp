/*
 * Checks how an editor document turns a clip into editable text and reports back what the user
 * changed. The tests wrap a clip in a ClipEditorMode, pass it on with optional RTF bytes, and in
 * the editing cases call load() to fill a QTextDocument that a QTextCursor then alters. After
 * load(), text() and richTextData() follow that live QTextDocument without any save call. Both are
 * measured against the loaded state, so a change that is undone or reversed counts as no change.
 */
#include "ui/UiTestSupport.h"

#include "core/text/RtfReader.h"
#include "core/text/RtfWriter.h"
#include "ui/editor/ClipEditorDocument.h"

#include <QTextCursor>
#include <QTextDocument>
#include <gtest/gtest.h>
#include <memory>

namespace {

// The fixed id 7 is what the title test later expects back from clipID().
ClipItem clipOf(ClipKind kind, const QString& text, std::optional<QString> blob = std::nullopt) {
    ClipItem clip;
    clip.id = 7;
    clip.kind = kind;
    clip.text = text;
    clip.blobPath = std::move(blob);
    return clip;
}

// "Hello " plain, "world" bold.
QByteArray helloWorldRtf() {
    StyledText styled(QStringLiteral("Hello world"));
    TextAttributes plain;
    plain.font = StyledFont{QString(), 12};
    // The whole text must be set first: the second call then replaces positions 6 to 10, "world",
    // inside the range 0 to 10.
    styled.setAttributes(0, 11, plain);
    TextAttributes bold = plain;
    bold.font->weight = StyledFont::boldWeight;
    styled.setAttributes(6, 5, bold);
    return RtfWriter::write(styled);
}

// A position without a font counts as not bold, so the empty optional is never dereferenced.
bool boldAt(const StyledText& text, qsizetype position) {
    const TextAttributes attributes = text.attributesAt(position);
    return attributes.font && attributes.font->isBold();
}

class ClipEditorDocumentTest : public ::testing::Test {
protected:
    void SetUp() override { uiTestApplication(); }
};

TEST_F(ClipEditorDocumentTest, StartsRichOnlyForARichClipWhoseRtfReads) {
    // Rich mode needs a richText clip, a blob path and RTF that parses. The plain rows each break
    // at least one of these, two of them despite valid RTF, and must fall back to the clip's own
    // text.
    struct Case {
        const char* name;
        ClipEditorMode mode;
        std::optional<QByteArray> rtf;
        bool rich;
        QString text;
    };
    const ClipItem rich = clipOf(ClipKind::richText, QStringLiteral("Hello world"), QStringLiteral("a.rtf"));
    const ClipItem richWithoutBlob = clipOf(ClipKind::richText, QStringLiteral("Hello world"));
    const Case cases[] = {
        {"rich", ClipEditorMode::edit(rich), helloWorldRtf(), true, QStringLiteral("Hello world")},
        {"file missing", ClipEditorMode::edit(rich), std::nullopt, false, QStringLiteral("Hello world")},
        {"not rtf", ClipEditorMode::edit(rich), QByteArray("<b>Hello</b>"), false, QStringLiteral("Hello world")},
        {"no blob named", ClipEditorMode::edit(richWithoutBlob), helloWorldRtf(), false, QStringLiteral("Hello world")},
        {"plain clip", ClipEditorMode::edit(clipOf(ClipKind::text, QStringLiteral("a\r\nb"))), helloWorldRtf(), false,
         QStringLiteral("a\r\nb")},
        {"new item", ClipEditorMode::newItem(3), std::nullopt, false, QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ClipEditorDocument document(c.mode, c.rtf);
        EXPECT_EQ(document.isRich(), c.rich);
        EXPECT_EQ(document.initialText().text(), c.text);
        EXPECT_EQ(document.text(), c.text);
        // Holds for the rich row too, since nothing has been loaded or edited yet.
        EXPECT_FALSE(document.richTextData());
    }
    // The table compares only text, so the formatting is checked here at the "w" of "world".
    EXPECT_TRUE(boldAt(ClipEditorDocument(ClipEditorMode::edit(rich), helloWorldRtf()).initialText(), 6));
}

TEST_F(ClipEditorDocumentTest, TitleStartsAsTheClipsAndEmptyForNewItems) {
    ClipItem clip = clipOf(ClipKind::image, QString());
    clip.title = QStringLiteral("Holiday");
    EXPECT_EQ(ClipEditorDocument(ClipEditorMode::rename(clip), std::nullopt).title, QStringLiteral("Holiday"));
    EXPECT_EQ(ClipEditorDocument(ClipEditorMode::rename(clip), std::nullopt).clipID(), 7);
    const ClipEditorDocument fresh(ClipEditorMode::newItem(std::nullopt), std::nullopt);
    EXPECT_TRUE(fresh.title.isEmpty());
    EXPECT_FALSE(fresh.clipID());
}

TEST_F(ClipEditorDocumentTest, RichTextDataOnlyOnceTextOrFormattingDiffers) {
    const ClipItem clip = clipOf(ClipKind::richText, QStringLiteral("Hello world"), QStringLiteral("a.rtf"));
    ClipEditorDocument document(ClipEditorMode::edit(clip), helloWorldRtf());
    QTextDocument text;
    document.load(text);
    ASSERT_EQ(text.toPlainText(), QStringLiteral("Hello world"));
    EXPECT_FALSE(document.richTextData()) << "freshly loaded";
    EXPECT_FALSE(text.isUndoAvailable()) << "loading is not an undoable step";

    // Bold on "Hello" and off again: the same text and formats as loaded.
    QTextCursor cursor(&text);
    cursor.setPosition(0);
    // Selects positions 0 to 4; the space at 5 lies outside, which the checks below rely on.
    cursor.setPosition(5, QTextCursor::KeepAnchor);
    QTextCharFormat bold;
    bold.setFontWeight(QFont::Bold);
    cursor.mergeCharFormat(bold);
    const std::optional<QByteArray> formatted = document.richTextData();
    ASSERT_TRUE(formatted) << "a format change alone counts";
    const std::optional<StyledText> read = RtfReader::read(*formatted);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->text(), QStringLiteral("Hello world"));
    EXPECT_TRUE(boldAt(*read, 0));
    EXPECT_FALSE(boldAt(*read, 5)) << "the space stays plain";
    EXPECT_TRUE(boldAt(*read, 6)) << "the clip's own bold is kept";

    QTextCharFormat regular;
    regular.setFontWeight(QFont::Normal);
    // The cursor still holds the same selection. This is a further edit, not an undo, so the
    // modified flag stays set and only comparing content can show that nothing differs.
    cursor.mergeCharFormat(regular);
    EXPECT_TRUE(text.isModified());
    EXPECT_FALSE(document.richTextData()) << "formatting put back as it was";

    // Moving without KeepAnchor drops the selection, so the insertion replaces nothing.
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(QStringLiteral("!\nmore"));
    const std::optional<QByteArray> typed = document.richTextData();
    ASSERT_TRUE(typed);
    EXPECT_EQ(RtfReader::read(*typed)->text(), QStringLiteral("Hello world!\nmore"));
    EXPECT_EQ(document.text(), QStringLiteral("Hello world!\nmore"));
}

TEST_F(ClipEditorDocumentTest, PlainTextComesBackAsStoredUntilChanged) {
    // QTextDocument keeps line breaks as blocks, losing the "\r\n" form, and its toPlainText()
    // turns no-break spaces into ordinary ones.
    const QString stored = QStringLiteral("one\r\ntwo\u00a0three");
    ClipEditorDocument document(ClipEditorMode::edit(clipOf(ClipKind::text, stored)), std::nullopt);
    // Held by pointer so that the test can destroy it before the document object.
    auto text = std::make_unique<QTextDocument>();
    document.load(*text);
    EXPECT_EQ(document.text(), stored) << "untouched, line endings included";

    QTextCursor cursor(text.get());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(QStringLiteral("\nfour"));
    // Once edited, "\r\n" comes back as "\n" throughout.
    EXPECT_EQ(document.text(), QStringLiteral("one\ntwo\u00a0three\nfour")) << "no-break space kept";
    EXPECT_FALSE(document.richTextData()) << "plain text never has rich data";

    text->undo();
    EXPECT_EQ(document.text(), stored) << "undone back to the start";

    cursor.insertText(QStringLiteral("x"));
    // The typed "x" goes with the QTextDocument, and text() must answer without touching the
    // destroyed object.
    text.reset();
    EXPECT_EQ(document.text(), stored) << "the editor is gone";
}

TEST_F(ClipEditorDocumentTest, ALargeTextLoadsWhole) {
    // Capture's longest text.
    QString big(4'000'000, u'a');
    // Makes lines of 99 letters plus a newline; the last newline lands on index 3,999,999, so the
    // "z" typed later starts a new line.
    for (qsizetype i = 99; i < big.size(); i += 100)
        big[i] = u'\n';
    ClipEditorDocument document(ClipEditorMode::edit(clipOf(ClipKind::text, big)), std::nullopt);
    QTextDocument text;
    document.load(text);
    // The extra one is the final paragraph separator that QTextDocument always counts.
    EXPECT_EQ(text.characterCount(), big.size() + 1);
    QTextCursor cursor(&text);
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(QStringLiteral("z"));
    EXPECT_EQ(document.text(), big + u'z');
}

} // namespace
