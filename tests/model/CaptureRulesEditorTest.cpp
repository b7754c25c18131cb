// The capture rules as the settings edit them: the composer's checks, what a new rule is stored as, and
// that capture obeys the list from the next copy on.
#include "capture/CaptureRulesStore.h"
#include "core/L10n.h"
#include "core/Settings.h"
#include "core/UserDefaults.h"
#include "model/CaptureRulesEditor.h"

#include <gtest/gtest.h>

namespace {

// Each test gets its own fixture object, so rules and boards set up in one test do not reach the
// next.
class CaptureRulesEditorTest : public ::testing::Test {
protected:
    // Every call builds a new editor over the same defaults and loads from them. A second call
    // therefore shows what an earlier editor stored, not what it holds in memory. The services
    // point back into the fixture, so an editor must not outlive it.
    CaptureRulesEditor makeEditor() {
        CaptureRulesEditor::Services s;
        s.defaults = &defaults;
        // Reads boards when called, not when the editor is built.
        s.pinboards = [this] { return boards; };
        // One id has a name; any other gives a null string, which plays the part of an application
        // that is not installed.
        s.appName = [](const QString& id) {
            return id == QStringLiteral("org.example.Vault") ? QStringLiteral("Example Vault") : QString();
        };
        CaptureRulesEditor editor(s);
        editor.load();
        return editor;
    }
    UserDefaults defaults;
    QList<Pinboard> boards;
};

TEST_F(CaptureRulesEditorTest, TheComposerChecksWhatCaptureCanUse) {
    struct Case {
        const char* what;
        CaptureRulesEditor::Draft draft;
        const char* error; // null: accepted
        const char* storedName;
        const char* storedPattern;
    };
    // Draft fields run name, pattern, isRegex, application id, pinboard id. The rejected rows
    // leave the stored columns null, which is fine because the loop moves on before reading them.
    const Case cases[] = {
        {"nothing at all", {"", "", true, "", {}}, "Enter a pattern to match.", nullptr, nullptr},
        {"spaces only count as empty", {"Blank", "  \t\n ", false, "   ", {}}, "Enter a pattern to match.", nullptr,
         nullptr},
        {"a lone parenthesis as a regular expression", {"", "(", true, "", {}}, "Invalid regular expression.",
         nullptr, nullptr},
        {"a lone parenthesis as plain text", {"", "(", false, "", {}}, nullptr, "(", "("},
        {"a word with blanks around it, no name", {"  ", "  token ", true, "", {}}, nullptr, "token", "token"},
        {"an application only, named after it", {"", " ", true, " org.example.Vault ", {}}, nullptr,
         "Example Vault", ""},
        {"an application not installed is named by its id", {"", "", true, "org.gone.Tool", {}}, nullptr,
         "org.gone.Tool", ""},
        {"a name typed is kept, trimmed", {" Codes ", "^[0-9]{6}$", true, "", {}}, nullptr, "Codes", "^[0-9]{6}$"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // All cases share one defaults object. Without this, the rule accepted by one case would
        // be loaded by the next and the count of one would fail.
        defaults.remove(Settings::Keys::captureRules);
        CaptureRulesEditor editor = makeEditor();
        const std::optional<QString> error = editor.add(c.draft);
        if (c.error) {
            // A draft that was wrongly accepted gives an empty optional, which never equals a
            // message, so this also fails when no error came back.
            EXPECT_EQ(error, L10n::t(QString::fromLatin1(c.error)));
            EXPECT_TRUE(editor.rules().isEmpty());
            EXPECT_FALSE(defaults.contains(Settings::Keys::captureRules)) << "nothing stored";
            continue;
        }
        ASSERT_FALSE(error) << error->toStdString();
        ASSERT_EQ(editor.rules().size(), 1);
        const CaptureRulesEditor::Rule& rule = editor.rules()[0];
        EXPECT_EQ(rule.name, QString::fromUtf8(c.storedName));
        EXPECT_EQ(rule.pattern, QString::fromUtf8(c.storedPattern));
        EXPECT_EQ(rule.isRegex, c.draft.isRegex);
        // A rule without an application compares as an empty string, so one line covers both
        // kinds: " org.example.Vault " must be stored trimmed, and "" must read back as empty.
        EXPECT_EQ(rule.appID.value_or(QString()), c.draft.appID.trimmed());
        EXPECT_TRUE(rule.isEnabled);
        // Read from the defaults and not from the editor, so it proves that add itself saved.
        EXPECT_EQ(CaptureRulesStore::load(defaults).size(), 1) << "saved at once";
    }
}

TEST_F(CaptureRulesEditorTest, CaptureFollowsEveryChangeFromTheNextCopy) {
    // The last field is the id that a draft's pinboard is matched against: "B-1" finds this board,
    // "B-gone" finds none.
    boards = {{1, QStringLiteral("Work"), 0, 0, QStringLiteral("B-1")}};
    CaptureRulesEditor editor = makeEditor();
    // add returns the error, if there is one, so false here means the rule was accepted.
    ASSERT_FALSE(editor.add({"", "^secret-[0-9]+$", true, "", {}}));
    ASSERT_FALSE(editor.add({"", "invoice", false, "", QStringLiteral("B-1")}));
    ASSERT_FALSE(editor.add({"", "draft", false, "", QStringLiteral("B-gone")}));
    // A copy, so the ids stay usable below after the editor's own list has changed.
    const QList<CaptureRulesEditor::Rule> rules = editor.rules();
    EXPECT_EQ(editor.actionDescription(rules[0]), L10n::t(QStringLiteral("Ignore Copy")));
    EXPECT_EQ(editor.actionDescription(rules[1]), QStringLiteral("→ Work"));
    EXPECT_EQ(editor.actionDescription(rules[2]), L10n::t(QStringLiteral("Move to Pinboard")))
        << "a pinboard that is gone";

    // Evaluates straight from the defaults without touching the editor, so an answer can change
    // only if the editor has saved its change.
    const auto decide = [&](const char* text) {
        return CaptureRulesStore::evaluate(QString::fromLatin1(text), std::nullopt, defaults);
    };
    EXPECT_EQ(decide("secret-42"), RuleDecision::ignore());
    // The pattern is anchored at both ends, so text that merely contains secret-42 is allowed. The
    // plain pattern "invoice" below matches in the middle of the text.
    EXPECT_EQ(decide("not secret-42 here"), RuleDecision::allow());
    EXPECT_EQ(decide("the invoice"), RuleDecision::route(QStringLiteral("B-1")));

    // Switching off keeps the rule in the list, which is why the same id can switch it on again.
    editor.setEnabled(rules[0].id, false);
    EXPECT_EQ(decide("secret-42"), RuleDecision::allow()) << "switched off";
    editor.setEnabled(rules[0].id, true);
    editor.remove(rules[1].id);
    // Deleting the second rule must leave the first one in force.
    EXPECT_EQ(decide("secret-42"), RuleDecision::ignore());
    EXPECT_EQ(decide("the invoice"), RuleDecision::allow()) << "deleted";
    EXPECT_EQ(makeEditor().rules(), editor.rules()) << "a fresh read shows the same list";
}

TEST_F(CaptureRulesEditorTest, UnreadableEntriesAreCountedAndNothingIsWrittenOverAValueThatIsNoList) {
    // The first entry has a name and nothing else, so it counts as unreadable; the second is
    // complete and becomes the single rule.
    defaults.set(Settings::Keys::captureRules,
                 QByteArray(R"([{"name":"broken"},{"id":"0C4D6E3A-8F1B-4C2D-9E5F-1A2B3C4D5E6F","name":"Tickets",)"
                            R"("pattern":"TICKET-","isRegex":false,"action":{"ignore":{}},"isEnabled":true}])"));
    CaptureRulesEditor editor = makeEditor();
    EXPECT_EQ(editor.unreadableCount(), 1);
    ASSERT_EQ(editor.rules().size(), 1);
    ASSERT_FALSE(editor.add({"", "more", false, "", {}}));
    // Adding a rule saves the list again. A fresh editor must still count the broken entry, or the
    // save would have dropped it.
    EXPECT_EQ(makeEditor().unreadableCount(), 1) << "kept through the save";

    // A plain string where the list belongs: the editor locks, add reports an error, and the
    // stored value must stay exactly as it was.
    defaults.set(Settings::Keys::captureRules, QStringLiteral("TICKET-"));
    CaptureRulesEditor locked = makeEditor();
    EXPECT_TRUE(locked.isLocked());
    EXPECT_TRUE(locked.add({"", "more", false, "", {}}).has_value());
    EXPECT_EQ(defaults.object(Settings::Keys::captureRules), QVariant(QStringLiteral("TICKET-")));
}

} // namespace
