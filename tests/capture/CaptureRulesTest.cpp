#include "TestSupport.h"

#include "capture/CaptureRulesStore.h"
#include "core/Diagnostics.h"
#include "core/Settings.h"
#include "core/UserDefaults.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

CaptureRule rule(const QString& name, const QString& pattern, bool isRegex, CaptureRule::Action action,
                 std::optional<QString> app = std::nullopt, bool enabled = true) {
    return {QUuid::createUuid(), name, pattern, isRegex, std::move(app), std::move(action), enabled};
}

const CaptureRule::Action ignoreAction = CaptureRule::Ignore{};
CaptureRule::Action routeTo(const char* uuid) {
    return CaptureRule::RouteToPinboard{QString::fromLatin1(uuid)};
}

} // namespace

TEST(CaptureRuleTest, StoredFormRoundTripsAndReadsTheDocumentedShape) {
    const QList<CaptureRule> rules = {rule(QStringLiteral("Drop"), QStringLiteral("x"), false, ignoreAction),
                                      rule(QStringLiteral("File"), QStringLiteral("^a+$"), true, routeTo("P-1"),
                                           QStringLiteral("org.example.Editor"), false)};
    const QByteArray bytes = CaptureRule::encode(rules);
    EXPECT_EQ(CaptureRule::decode(bytes), rules);
    EXPECT_TRUE(bytes.contains(rules[0].id.toString(QUuid::WithoutBraces).toUpper().toLatin1()));
    EXPECT_TRUE(bytes.contains(R"("action":{"ignore":{}})"));
    EXPECT_TRUE(bytes.contains(R"("action":{"routeToPinboard":{"_0":"P-1"}})"));
    EXPECT_EQ(bytes.count("appBundleID"), 1); // left out when the rule has no application

    const QByteArray handWritten = R"([{"isEnabled":true,"action":{"ignore":{}},"pattern":"p","isRegex":false,
        "name":"n","id":"6B29FC40-CA47-1067-B31D-00DD010662DA","extra":1}])";
    auto decoded = CaptureRule::decode(handWritten);
    ASSERT_TRUE(decoded);
    ASSERT_EQ(decoded->size(), 1);
    EXPECT_FALSE(decoded->at(0).appBundleID);
}

TEST(CaptureRuleTest, OneBadRuleMakesTheWholeArrayUnreadable) {
    const QByteArray good = R"({"id":"6B29FC40-CA47-1067-B31D-00DD010662DA","name":"n","pattern":"p","isRegex":false,"action":{"ignore":{}},"isEnabled":true})";
    struct Case {
        const char* name;
        QByteArray bad;
        QString error;
    };
    const QList<Case> cases = {
        {"action with two keys",
         R"({"id":"6B29FC40-CA47-1067-B31D-00DD010662DA","name":"n","pattern":"p","isRegex":false,"action":{"ignore":{},"routeToPinboard":{"_0":"A"}},"isEnabled":true})",
         QStringLiteral("Invalid number of keys found, expected one.")},
        {"action without keys",
         R"({"id":"6B29FC40-CA47-1067-B31D-00DD010662DA","name":"n","pattern":"p","isRegex":false,"action":{},"isEnabled":true})",
         QStringLiteral("Invalid number of keys found, expected one.")},
        {"missing isEnabled", R"({"id":"6B29FC40-CA47-1067-B31D-00DD010662DA","name":"n","pattern":"p","isRegex":false,"action":{"ignore":{}}})", {}},
        {"isRegex not a Boolean", R"({"id":"6B29FC40-CA47-1067-B31D-00DD010662DA","name":"n","pattern":"p","isRegex":1,"action":{"ignore":{}},"isEnabled":true})", {}},
        {"id not a UUID", R"({"id":"nope","name":"n","pattern":"p","isRegex":false,"action":{"ignore":{}},"isEnabled":true})", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QString error;
        EXPECT_FALSE(CaptureRule::decode("[" + good + "," + c.bad + "]", &error));
        if (!c.error.isEmpty()) {
            EXPECT_EQ(error, c.error);
        }
    }
    EXPECT_FALSE(CaptureRule::decode("{}"));
    EXPECT_FALSE(CaptureRule::decode("not json"));
}

class CaptureRulesEvaluationTest : public ::testing::Test {
protected:
    void SetUp() override {
        TestSupport::ensureApp();
        CaptureRulesStore::clearCache();
    }
    UserDefaults defaults;
};

TEST_F(CaptureRulesEvaluationTest, RulesDecideInTheirOrder) {
    const QString editor = QStringLiteral("org.example.Editor");
    const QString longText = QString(CaptureRulesStore::regexTextLimit, u'.') + QStringLiteral("needle");
    struct Case {
        const char* name;
        QList<CaptureRule> rules;
        std::optional<QString> text;
        std::optional<QString> bundleID;
        RuleDecision expected;
    };
    const QList<Case> cases = {
        {"no rules", {}, QStringLiteral("anything"), editor, RuleDecision::allow()},
        {"plain rule is trimmed and ignores case",
         {rule(QStringLiteral("r"), QStringLiteral("  secret word \n"), false, ignoreAction)},
         QStringLiteral("a line with SECRET WORD inside"), editor, RuleDecision::ignore()},
        {"disabled rule never matches",
         {rule(QStringLiteral("r"), QStringLiteral("word"), false, ignoreAction, std::nullopt, false)},
         QStringLiteral("word"), editor, RuleDecision::allow()},
        {"regex is case-sensitive", {rule(QStringLiteral("r"), QStringLiteral("^Word$"), true, ignoreAction)},
         QStringLiteral("word"), editor, RuleDecision::allow()},
        {"regex that does not compile never matches, others still apply",
         {rule(QStringLiteral("bad"), QStringLiteral("(unclosed"), true, ignoreAction),
          rule(QStringLiteral("good"), QStringLiteral("unclosed"), false, routeTo("A"))},
         QStringLiteral("(unclosed"), editor, RuleDecision::route(QStringLiteral("A"))},
        {"regex sees only the first 65,536 units", {rule(QStringLiteral("r"), QStringLiteral("needle"), true, ignoreAction)},
         longText, editor, RuleDecision::allow()},
        {"plain rule sees the whole text", {rule(QStringLiteral("r"), QStringLiteral("needle"), false, ignoreAction)},
         longText, editor, RuleDecision::ignore()},
        {"application rule without pattern takes copies without text",
         {rule(QStringLiteral("r"), QStringLiteral(" "), false, routeTo("A"), editor)}, std::nullopt, editor,
         RuleDecision::route(QStringLiteral("A"))},
        {"application rule ignores other applications",
         {rule(QStringLiteral("r"), QString(), false, ignoreAction, editor)}, QStringLiteral("x"),
         QStringLiteral("org.example.Other"), RuleDecision::allow()},
        {"application rule never applies without a source",
         {rule(QStringLiteral("r"), QString(), false, ignoreAction, editor)}, QStringLiteral("x"), std::nullopt,
         RuleDecision::allow()},
        {"empty application means every application",
         {rule(QStringLiteral("r"), QStringLiteral("x"), false, ignoreAction, QString())}, QStringLiteral("x"),
         std::nullopt, RuleDecision::ignore()},
        {"rule with neither pattern nor application never matches",
         {rule(QStringLiteral("r"), QString(), false, ignoreAction)}, QStringLiteral("x"), editor,
         RuleDecision::allow()},
        {"pattern rule needs a text", {rule(QStringLiteral("r"), QStringLiteral("x"), false, ignoreAction)},
         std::nullopt, editor, RuleDecision::allow()},
        {"an ignore later in the list wins over a route",
         {rule(QStringLiteral("a"), QStringLiteral("x"), false, routeTo("A")),
          rule(QStringLiteral("b"), QStringLiteral("x"), false, ignoreAction)},
         QStringLiteral("x"), editor, RuleDecision::ignore()},
        {"first route wins",
         {rule(QStringLiteral("a"), QStringLiteral("x"), false, routeTo("A")),
          rule(QStringLiteral("b"), QStringLiteral("x"), true, routeTo("B"))},
         QStringLiteral("x"), editor, RuleDecision::route(QStringLiteral("A"))},
        {"credential ignored before any rule",
         {rule(QStringLiteral("a"), QStringLiteral("AKIA"), false, routeTo("A"))},
         QStringLiteral("key AKIAIOSFODNN7EXAMPLE"), editor, RuleDecision::ignore()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UserDefaults d;
        CaptureRulesStore::save(c.rules, d);
        EXPECT_EQ(CaptureRulesStore::evaluate(c.text, c.bundleID, d), c.expected);
    }
}

TEST_F(CaptureRulesEvaluationTest, SecretTestFollowsTheSetting) {
    const QString text = QStringLiteral("key AKIAIOSFODNN7EXAMPLE");
    CaptureRulesStore::save({rule(QStringLiteral("a"), QStringLiteral("key"), false, routeTo("A"))}, defaults);
    EXPECT_EQ(CaptureRulesStore::evaluate(text, std::nullopt, defaults), RuleDecision::ignore());
    defaults.set(QStringLiteral("ignoreSecrets"), QStringLiteral("off")); // not a Boolean: still on
    EXPECT_EQ(CaptureRulesStore::evaluate(text, std::nullopt, defaults), RuleDecision::ignore());
    defaults.set(QStringLiteral("ignoreSecrets"), false);
    EXPECT_EQ(CaptureRulesStore::evaluate(text, std::nullopt, defaults), RuleDecision::route(QStringLiteral("A")));
}

TEST_F(CaptureRulesEvaluationTest, UnreadableRulesReadAsNoneUntilValidOnesAreStoredByAnyWriter) {
    defaults.set(Settings::Keys::captureRules, QByteArray("[{\"broken\":true}]"));
    EXPECT_TRUE(CaptureRulesStore::load(defaults).isEmpty());
    EXPECT_EQ(CaptureRulesStore::evaluate(QStringLiteral("drop me"), std::nullopt, defaults), RuleDecision::allow());

    const QList<CaptureRule> rules = {rule(QStringLiteral("r"), QStringLiteral("drop"), false, ignoreAction)};
    defaults.set(Settings::Keys::captureRules, CaptureRule::encode(rules)); // not through save()
    EXPECT_EQ(CaptureRulesStore::load(defaults), rules);
    EXPECT_EQ(CaptureRulesStore::evaluate(QStringLiteral("drop me"), std::nullopt, defaults), RuleDecision::ignore());

    defaults.remove(Settings::Keys::captureRules);
    EXPECT_EQ(CaptureRulesStore::evaluate(QStringLiteral("drop me"), std::nullopt, defaults), RuleDecision::allow());
}

TEST_F(CaptureRulesEvaluationTest, ARunawayExpressionTimesOutAsNoMatchAndLogsOnlyTheRuleName) {
    const QString text = QString(40, u'a') + QStringLiteral("!unique-copied-text");
    CaptureRulesStore::save({rule(QStringLiteral("Backtracker"), QStringLiteral("^(a+)+$"), true, ignoreAction),
                             rule(QStringLiteral("Plain"), QStringLiteral("unique"), false, routeTo("A"))},
                            defaults);
    EXPECT_EQ(CaptureRulesStore::evaluate(text, std::nullopt, defaults), RuleDecision::route(QStringLiteral("A")));

    QFile log(Diagnostics::shared().logPath());
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QByteArray contents = log.readAll();
    EXPECT_TRUE(contents.contains("Capture rule \"Backtracker\""));
    EXPECT_FALSE(contents.contains("unique-copied-text"));
}

// A person editing settings.json writes the rules as a plain array; both forms are read alike, and a value
// of another type is named in the log.
TEST_F(CaptureRulesEvaluationTest, RulesWrittenByHandInSettingsFileApply) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("settings.json"));
    const auto writeSettings = [&](const QByteArray& value) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("{\"captureRules\": " + value + "}");
    };
    writeSettings(R"([{"id": "0C4D6E3A-8F1B-4C2D-9E5F-1A2B3C4D5E6F", "name": "Tickets", "pattern": "TICKET-",
                       "isRegex": false, "action": {"ignore": {}}, "isEnabled": true}])");
    {
        UserDefaults fromFile(path);
        ASSERT_EQ(CaptureRulesStore::load(fromFile).size(), 1);
        EXPECT_EQ(CaptureRulesStore::evaluate(QStringLiteral("see ticket-42"), std::nullopt, fromFile),
                  RuleDecision::ignore());
    }
    writeSettings(R"("TICKET-")");
    UserDefaults wrongType(path);
    EXPECT_TRUE(CaptureRulesStore::load(wrongType).isEmpty());
    EXPECT_EQ(CaptureRulesStore::evaluate(QStringLiteral("see ticket-42"), std::nullopt, wrongType),
              RuleDecision::allow());
    QFile log(Diagnostics::shared().logPath());
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_EQ(log.readAll().count("Setting \"captureRules\" is not an array of rules"), 1); // once, not per copy
}

// One hand-edited entry that cannot be read costs only itself: the other rules apply to capture and reach the
// settings pane, the entry is counted, and every save writes it back untouched.
TEST_F(CaptureRulesEvaluationTest, AnUnreadableEntryLeavesTheOthersInForceAndSurvivesEverySave) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("settings.json"));
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(R"({"captureRules": [
            {"id": "0C4D6E3A-8F1B-4C2D-9E5F-1A2B3C4D5E6F", "name": "Tickets", "pattern": "TICKET-",
             "isRegex": false, "action": {"ignore": {}}, "isEnabled": true},
            {"id": "not-a-uuid", "name": "Typo", "pattern": "x", "isRegex": "yes", "action": {"ignore": {}},
             "isEnabled": true},
            {"id": "1C4D6E3A-8F1B-4C2D-9E5F-1A2B3C4D5E6F", "name": "Codes", "pattern": "^[0-9]{6}$",
             "isRegex": true, "action": {"ignore": {}}, "isEnabled": true}]})");
    }
    UserDefaults fromFile(path);
    const CaptureRulesStore::Stored stored = CaptureRulesStore::read(fromFile);
    EXPECT_FALSE(stored.notAList);
    EXPECT_EQ(stored.unreadable, 1);
    ASSERT_EQ(stored.rules.size(), 2);
    EXPECT_EQ(stored.rules[0].name, QStringLiteral("Tickets"));
    EXPECT_EQ(stored.rules[1].name, QStringLiteral("Codes"));
    EXPECT_EQ(CaptureRulesStore::evaluate(QStringLiteral("see TICKET-42"), std::nullopt, fromFile),
              RuleDecision::ignore());
    EXPECT_EQ(CaptureRulesStore::evaluate(QStringLiteral("123456"), std::nullopt, fromFile), RuleDecision::ignore());

    // The pane adds a rule and removes one: the unreadable entry stays, as it was written.
    QList<CaptureRule> edited = {stored.rules[1], rule(QStringLiteral("New"), QStringLiteral("new"), false,
                                                       ignoreAction)};
    ASSERT_TRUE(CaptureRulesStore::save(edited, fromFile));
    const CaptureRulesStore::Stored again = CaptureRulesStore::read(fromFile);
    EXPECT_EQ(again.rules, edited);
    EXPECT_EQ(again.unreadable, 1);
    const QByteArray bytes = *fromFile.dataValue(Settings::Keys::captureRules);
    EXPECT_TRUE(bytes.contains(R"("id":"not-a-uuid")")) << bytes.toStdString();
    EXPECT_TRUE(bytes.contains(R"("isRegex":"yes")"));
    EXPECT_EQ(CaptureRulesStore::evaluate(QStringLiteral("see TICKET-42"), std::nullopt, fromFile),
              RuleDecision::allow())
        << "the compiled rules follow the save";

    // A value that is no list at all is never written over.
    fromFile.set(Settings::Keys::captureRules, QStringLiteral("TICKET-"));
    EXPECT_TRUE(CaptureRulesStore::read(fromFile).notAList);
    EXPECT_FALSE(CaptureRulesStore::save(edited, fromFile));
    EXPECT_EQ(fromFile.object(Settings::Keys::captureRules), QVariant(QStringLiteral("TICKET-")));
}

TEST(CaptureRulePatterns, CompileAsCaptureDoesAndARunawayOneIsStoppedOnALargeCopy) {
    struct Case {
        const char* pattern;
        bool compiles;
    };
    const Case cases[] = {
        {"(", false}, {"[a-", false}, {"a{2,1}", false}, {"^#[0-9A-Fa-f]{6}$", true}, {"^(a+)+$", true},
        {"(?i)ticket", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CaptureRulesStore::compiles(QString::fromLatin1(c.pattern)), c.compiles) << c.pattern;
    // The explicit length: a NUL inside the pattern is part of it, so "a\0(" is as broken as "(".
    EXPECT_FALSE(CaptureRulesStore::compiles(QString(QStringLiteral("a")) + QChar(0) + QStringLiteral("(")));

    UserDefaults defaults;
    CaptureRulesStore::save({rule(QStringLiteral("Runaway"), QStringLiteral("^(a+)+$"), true, ignoreAction)}, defaults);
    // The "!" lies within the part expressions see, so the backtracking is real.
    const QString copy = QString(50 * 1024, u'a') + QStringLiteral("!") + QString(50 * 1024, u'a');
    EXPECT_EQ(CaptureRulesStore::evaluate(copy, std::nullopt, defaults), RuleDecision::allow())
        << "the time limit stops it: no match, the copy is kept";
}
