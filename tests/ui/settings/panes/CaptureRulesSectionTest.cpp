// The capture rules section: the composer opens and closes keeping what it holds, a refused rule leaves it
// open with the reason, an added one is listed and stored, and unreadable stored rules are counted.
#include "../../UiTestSupport.h"
#include "capture/CaptureRulesStore.h"
#include "core/Settings.h"
#include "core/UserDefaults.h"
#include "model/CaptureRulesEditor.h"
#include "platform/DesktopEntries.h"
#include "ui/settings/panes/CaptureRulesSection.h"
#include "ui/shared/Controls.h"
#include "ui/shared/Dialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// Drives the capture rules section through its public fields and buttons, over a real editor and a
// settings store held by the fixture. Each test builds an editor, hands it to a section, acts as a
// user would, then reads the result back twice: from the widgets and from the store through
// CaptureRulesStore::load. Answers for the application chooser are queued in the fixture before
// the call that opens it. The editor and section are locals of a test, so they go before the
// fixture members they point to.
class CaptureRulesSectionTest : public ::testing::Test {
protected:
    void SetUp() override { uiTestApplication(); }
    std::unique_ptr<CaptureRulesEditor> makeEditor() {
        CaptureRulesEditor::Services s;
        s.defaults = &defaults;
        // The lambda reads the member at each call instead of holding a copy, so a test can assign
        // new boards after the editor exists and have them offered.
        s.pinboards = [this] { return boards; };
        s.appName = [](const QString& id) {
            return id == QStringLiteral("org.example.Vault") ? QStringLiteral("Example Vault") : id;
        };
        return std::make_unique<CaptureRulesEditor>(s);
    }
    UserDefaults defaults;
    QList<Pinboard> boards;
    QTemporaryDir folder;
    // Built from the path of the folder above it, so it has to stay declared after that member.
    DesktopEntries entries{{folder.path()}, QStringLiteral("en_US")};
    DialogAnswers answers;
};

TEST_F(CaptureRulesSectionTest, TheComposerKeepsItsInputUntilAddedOrCancelled) {
    auto editor = makeEditor();
    CaptureRulesSection section(*editor, &entries, nullptr);
    section.show();
    EXPECT_TRUE(section.showsEmptyNote());
    section.toggleComposer();
    EXPECT_TRUE(section.isComposerOpen());
    EXPECT_FALSE(section.showsEmptyNote()) << "an open composer hides the note";

    // A lone opening parenthesis is an unclosed group, so it fails as a regular expression but is
    // an ordinary character when matched literally. The test relies on both readings of this one
    // pattern.
    section.patternField()->setText(QStringLiteral("("));
    QTest::keyClick(section.patternField(), Qt::Key_Return);
    EXPECT_EQ(section.ruleError(), QStringLiteral("Invalid regular expression."));
    // Two toggles close and reopen the composer. The pattern and its error both have to survive
    // that.
    section.toggleComposer();
    section.toggleComposer();
    EXPECT_EQ(section.patternField()->text(), QStringLiteral("(")) << "closing with the same button keeps the input";
    EXPECT_EQ(section.ruleError(), QStringLiteral("Invalid regular expression."));

    // Pinboards made meanwhile are offered once the composer is opened again.
    boards = {{1, QStringLiteral("Work"), 0, 0, QStringLiteral("B-1")}};
    section.toggleComposer();
    section.toggleComposer();
    // findData gives -1 for a board the picker does not list, which would select nothing; the
    // stored action checked below would then not be the route to B-1.
    section.actionPicker()->setCurrentIndex(section.actionPicker()->findData(QStringLiteral("B-1")));
    // With the box cleared the same parenthesis is plain text, so the rule refused above can now
    // be added without retyping it.
    section.regexBox()->setChecked(false);
    // The answer has to be queued before chooseApplication, which asks and uses the reply within
    // the call.
    answers.next(std::optional<QStringList>(QStringList{QStringLiteral("org.example.Vault")}));
    section.chooseApplication();
    ASSERT_EQ(answers.asked().size(), 1);
    EXPECT_TRUE(answers.asked()[0].text.isEmpty()) << "a rule names one application";
    EXPECT_EQ(section.appField()->text(), QStringLiteral("org.example.Vault"));
    EXPECT_EQ(section.nameField()->text(), QStringLiteral("Example Vault")) << "an empty name takes the app's";
    section.nameField()->setText(QStringLiteral("Mine"));
    answers.next(std::optional<QStringList>(QStringList{QStringLiteral("org.example.Vault")}));
    section.chooseApplication();
    EXPECT_EQ(section.nameField()->text(), QStringLiteral("Mine")) << "a typed name is kept";

    // A successful add does three things at once: it closes the composer, clears the old error and
    // resets the form for the next rule.
    section.addRule();
    EXPECT_FALSE(section.isComposerOpen());
    EXPECT_TRUE(section.ruleError().isEmpty());
    EXPECT_TRUE(section.regexBox()->isChecked()) << "the next rule starts as a regular expression";
    const QList<CaptureRule> stored = CaptureRulesStore::load(defaults);
    ASSERT_EQ(stored.size(), 1);
    EXPECT_EQ(stored[0].name, QStringLiteral("Mine"));
    EXPECT_EQ(stored[0].pattern, QStringLiteral("("));
    EXPECT_FALSE(stored[0].isRegex);
    EXPECT_EQ(stored[0].appBundleID, QStringLiteral("org.example.Vault"));
    EXPECT_EQ(stored[0].action, CaptureRule::Action(CaptureRule::RouteToPinboard{QStringLiteral("B-1")}));
    // Looked up by object name, so the count of these labels is also the count of listed rules.
    // The text shows the board's title, while the store keeps its id B-1.
    const QList<QLabel*> labels = section.findChildren<QLabel*>(QStringLiteral("ruleActionText"));
    ASSERT_EQ(labels.size(), 1);
    EXPECT_EQ(labels[0]->text(), QStringLiteral("→ Work"));

    // Its switch and its delete button save at once.
    auto* toggle = section.findChild<BrandSwitch*>(QStringLiteral("ruleEnabled"));
    ASSERT_NE(toggle, nullptr);
    QTest::mouseClick(toggle, Qt::LeftButton);
    EXPECT_FALSE(CaptureRulesStore::load(defaults)[0].isEnabled);
    QTest::mouseClick(section.findChild<QAbstractButton*>(QStringLiteral("ruleDelete")), Qt::LeftButton);
    EXPECT_TRUE(CaptureRulesStore::load(defaults).isEmpty());
    // Lets queued events run first, so the note is judged after whatever the deletion posted.
    QApplication::processEvents();
    EXPECT_TRUE(section.showsEmptyNote());
}

TEST_F(CaptureRulesSectionTest, UnreadableStoredRulesAreCountedAndALockedValueOffersNoAdd) {
    // The list itself parses, but neither entry is a whole rule, so both are counted and none is
    // listed.
    defaults.set(Settings::Keys::captureRules, QByteArray(R"([{"name":"broken"},{"also":"broken"}])"));
    auto editor = makeEditor();
    CaptureRulesSection section(*editor, nullptr, nullptr);
    section.show();
    EXPECT_TRUE(section.unreadableNote().startsWith(QStringLiteral("2 stored rules could not be read")))
        << section.unreadableNote().toStdString();
    EXPECT_TRUE(section.showsEmptyNote());

    // Now the stored value is a string and not a list at all, so there are no entries to count.
    // load() makes the section read it again.
    defaults.set(Settings::Keys::captureRules, QStringLiteral("not a list"));
    section.load();
    EXPECT_FALSE(section.unreadableNote().isEmpty());
    auto* add = section.findChild<QAbstractButton*>(QStringLiteral("addRule"));
    ASSERT_NE(add, nullptr);
    // isHidden asks about the button's own state, so it does not depend on whether its parents are
    // shown.
    EXPECT_TRUE(add->isHidden()) << "no button that could only fail";
}

} // namespace
