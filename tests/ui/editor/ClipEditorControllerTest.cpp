/*
 * Drives the clip editor through its real window, view and key events and checks what reaches its
 * host. `open()` builds a window for a mode, the test types, pastes or presses keys, and `save()`,
 * `cancel()` or closing the window ends the session; the host's lists then show what was handed
 * over and whether the panel came back. The host also plays the store, by answering with a chosen
 * outcome. Later tests cover the length bound, pastes read from the program's pasteboard on
 * another thread, and long lines cut into blocks by soft breaks.
 */
#include "ui/UiTestSupport.h"

#include "core/InputLimits.h"
#include "core/text/RtfReader.h"
#include "core/text/RtfWriter.h"
#include "platform/fake/FakePasteboard.h"
#include "ui/editor/ClipEditorController.h"
#include "ui/editor/ClipEditorDocument.h"
#include "ui/editor/ClipEditorView.h"
#include "ui/editor/EditorTextView.h"
#include "ui/shared/LongLines.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QTest>
#include <QTextBlock>
#include <QTextEdit>
#include <QThread>
#include <functional>
#include <gtest/gtest.h>

namespace {

// Records what the editor hands over; edits and renames end as `outcome`, a new item is stored unless
// `refuseNew`.
class RecordingHost : public ClipEditorHost {
public:
    // One record for three kinds of call. Renames leave `text` empty and `richText` unset; new
    // items have no clip yet, so `id` holds the pinboard they go to, or -1 for none.
    struct Edit {
        qint64 id;
        QString text;
        std::optional<QString> title;
        std::optional<QByteArray> richText;
    };
    // Gives the same data for whichever clip asks. A test that wants the formatted editor sets
    // `storedRtf` and puts a blob path on a rich text clip.
    std::optional<QByteArray> richTextData(const ClipItem&) override { return storedRtf; }
    // Records first and answers afterwards, so a refused attempt counts as well: one refusal and
    // one success leave two entries.
    EditOutcome applyEdit(const ClipItem& clip, const QString& text, const std::optional<QString>& title,
                          const std::optional<QByteArray>& richText) override {
        edits.push_back({clip.id, text, title, richText});
        return outcome;
    }
    EditOutcome applyRename(const ClipItem& clip, const std::optional<QString>& title) override {
        renames.push_back({clip.id, QString(), title, std::nullopt});
        return outcome;
    }
    std::optional<qint64> createTextItem(const QString& text, const std::optional<QString>& title,
                                         std::optional<qint64> pinboardID) override {
        // Noted even when refused. The 99 returned below is the id the panel is expected to focus
        // after a new item is stored.
        created.push_back({pinboardID.value_or(-1), text, title, std::nullopt});
        if (refuseNew)
            return std::nullopt;
        return 99;
    }
    void showPanel(std::optional<qint64> focus) override { panelShown.push_back(focus); }
    void beep() override { ++beeps; }
    Pasteboard* pasteboard() override { return board; }

    // While this is null a paste takes Qt's clipboard. A test that sets it must keep the board
    // alive as long as the editor may read it.
    Pasteboard* board = nullptr;
    std::optional<QByteArray> storedRtf;
    EditOutcome outcome = EditOutcome::stored;
    bool refuseNew = false;
    std::vector<Edit> edits, renames, created;
    std::vector<std::optional<qint64>> panelShown;
    int beeps = 0;
};

ClipItem clipOf(qint64 id, ClipKind kind, const QString& text) {
    ClipItem clip;
    clip.id = id;
    clip.kind = kind;
    clip.text = text;
    return clip;
}

// `units` UTF-16 units of lines of `c`, each ending in a line feed, as long texts come.
QString linesOf(qsizetype units, QChar c) {
    // Comes out at exactly `units`: 250 gives two lines of 99 characters and a line feed, then 50
    // characters without one. For ASCII that is also the length in UTF-8 bytes, which the tests of
    // the bound rely on.
    QString line(99, c);
    line += u'\n';
    return line.repeated(units / 100) + QString(units % 100, c);
}

// Inserts at the caret through the widget, not through the paste path, so the paste bound does not
// apply. `editor` has to be one of the two widget types, as the result of the second cast is used
// without a check.
void typeInto(QAbstractScrollArea* editor, const QString& text) {
    if (auto* plain = qobject_cast<QPlainTextEdit*>(editor))
        plain->insertPlainText(text);
    else
        qobject_cast<QTextEdit*>(editor)->insertPlainText(text);
}

// Reads the widget's blocks, so a soft break would come back as a line feed. The test of long
// lines therefore reads through `LongLines::text` or the editor's document.
QString contentsOf(QAbstractScrollArea* editor) {
    if (auto* plain = qobject_cast<QPlainTextEdit*>(editor))
        return plain->toPlainText();
    return qobject_cast<QTextEdit*>(editor)->toPlainText();
}

QTextDocument* documentOf(QAbstractScrollArea* editor) {
    if (auto* plain = qobject_cast<QPlainTextEdit*>(editor))
        return plain->document();
    return qobject_cast<QTextEdit*>(editor)->document();
}

class ClipEditorControllerTest : public ::testing::Test {
protected:
    // GoogleTest calls this after the members are built, so building the controller has to work
    // before this call; the windows come with `open()`.
    void SetUp() override { uiTestApplication(); }
    RecordingHost host;
    // Holds on to `host`, which is declared first and so outlives it.
    ClipEditorController editor{host};
};

TEST_F(ClipEditorControllerTest, EveryWayOutBringsThePanelBackOnceWithTheRightClip) {
    enum class Way { save, cancel, closeButton };
    struct Case {
        const char* name;
        ClipEditorMode mode;
        Way way;
        // How many calls of each kind the host must have seen, and the clip the panel returns to:
        // the one opened, the new one (99), or none when a new item is given up.
        size_t edits, renames, created;
        std::optional<qint64> focus;
    };
    const ClipItem text = clipOf(5, ClipKind::text, QStringLiteral("abc"));
    const ClipItem image = clipOf(6, ClipKind::image, QString());
    const Case cases[] = {
        {"edit saved", ClipEditorMode::edit(text), Way::save, 1, 0, 0, 5},
        {"edit cancelled", ClipEditorMode::edit(text), Way::cancel, 0, 0, 0, 5},
        {"edit closed", ClipEditorMode::edit(text), Way::closeButton, 0, 0, 0, 5},
        {"rename saved", ClipEditorMode::rename(image), Way::save, 0, 1, 0, 6},
        {"rename closed", ClipEditorMode::rename(image), Way::closeButton, 0, 0, 0, 6},
        {"new saved", ClipEditorMode::newItem(2), Way::save, 0, 0, 1, 99},
        {"new cancelled", ClipEditorMode::newItem(2), Way::cancel, 0, 0, 0, std::nullopt},
        {"new closed", ClipEditorMode::newItem(2), Way::closeButton, 0, 0, 0, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // These hide the fixture's members of the same names, so each case starts with empty lists
        // and no window.
        RecordingHost host;
        ClipEditorController editor(host);
        editor.open(c.mode);
        // A rename has no text editor, only the title. Changing the fields before leaving shows
        // that cancel and close throw real changes away.
        if (ClipEditorView* view = editor.view(); view->textEditor())
            typeInto(view->textEditor(), QStringLiteral(" typed"));
        editor.view()->titleField()->setText(QStringLiteral("  Named "));
        switch (c.way) {
        case Way::save:
            editor.save();
            break;
        case Way::cancel:
            editor.cancel();
            break;
        case Way::closeButton:
            editor.window()->close();
            break;
        }
        EXPECT_EQ(host.edits.size(), c.edits);
        EXPECT_EQ(host.renames.size(), c.renames);
        EXPECT_EQ(host.created.size(), c.created);
        // Has to stop the test on failure, because the next line reads the first element.
        ASSERT_EQ(host.panelShown.size(), 1u);
        EXPECT_EQ(host.panelShown[0], c.focus);
        // After the end the window object is still reachable and hidden, while the document is
        // gone; `document()` is how a test sees that a session is open.
        EXPECT_FALSE(editor.window()->isVisible());
        EXPECT_EQ(editor.document(), nullptr);

        // Ended once: nothing more happens whatever follows.
        editor.save();
        editor.cancel();
        editor.window()->close();
        EXPECT_EQ(host.panelShown.size(), 1u);
        // Compared as sums: a second save would raise one of the three.
        EXPECT_EQ(host.edits.size() + host.renames.size() + host.created.size(), c.edits + c.renames + c.created);
    }
}

TEST_F(ClipEditorControllerTest, SaveHandsOverWhatWasTyped) {
    editor.open(ClipEditorMode::edit(clipOf(5, ClipKind::text, QStringLiteral("abc"))));
    typeInto(editor.view()->textEditor(), QStringLiteral("d"));
    editor.view()->titleField()->setText(QStringLiteral(" Mine "));
    editor.save();
    ASSERT_EQ(host.edits.size(), 1u);
    EXPECT_EQ(host.edits[0].text, QStringLiteral("abcd")) << "typed at the caret, which starts at the end";
    EXPECT_EQ(host.edits[0].title, QStringLiteral(" Mine ")) << "the model trims it";
    EXPECT_FALSE(host.edits[0].richText);

    // The same controller opens a second session after the first one has ended.
    editor.open(ClipEditorMode::newItem(std::nullopt));
    typeInto(editor.view()->textEditor(), QStringLiteral("fresh"));
    editor.save();
    ASSERT_EQ(host.created.size(), 1u);
    EXPECT_EQ(host.created[0].text, QStringLiteral("fresh"));
    EXPECT_EQ(host.created[0].id, -1) << "no pinboard";
}

TEST_F(ClipEditorControllerTest, UnchangedRichEditPassesNoRichTextButStillSaves) {
    StyledText styled(QStringLiteral("bold"));
    TextAttributes bold;
    bold.font = StyledFont{QString(), 12, StyledFont::boldWeight};
    styled.setAttributes(0, 4, bold);
    // Rich text kind, a blob path and readable data together give the formatted editor, which the
    // assertion on `isRich()` confirms.
    host.storedRtf = RtfWriter::write(styled);
    ClipItem clip = clipOf(8, ClipKind::richText, QStringLiteral("bold"));
    clip.blobPath = QStringLiteral("r.rtf");
    editor.open(ClipEditorMode::edit(clip));
    ASSERT_TRUE(editor.document()->isRich());
    EXPECT_NE(qobject_cast<QTextEdit*>(editor.view()->textEditor()), nullptr);
    editor.save();
    ASSERT_EQ(host.edits.size(), 1u) << "the model decides that nothing changed";
    EXPECT_EQ(host.edits[0].text, QStringLiteral("bold"));
    EXPECT_FALSE(host.edits[0].richText);

    editor.open(ClipEditorMode::edit(clip));
    typeInto(editor.view()->textEditor(), QStringLiteral("er"));
    editor.save();
    ASSERT_EQ(host.edits.size(), 2u);
    ASSERT_TRUE(host.edits[1].richText);
    const std::optional<StyledText> saved = RtfReader::read(*host.edits[1].richText);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->text(), QStringLiteral("bolder"));
    // In "bolder" index 5 is the "r", one of the typed characters; the original text ends at index
    // 3.
    EXPECT_TRUE(saved->attributesAt(5).font->isBold()) << "typed text takes the formatting at the caret";
}

TEST_F(ClipEditorControllerTest, ABlankNewItemBeepsAndKeepsTheWindowAndItsText) {
    // The blank text is refused by the host, not by the editor: the call is recorded, which is why
    // `created` holds two entries after the second save.
    host.refuseNew = true;
    editor.open(ClipEditorMode::newItem(4));
    typeInto(editor.view()->textEditor(), QStringLiteral("  \n "));
    editor.save();
    EXPECT_EQ(host.beeps, 1);
    EXPECT_TRUE(host.panelShown.empty());
    EXPECT_TRUE(editor.window()->isVisible());
    ASSERT_NE(editor.document(), nullptr);
    EXPECT_EQ(editor.document()->text(), QStringLiteral("  \n "));

    host.refuseNew = false;
    typeInto(editor.view()->textEditor(), QStringLiteral("x"));
    editor.save();
    ASSERT_EQ(host.created.size(), 2u);
    EXPECT_EQ(host.created[1].id, 4) << "into the pinboard it was started from";
    EXPECT_EQ(host.panelShown, (std::vector<std::optional<qint64>>{99}));
}

// An edit or rename the store did not take keeps the window, its text and a line saying why; Save
// tries again. An unchanged one closes like a stored one.
TEST_F(ClipEditorControllerTest, WhatTheStoreDidNotTakeStaysInTheWindow) {
    struct Case {
        const char* name;
        ClipEditorMode mode;
        EditOutcome outcome;
        bool closes;
    };
    const ClipItem text = clipOf(5, ClipKind::text, QStringLiteral("abc"));
    const ClipItem image = clipOf(6, ClipKind::image, QString());
    const Case cases[] = {
        {"edit stored", ClipEditorMode::edit(text), EditOutcome::stored, true},
        {"edit unchanged", ClipEditorMode::edit(text), EditOutcome::unchanged, true},
        {"edit refused", ClipEditorMode::edit(text), EditOutcome::writeFailed, false},
        {"edit of a deleted clip", ClipEditorMode::edit(text), EditOutcome::clipGone, false},
        {"rename unchanged", ClipEditorMode::rename(image), EditOutcome::unchanged, true},
        {"rename refused", ClipEditorMode::rename(image), EditOutcome::writeFailed, false},
        {"rename of a deleted clip", ClipEditorMode::rename(image), EditOutcome::clipGone, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingHost host;
        host.outcome = c.outcome;
        ClipEditorController editor(host);
        editor.open(c.mode);
        // The view is used again after a save that closes, so it has to outlive the hiding of its
        // window.
        ClipEditorView* view = editor.view();
        if (view->textEditor())
            typeInto(view->textEditor(), QStringLiteral("d"));
        view->titleField()->setText(QStringLiteral("Named"));
        editor.save();
        auto* problem = view->findChild<QLabel*>(QStringLiteral("problem"));
        ASSERT_NE(problem, nullptr);
        if (c.closes) {
            EXPECT_FALSE(editor.window()->isVisible());
            EXPECT_EQ(host.panelShown, (std::vector<std::optional<qint64>>{c.mode.clip.id}));
            continue;
        }
        EXPECT_TRUE(editor.window()->isVisible());
        EXPECT_TRUE(host.panelShown.empty());
        ASSERT_NE(editor.document(), nullptr);
        EXPECT_EQ(editor.document()->title, QStringLiteral("Named"));
        if (view->textEditor())
            EXPECT_EQ(editor.document()->text(), QStringLiteral("abcd"));
        EXPECT_FALSE(problem->isHidden());
        EXPECT_EQ(problem->text(), ClipEditorController::problemText(c.outcome));
        EXPECT_FALSE(problem->text().isEmpty());

        // Stored on the next try: the window goes and the panel comes back once.
        host.outcome = EditOutcome::stored;
        // The retry uses what is still in the fields; nothing is typed again. Both attempts are
        // recorded, so the lists hold two entries in all.
        editor.save();
        EXPECT_FALSE(editor.window()->isVisible());
        EXPECT_EQ(host.panelShown, (std::vector<std::optional<qint64>>{c.mode.clip.id}));
        EXPECT_EQ(host.edits.size() + host.renames.size(), 2u);
    }
    EXPECT_NE(ClipEditorController::problemText(EditOutcome::writeFailed),
              ClipEditorController::problemText(EditOutcome::clipGone))
        << "each says its own reason";
}

TEST_F(ClipEditorControllerTest, ReplacingAnOpenEditorDoesNotShowThePanelInBetween) {
    editor.open(ClipEditorMode::edit(clipOf(1, ClipKind::text, QStringLiteral("one"))));
    // A `QPointer` turns null when the widget is destroyed, so the old window can be watched
    // without a dangling pointer.
    QPointer<QWidget> first = editor.window();
    typeInto(editor.view()->textEditor(), QStringLiteral("unsaved"));
    editor.open(ClipEditorMode::rename(clipOf(2, ClipKind::file, QStringLiteral("/tmp/a"))));
    EXPECT_TRUE(host.panelShown.empty());
    EXPECT_TRUE(host.edits.empty()) << "the replaced editor saves nothing";
    EXPECT_NE(editor.window(), first.data());
    // The old window is deleted later, not at once. No event loop runs here, so the pending
    // deletions are delivered by hand before the check.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(first.isNull()) << "the replaced window goes";
    editor.cancel();
    EXPECT_EQ(host.panelShown, (std::vector<std::optional<qint64>>{2}));
}

TEST_F(ClipEditorControllerTest, WindowShapeAndKeysFollowTheMode) {
    editor.open(ClipEditorMode::rename(clipOf(3, ClipKind::image, QString())));
    QWidget* window = editor.window();
    EXPECT_EQ(window->size(), QSize(440, 170));
    EXPECT_EQ(window->minimumSize(), window->maximumSize()) << "not resizable";
    EXPECT_TRUE(window->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(editor.view()->textEditor(), nullptr);
    QTest::keyClicks(editor.view()->titleField(), QStringLiteral("Trip"));
    QTest::keyClick(editor.view()->titleField(), Qt::Key_Return);
    ASSERT_EQ(host.renames.size(), 1u) << "Return saves a rename";
    EXPECT_EQ(host.renames[0].title, QStringLiteral("Trip"));

    editor.open(ClipEditorMode::edit(clipOf(4, ClipKind::text, QStringLiteral("text"))));
    // `open()` put a new window in place of the old one, so the pointer has to be fetched again.
    window = editor.window();
    EXPECT_EQ(window->size(), QSize(600, 440));
    EXPECT_EQ(window->minimumSize(), QSize(600, 440));
    EXPECT_GT(window->maximumWidth(), 600);
    // Key shortcuts need the active window, so the keys below wait for it.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    QLineEdit* title = editor.view()->titleField();
    QTest::keyClick(title, Qt::Key_Return);
    EXPECT_TRUE(host.edits.empty()) << "Return in the title does not save an edit";

    QAbstractScrollArea* text = editor.view()->textEditor();
    QTest::keyClick(text, Qt::Key_F, Qt::ControlModifier);
    ASSERT_TRUE(editor.view()->findField()->isVisible());
    // The same key has two meanings: in the find field it closes the bar, in the text it cancels
    // the session, as the new item below shows.
    QTest::keyClick(editor.view()->findField(), Qt::Key_Escape);
    EXPECT_FALSE(editor.view()->findField()->isVisible()) << "Escape closes the find bar first";
    EXPECT_TRUE(window->isVisible());
    QTest::keyClick(text, Qt::Key_Return, Qt::ControlModifier);
    EXPECT_EQ(host.edits.size(), 1u) << "Ctrl+Return saves";

    editor.open(ClipEditorMode::newItem(std::nullopt));
    ASSERT_TRUE(QTest::qWaitForWindowActive(editor.window()));
    QTest::keyClick(editor.view()->textEditor(), Qt::Key_Escape);
    EXPECT_FALSE(editor.window()->isVisible()) << "Escape cancels";
    // A new item that is cancelled has no clip to go back to, so the panel gets no focus. The
    // earlier sessions of this test are in the list too, hence `back()`.
    EXPECT_EQ(host.panelShown.back(), std::nullopt);
}

TEST_F(ClipEditorControllerTest, PastesKeepTextAndFormattingButNoPictures) {
    StyledText styled(QStringLiteral("x"));
    host.storedRtf = RtfWriter::write(styled);
    ClipItem clip = clipOf(8, ClipKind::richText, QStringLiteral("x"));
    clip.blobPath = QStringLiteral("r.rtf");
    editor.open(ClipEditorMode::edit(clip));
    // The concrete type is needed to call the two MIME methods directly, without going through the
    // clipboard.
    auto* rich = qobject_cast<RichEditorText*>(editor.view()->textEditor());
    ASSERT_NE(rich, nullptr);
    QMimeData pasted;
    // Two images by address, one over HTTP and one from a local file, and image data besides. A
    // picture let in would stand in the plain text as an object replacement character, so
    // "xboldtail" rules all three out.
    pasted.setHtml(QStringLiteral("<b>bold</b><img src=\"http://127.0.0.1:9/p.png\"><img src=\"file:///etc/hostname\">"
                                  "<i>tail</i>"));
    pasted.setImageData(QImage(4, 4, QImage::Format_ARGB32));
    rich->moveCursor(QTextCursor::End);
    rich->insertFromMimeData(&pasted);
    EXPECT_EQ(rich->toPlainText(), QStringLiteral("xboldtail"));
    const std::optional<QByteArray> data = editor.document()->richTextData();
    ASSERT_TRUE(data);
    const std::optional<StyledText> read = RtfReader::read(*data);
    // "x" is at 0, "bold" at 1 to 4 and "tail" at 5 to 8.
    EXPECT_TRUE(read->attributesAt(1).font->isBold());
    EXPECT_TRUE(read->attributesAt(5).font->italic);

    QMimeData picture;
    picture.setImageData(QImage(4, 4, QImage::Format_ARGB32));
    // With nothing but a picture on offer there is no text to take, so the editor has to turn the
    // paste down beforehand.
    EXPECT_FALSE(rich->canInsertFromMimeData(&picture));
}

// Ctrl+V with the clipboard holding `pasted` (as HTML when `html`) reaches a text longer than the program keeps:
// refused whole, at once, with the line that says why, and the text as it was. Up to the bound it goes in. The
// text counts in UTF-8 bytes as it would be saved, after what the paste replaces.
TEST_F(ClipEditorControllerTest, APasteBeyondTheLongestTextIsRefusedAndTheTextKept) {
    constexpr qsizetype limit = InputLimits::maxTextBytes;
    StyledText styled(QStringLiteral("x"));
    host.storedRtf = RtfWriter::write(styled);
    ClipItem rich = clipOf(8, ClipKind::richText, QStringLiteral("x"));
    rich.blobPath = QStringLiteral("r.rtf");
    const ClipItem plain = clipOf(5, ClipKind::text, QStringLiteral("abc"));
    struct Case {
        const char* name;
        ClipItem clip;
        bool selectAll;
        QString pasted;
        bool html;
        bool goesIn;
    };
    // The text already there counts: "abc" is 3 bytes, so limit - 3 ends exactly at the bound and
    // limit - 2 one byte past it, unless a selection is replaced. In the formatted editor "x"
    // takes 1. The accented letter takes two bytes, so 53 % of the limit in characters is about
    // 105 % of it in bytes.
    const Case cases[] = {
        {"up to the bound after the text", plain, false, linesOf(limit - 3, u'p'), false, true},
        {"one byte past it", plain, false, linesOf(limit - 2, u'p'), false, false},
        {"twenty megabytes", plain, false, linesOf(20'000'000, u'p'), false, false},
        {"the whole bound over a selection it replaces", plain, true, linesOf(limit, u'p'), false, true},
        {"two-byte characters counted as two", plain, false, linesOf(limit * 53 / 100, QChar(0xE9)), false, false},
        {"formatted, past the bound", rich, false, QStringLiteral("<b>%1</b>").arg(QString(limit, u'r')), true, false},
        {"in the formatted editor, up to the bound", rich, false, linesOf(limit - 1, u'r'), false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        editor.open(ClipEditorMode::edit(c.clip));
        QAbstractScrollArea* text = editor.view()->textEditor();
        auto* problem = editor.view()->findChild<QLabel*>(QStringLiteral("problem"));
        ASSERT_NE(problem, nullptr);
        auto contents = [&] {
            if (auto* p = qobject_cast<QPlainTextEdit*>(text))
                return p->toPlainText();
            return qobject_cast<QTextEdit*>(text)->toPlainText();
        };
        // The editor only queues its own caret placement at opening, so the position is set here
        // before the paste.
        if (c.selectAll)
            QTest::keyClick(text, Qt::Key_A, Qt::ControlModifier);
        else
            EditorTextView::moveCaretToEnd(text);
        // `setMimeData()` takes ownership, so this is not deleted here.
        auto* data = new QMimeData;
        if (c.html)
            data->setHtml(c.pasted);
        else
            data->setText(c.pasted);
        QGuiApplication::clipboard()->setMimeData(data);
        QTest::keyClick(text, Qt::Key_V, Qt::ControlModifier);
        if (!c.goesIn) {
            EXPECT_EQ(contents(), c.clip.text);
            EXPECT_FALSE(problem->isHidden());
            EXPECT_EQ(problem->text(), EditorTextView::tooLongToPaste());
            EXPECT_TRUE(problem->text().contains(QStringLiteral("4 MB"))) << problem->text().toStdString();
            // The next change of the text takes the line away.
            typeInto(text, QStringLiteral("!"));
            EXPECT_TRUE(problem->isHidden());
        } else {
            // A paste over the selection replaces the old text, so nothing of it is counted.
            const qsizetype kept = c.selectAll ? 0 : c.clip.text.size();
            EXPECT_EQ(contents().size(), kept + (c.html ? c.pasted.size() - 7 : c.pasted.size()));
            EXPECT_TRUE(problem->isHidden());
        }
        editor.cancel();
    }
    // The clipboard belongs to the whole application, so the last text would stay there for later
    // tests.
    QGuiApplication::clipboard()->clear();
}

// A text made longer than the program keeps by other means than a paste is not handed over: the window stays
// with its text and says why; back within the bound, it saves.
TEST_F(ClipEditorControllerTest, ASaveBeyondTheLongestTextIsRefusedAndTheWindowStays) {
    for (const ClipEditorMode& mode : {ClipEditorMode::edit(clipOf(5, ClipKind::text, QStringLiteral("abc"))),
                                       ClipEditorMode::newItem(std::nullopt)}) {
        RecordingHost host;
        ClipEditorController editor(host);
        editor.open(mode);
        QAbstractScrollArea* text = editor.view()->textEditor();
        auto* plain = qobject_cast<QPlainTextEdit*>(text);
        ASSERT_NE(plain, nullptr);
        plain->selectAll();
        // One byte over, inserted past the paste check. One Backspace at the caret, which stands
        // after the inserted text, brings it to exactly the bound, and that still saves.
        plain->insertPlainText(linesOf(InputLimits::maxTextBytes + 1, u't'));
        editor.save();
        EXPECT_TRUE(host.edits.empty());
        EXPECT_TRUE(host.created.empty());
        EXPECT_TRUE(host.panelShown.empty());
        ASSERT_NE(editor.document(), nullptr) << "the editor stays open";
        auto* problem = editor.view()->findChild<QLabel*>(QStringLiteral("problem"));
        EXPECT_FALSE(problem->isHidden());
        EXPECT_EQ(problem->text(), EditorTextView::tooLongToSave());
        QTest::keyClick(text, Qt::Key_Backspace);
        editor.save();
        // One mode fills `edits`, the other `created`; the refused save left nothing in either.
        EXPECT_EQ(host.edits.size() + host.created.size(), 1u);
        EXPECT_EQ(host.panelShown.size(), 1u);
    }
}

// With the program's pasteboard, a paste (Ctrl+V, Shift+Insert or the menu's Paste) reads that, not Qt's
// clipboard, and off the main thread. What is over the bound there is refused with the line that says why and the
// text kept; what fits goes in at the caret.
TEST_F(ClipEditorControllerTest, APasteReadsTheProgramsPasteboardOffTheMainThread) {
    constexpr qsizetype limit = InputLimits::maxTextBytes;
    FakePasteboard board;
    host.board = &board;
    // A decoy: if the editor read this instead, its text would turn up in the result.
    QGuiApplication::clipboard()->setText(QStringLiteral("Qt's clipboard"));
    StyledText styled(QStringLiteral("x"));
    host.storedRtf = RtfWriter::write(styled);
    ClipItem rich = clipOf(8, ClipKind::richText, QStringLiteral("x"));
    rich.blobPath = QStringLiteral("r.rtf");
    const ClipItem plain = clipOf(5, ClipKind::text, QStringLiteral("abc"));
    StyledText bold(QStringLiteral("bold"));
    TextAttributes boldFace;
    boldFace.font = StyledFont{QString(), 12, StyledFont::boldWeight};
    bold.setAttributes(0, 4, boldFace);
    enum class Way { controlV, shiftInsert, menu };
    struct Case {
        const char* name;
        ClipItem clip;
        // Run after the editor is open and right before the paste, so each case finds its own
        // contents on the board.
        std::function<void()> offer;
        Way way;
        // The text after the paste; none when it is refused.
        std::optional<QString> after;
    };
    // `setTooLarge` gives a form a size over the bound without that much data being built. The
    // third case passes the read's bound with limit - 2 bytes and fails only with the 3 of "abc"
    // added. The last has both forms too large, so there is nothing to fall back on.
    const Case cases[] = {
        {"20 MB another program holds", plain,
         [&] {
             board.setText(QStringLiteral("small"));
             board.setTooLarge(PasteboardTypes::string, 20'000'000);
         },
         Way::controlV, std::nullopt},
        {"5 MB of text", plain, [&] { board.setText(linesOf(5'000'000, u'p')); }, Way::controlV, std::nullopt},
        {"within the read's bound, past it after the text", plain, [&] { board.setText(linesOf(limit - 2, u'p')); },
         Way::controlV, std::nullopt},
        {"a word by Shift+Insert", plain, [&] { board.setText(QStringLiteral("word")); }, Way::shiftInsert,
         QStringLiteral("abcword")},
        {"a word by the menu", plain, [&] { board.setText(QStringLiteral("menu")); }, Way::menu,
         QStringLiteral("abcmenu")},
        {"formatted into formatted text", rich,
         [&] { board.setContents({{PasteboardTypes::rtf, RtfWriter::write(bold)}, {PasteboardTypes::string, "bold"}}); },
         Way::controlV, QStringLiteral("xbold")},
        {"formatted, both forms over their bounds", rich,
         [&] {
             board.setContents({{PasteboardTypes::rtf, "{\\rtf1 big}"}, {PasteboardTypes::string, "big"}});
             board.setTooLarge(PasteboardTypes::rtf, 5'000'000);
             board.setTooLarge(PasteboardTypes::string, 20'000'000);
         },
         Way::controlV, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        editor.open(ClipEditorMode::edit(c.clip));
        QAbstractScrollArea* text = editor.view()->textEditor();
        auto* problem = editor.view()->findChild<QLabel*>(QStringLiteral("problem"));
        ASSERT_NE(problem, nullptr);
        EditorTextView::moveCaretToEnd(text);
        c.offer();
        QThread* readOn = nullptr;
        // `readOn` stays null if the board is not read, which separates a read on the wrong thread
        // from no read at all.
        board.onNextPayloadRead([&] { readOn = QThread::currentThread(); });
        switch (c.way) {
        case Way::controlV:
            QTest::keyClick(text, Qt::Key_V, Qt::ControlModifier);
            break;
        case Way::shiftInsert:
            QTest::keyClick(text, Qt::Key_Insert, Qt::ShiftModifier);
            break;
        case Way::menu: {
            // The event is sent to the widget directly. The menu is then looked up as its child,
            // and the entry by object name and not by the text it shows.
            QContextMenuEvent event(QContextMenuEvent::Keyboard, QPoint(4, 4), text->mapToGlobal(QPoint(4, 4)));
            QApplication::sendEvent(text, &event);
            auto* menu = text->findChild<QMenu*>();
            ASSERT_NE(menu, nullptr);
            auto* paste = menu->findChild<QAction*>(QStringLiteral("edit-paste"));
            ASSERT_NE(paste, nullptr);
            paste->trigger();
            menu->close();
            break;
        }
        }
        // The read happens on another thread, so the result comes later. Either sign of an end
        // stops the wait: the line appears or the text changes; 20 seconds is the longest it may
        // take.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !problem->isHidden() || contentsOf(text) != c.clip.text; }, 20'000));
        EXPECT_NE(readOn, nullptr) << "read from the program's pasteboard";
        EXPECT_NE(readOn, QCoreApplication::instance()->thread()) << "not on the main thread";
        if (!c.after) {
            EXPECT_FALSE(problem->isHidden());
            EXPECT_EQ(problem->text(), EditorTextView::tooLongToPaste());
            EXPECT_EQ(contentsOf(text), c.clip.text);
        } else {
            EXPECT_TRUE(problem->isHidden());
            EXPECT_EQ(contentsOf(text), *c.after);
        }
        editor.cancel();
    }
    // A lambda run on the spot. It returns a value, so only the non-fatal `EXPECT_` checks can
    // stand inside; the `ASSERT_` forms return without one.
    const std::optional<QByteArray> data = [&] {
        // The formatted case kept its formatting: read once more, into a fresh editor.
        board.setContents({{PasteboardTypes::rtf, RtfWriter::write(bold)}, {PasteboardTypes::string, "bold"}});
        editor.open(ClipEditorMode::edit(rich));
        QAbstractScrollArea* text = editor.view()->textEditor();
        EditorTextView::moveCaretToEnd(text);
        QTest::keyClick(text, Qt::Key_V, Qt::ControlModifier);
        EXPECT_TRUE(QTest::qWaitFor([&] { return contentsOf(text) == QStringLiteral("xbold"); }, 20'000));
        return editor.document()->richTextData();
    }();
    ASSERT_TRUE(data);
    const std::optional<StyledText> read = RtfReader::read(*data);
    ASSERT_TRUE(read);
    // Index 1 is the "b" after the "x" that was there.
    EXPECT_TRUE(read->attributesAt(1).font && read->attributesAt(1).font->isBold());
    editor.cancel();
    QGuiApplication::clipboard()->clear();
}

// A line of millions of characters (minified JSON, base64) opens cut by soft breaks, so Qt never lays the whole
// line out at once. The breaks are no part of the text: untouched, the text reads back as stored, and what is
// typed, pasted, deleted or copied around them lands where it would in the text itself.
TEST_F(ClipEditorControllerTest, ALineTooLongToLayOutOpensCutBySoftBreaksThatAreNoPartOfTheText) {
    constexpr qsizetype k = LongLines::blockLength;
    {
        // The longest text capture keeps, of one line.
        const QString stored = QStringLiteral("0123456789abcdef").repeated(InputLimits::maxTextBytes / 16);
        editor.open(ClipEditorMode::edit(clipOf(1, ClipKind::text, stored)));
        const QTextDocument* document = documentOf(editor.view()->textEditor());
        EXPECT_GT(document->blockCount(), stored.size() / k);
        int longest = 0;
        // `length()` counts the block's separator, hence the 1 taken off.
        for (QTextBlock block = document->begin(); block.isValid(); block = block.next())
            longest = std::max(longest, block.length() - 1);
        EXPECT_LE(longest, k);
        // Compared with `==` inside `EXPECT_TRUE`, here and below, so a failure does not print
        // millions of characters.
        EXPECT_TRUE(LongLines::text(*document) == stored);
        editor.save();
        ASSERT_EQ(host.edits.size(), 1u);
        EXPECT_TRUE(host.edits[0].text == stored);
    }

    // "head", a hard break, a line cut into four blocks (the three after it following soft breaks), a hard break,
    // "tail". Block n of the line starts at text position 5 + n * k.
    const QString line = QStringLiteral("0123456789").repeated((3 * k + 50) / 10);
    // The line is three full blocks and a rest of at most 50 characters. With "head" as block 0
    // its pieces are blocks 1 to 4 and "tail" is block 5, which makes six.
    const QString stored = QStringLiteral("head\n") + line + QStringLiteral("\ntail");
    FakePasteboard board;
    host.board = &board;
    struct Case {
        const char* name;
        // The caret goes to the start of this block, or to its end when `atEnd` is set; then `act`
        // runs.
        int block;
        bool atEnd;
        std::function<void(QPlainTextEdit*)> act;
        QString after;
    };
    auto key = [](Qt::Key k, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        return [k, modifiers](QPlainTextEdit* text) { QTest::keyClick(text, k, modifiers); };
    };
    // Offsets in the stored text, without the soft breaks: block 2 starts at 5 + k because "head"
    // and its line feed take 5. The widget's position there is one higher, for the break before
    // it.
    const qsizetype second = 5 + k, third = 5 + 2 * k;
    // Keys at a soft break act on the characters beside it, as though it were not there. Backspace
    // at the start of block 2 removes the last character of block 1, at `second - 1`; Delete at
    // the end of block 1 removes the first of block 2, at `second`. Return puts in a real line
    // feed, which has to be kept in the saved text.
    const Case cases[] = {
        {"Return after a soft break", 2, false, key(Qt::Key_Return),
         QString(stored).insert(second, QStringLiteral("\n"))},
        {"Backspace after a soft break", 2, false, key(Qt::Key_Backspace), QString(stored).remove(second - 1, 1)},
        {"Delete before a soft break", 1, true, key(Qt::Key_Delete), QString(stored).remove(second, 1)},
        {"a typed key", 3, false, key(Qt::Key_X), QString(stored).insert(third, u'x')},
        {"a paste of two lines and a long one", 3, false,
         [&](QPlainTextEdit* text) {
             board.setText(QStringLiteral("one\ntwo\n") + line);
             QTest::keyClick(text, Qt::Key_V, Qt::ControlModifier);
             // The paste arrives later, from another thread. If it does not come, the wait runs
             // out and the comparison of the texts fails.
             QTest::qWaitFor([&] { return text->document()->characterCount() > stored.size() + line.size(); }, 20'000);
         },
         QString(stored).insert(third, QStringLiteral("one\ntwo\n") + line)},
        {"a paste undone", 3, false,
         [&](QPlainTextEdit* text) {
             board.setText(QStringLiteral("a\nb"));
             const int before = text->document()->characterCount();
             QTest::keyClick(text, Qt::Key_V, Qt::ControlModifier);
             // Waits for the paste first, as an undo sent too early would find nothing to take
             // back. One undo has to remove the whole paste.
             QTest::qWaitFor([&] { return text->document()->characterCount() != before; }, 20'000);
             QTest::keyClick(text, Qt::Key_Z, Qt::ControlModifier);
         },
         stored},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingHost host;
        host.board = &board;
        ClipEditorController editor(host);
        editor.open(ClipEditorMode::edit(clipOf(2, ClipKind::text, stored)));
        auto* text = qobject_cast<QPlainTextEdit*>(editor.view()->textEditor());
        ASSERT_NE(text, nullptr);
        ASSERT_EQ(text->document()->blockCount(), 6);
        // The caret placement the editor queues at opening goes first.
        QCoreApplication::processEvents();
        const QTextBlock block = text->document()->findBlockByNumber(c.block);
        QTextCursor cursor(block);
        if (c.atEnd)
            cursor.movePosition(QTextCursor::EndOfBlock);
        text->setTextCursor(cursor);
        c.act(text);
        // Checked twice, in the open document and as handed to the host, since both must leave the
        // soft breaks out.
        EXPECT_TRUE(editor.document()->text() == c.after);
        editor.save();
        ASSERT_EQ(host.edits.size(), 1u);
        EXPECT_TRUE(host.edits[0].text == c.after);
    }

    // A copy across soft breaks is the text between its ends.
    editor.open(ClipEditorMode::edit(clipOf(3, ClipKind::text, stored)));
    auto* text = qobject_cast<QPlainTextEdit*>(editor.view()->textEditor());
    QTextCursor selection(text->document()->findBlockByNumber(1));
    // Positions in the widget count the soft breaks. From 7 into block 1 to 3 into block 4 the
    // selection spans three of them, so it is 3 longer than the copied text, which has (k - 7) + k
    // + k + 3 = 3k - 4 characters.
    selection.setPosition(selection.position() + 7);
    selection.setPosition(text->document()->findBlockByNumber(4).position() + 3, QTextCursor::KeepAnchor);
    text->setTextCursor(selection);
    QTest::keyClick(text, Qt::Key_C, Qt::ControlModifier);
    // Read from Qt's clipboard: the pasteboard set on the host serves the pastes, not this copy.
    EXPECT_TRUE(QGuiApplication::clipboard()->text() == stored.mid(5 + 7, 3 * k - 7 + 3));
    editor.cancel();
    QGuiApplication::clipboard()->clear();
}

} // namespace
