#include "ui/UiTestSupport.h"

#include "core/InputLimits.h"
#include "core/text/RtfReader.h"
#include "core/text/RtfWriter.h"
#include "ui/editor/ClipEditorController.h"
#include "ui/editor/ClipEditorDocument.h"
#include "ui/editor/ClipEditorView.h"
#include "ui/editor/EditorTextView.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QTest>
#include <QTextEdit>
#include <gtest/gtest.h>

namespace {

// Records what the editor hands over; edits and renames end as `outcome`, a new item is stored unless
// `refuseNew`.
class RecordingHost : public ClipEditorHost {
public:
    struct Edit {
        qint64 id;
        QString text;
        std::optional<QString> title;
        std::optional<QByteArray> richText;
    };
    std::optional<QByteArray> richTextData(const ClipItem&) override { return storedRtf; }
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
        created.push_back({pinboardID.value_or(-1), text, title, std::nullopt});
        if (refuseNew)
            return std::nullopt;
        return 99;
    }
    void showPanel(std::optional<qint64> focus) override { panelShown.push_back(focus); }
    void beep() override { ++beeps; }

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
    QString line(99, c);
    line += u'\n';
    return line.repeated(units / 100) + QString(units % 100, c);
}

void typeInto(QAbstractScrollArea* editor, const QString& text) {
    if (auto* plain = qobject_cast<QPlainTextEdit*>(editor))
        plain->insertPlainText(text);
    else
        qobject_cast<QTextEdit*>(editor)->insertPlainText(text);
}

class ClipEditorControllerTest : public ::testing::Test {
protected:
    void SetUp() override { uiTestApplication(); }
    RecordingHost host;
    ClipEditorController editor{host};
};

TEST_F(ClipEditorControllerTest, EveryWayOutBringsThePanelBackOnceWithTheRightClip) {
    enum class Way { save, cancel, closeButton };
    struct Case {
        const char* name;
        ClipEditorMode mode;
        Way way;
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
        RecordingHost host;
        ClipEditorController editor(host);
        editor.open(c.mode);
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
        ASSERT_EQ(host.panelShown.size(), 1u);
        EXPECT_EQ(host.panelShown[0], c.focus);
        EXPECT_FALSE(editor.window()->isVisible());
        EXPECT_EQ(editor.document(), nullptr);

        // Ended once: nothing more happens whatever follows.
        editor.save();
        editor.cancel();
        editor.window()->close();
        EXPECT_EQ(host.panelShown.size(), 1u);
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
    EXPECT_TRUE(saved->attributesAt(5).font->isBold()) << "typed text takes the formatting at the caret";
}

TEST_F(ClipEditorControllerTest, ABlankNewItemBeepsAndKeepsTheWindowAndItsText) {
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
    QPointer<QWidget> first = editor.window();
    typeInto(editor.view()->textEditor(), QStringLiteral("unsaved"));
    editor.open(ClipEditorMode::rename(clipOf(2, ClipKind::file, QStringLiteral("/tmp/a"))));
    EXPECT_TRUE(host.panelShown.empty());
    EXPECT_TRUE(host.edits.empty()) << "the replaced editor saves nothing";
    EXPECT_NE(editor.window(), first.data());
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
    window = editor.window();
    EXPECT_EQ(window->size(), QSize(600, 440));
    EXPECT_EQ(window->minimumSize(), QSize(600, 440));
    EXPECT_GT(window->maximumWidth(), 600);
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    QLineEdit* title = editor.view()->titleField();
    QTest::keyClick(title, Qt::Key_Return);
    EXPECT_TRUE(host.edits.empty()) << "Return in the title does not save an edit";

    QAbstractScrollArea* text = editor.view()->textEditor();
    QTest::keyClick(text, Qt::Key_F, Qt::ControlModifier);
    ASSERT_TRUE(editor.view()->findField()->isVisible());
    QTest::keyClick(editor.view()->findField(), Qt::Key_Escape);
    EXPECT_FALSE(editor.view()->findField()->isVisible()) << "Escape closes the find bar first";
    EXPECT_TRUE(window->isVisible());
    QTest::keyClick(text, Qt::Key_Return, Qt::ControlModifier);
    EXPECT_EQ(host.edits.size(), 1u) << "Ctrl+Return saves";

    editor.open(ClipEditorMode::newItem(std::nullopt));
    ASSERT_TRUE(QTest::qWaitForWindowActive(editor.window()));
    QTest::keyClick(editor.view()->textEditor(), Qt::Key_Escape);
    EXPECT_FALSE(editor.window()->isVisible()) << "Escape cancels";
    EXPECT_EQ(host.panelShown.back(), std::nullopt);
}

TEST_F(ClipEditorControllerTest, PastesKeepTextAndFormattingButNoPictures) {
    StyledText styled(QStringLiteral("x"));
    host.storedRtf = RtfWriter::write(styled);
    ClipItem clip = clipOf(8, ClipKind::richText, QStringLiteral("x"));
    clip.blobPath = QStringLiteral("r.rtf");
    editor.open(ClipEditorMode::edit(clip));
    auto* rich = qobject_cast<RichEditorText*>(editor.view()->textEditor());
    ASSERT_NE(rich, nullptr);
    QMimeData pasted;
    pasted.setHtml(QStringLiteral("<b>bold</b><img src=\"http://127.0.0.1:9/p.png\"><img src=\"file:///etc/hostname\">"
                                  "<i>tail</i>"));
    pasted.setImageData(QImage(4, 4, QImage::Format_ARGB32));
    rich->moveCursor(QTextCursor::End);
    rich->insertFromMimeData(&pasted);
    EXPECT_EQ(rich->toPlainText(), QStringLiteral("xboldtail"));
    const std::optional<QByteArray> data = editor.document()->richTextData();
    ASSERT_TRUE(data);
    const std::optional<StyledText> read = RtfReader::read(*data);
    EXPECT_TRUE(read->attributesAt(1).font->isBold());
    EXPECT_TRUE(read->attributesAt(5).font->italic);

    QMimeData picture;
    picture.setImageData(QImage(4, 4, QImage::Format_ARGB32));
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
        if (c.selectAll)
            QTest::keyClick(text, Qt::Key_A, Qt::ControlModifier);
        else
            EditorTextView::moveCaretToEnd(text);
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
            const qsizetype kept = c.selectAll ? 0 : c.clip.text.size();
            EXPECT_EQ(contents().size(), kept + (c.html ? c.pasted.size() - 7 : c.pasted.size()));
            EXPECT_TRUE(problem->isHidden());
        }
        editor.cancel();
    }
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
        EXPECT_EQ(host.edits.size() + host.created.size(), 1u);
        EXPECT_EQ(host.panelShown.size(), 1u);
    }
}

} // namespace
