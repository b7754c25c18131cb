/*
 * Opens the clip editor for editing, renaming and creating an item with the language set to
 * English, gathers the words its widgets show into one set and looks that set up in the string
 * tables. A stub host answers the controller, so no storage or panel is needed. The language is
 * shared state: it is read first and put back before the first expectation, so a failing check
 * cannot leave it changed.
 */
#include "ui/UiTestSupport.h"

#include "core/L10n.h"
#include "support/TranslationTables.h"
#include "ui/editor/ClipEditorController.h"
#include "ui/editor/ClipEditorView.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <gtest/gtest.h>

namespace {

class SilentHost : public ClipEditorHost {
public:
    std::optional<QByteArray> richTextData(const ClipItem&) override { return std::nullopt; }
    EditOutcome applyEdit(const ClipItem&, const QString&, const std::optional<QString>&,
                          const std::optional<QByteArray>&) override {
        return EditOutcome::stored;
    }
    EditOutcome applyRename(const ClipItem&, const std::optional<QString>&) override { return EditOutcome::stored; }
    std::optional<qint64> createTextItem(const QString&, const std::optional<QString>&, std::optional<qint64>) override {
        return 1;
    }
    void showPanel(std::optional<qint64>) override {}
    void beep() override {}
};

// What a window of the editor shows in words: its title, the fields' placeholders, labels and buttons.
void collect(QWidget* window, QSet<QString>& out) {
    out << window->windowTitle();
    // findChildren descends the whole widget tree, so fields nested in containers are found too.
    for (QLineEdit* field : window->findChildren<QLineEdit*>()) {
        if (!field->placeholderText().isEmpty())
            out << field->placeholderText();
    }
    for (QAbstractButton* button : window->findChildren<QAbstractButton*>())
        out << button->text();
    for (QLabel* label : window->findChildren<QLabel*>()) {
        if (!label->text().isEmpty())
            out << label->text();
    }
}

} // namespace

// Every text the editor shows in English is a key of every string table; the clip's own name is not.
TEST(ClipEditorTranslations, EveryTextOfTheEditorHasATranslationInEveryTable) {
    uiTestApplication();
    const AppLanguage previous = L10n::shared().language();
    L10n::shared().setLanguage(AppLanguage::english);
    SilentHost host;
    ClipEditorController editor(host);
    ClipItem clip;
    clip.id = 1;
    clip.kind = ClipKind::text;
    clip.text = QStringLiteral("the clip's own words");
    QSet<QString> texts;
    for (const ClipEditorMode& mode : {ClipEditorMode::edit(clip), ClipEditorMode::rename(clip), ClipEditorMode::newItem(1)}) {
        editor.open(mode);
        collect(editor.window(), texts);
    }
    // The clip's text is user data without a key in the tables, so it has to go before the lookup.
    texts.remove(clip.text);
    // The stub reports every edit as stored, so the texts for failed outcomes are fetched
    // directly.
    for (EditOutcome outcome : {EditOutcome::writeFailed, EditOutcome::clipGone})
        texts << ClipEditorController::problemText(outcome);
    editor.cancel();
    L10n::shared().setLanguage(previous);
    // Without a lower bound, a collection that found almost nothing would pass the table check
    // unnoticed.
    EXPECT_GE(texts.size(), 10);

    expectEveryTableHolds(texts);
}
