/*
 * Checks how the words of a command line become either a request, meaning a method name with its
 * positional arguments, or a message saying what was wrong. ActionCommand::parse returns a
 * variant, so the tests ask which alternative it holds before they read it. Accepted lines are
 * compared with a table of full argument lists, and refused ones must carry a text that is not
 * empty.
 */
#include "services/interchange/ActionsBus.h"

#include <gtest/gtest.h>
#include <variant>

namespace {

// Splits at spaces without any shell quoting, so an argument in these tests can't contain a space
// or be an empty string.
QStringList words(const char* text) {
    return QString::fromUtf8(text).split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

TEST(ActionCommand, ReadsEveryActionWithItsDefaults) {
    struct Row {
        const char* arguments;
        const char* method;
        QVariantList expected;
    };
    // The order follows the method, not the command line: "--plain-text --item I" still gives I,
    // then true. Options left out appear as defaults, so a bare get-recent-items gives 1 and an
    // empty kind.
    const std::vector<Row> rows = {
        {"--action get-recent-items", "GetRecentItems", {1, QString()}},
        {"--action get-recent-items --count 50 --kind link", "GetRecentItems", {50, QStringLiteral("link")}},
        {"--action search-history --text abc", "SearchHistory", {QStringLiteral("abc"), QString(), 10}},
        {"--action search-history --text abc --pinboard P --limit 3", "SearchHistory",
         {QStringLiteral("abc"), QStringLiteral("P"), 3}},
        {"--action add-text --text hi", "AddText", {QStringLiteral("hi"), QString()}},
        {"--action add-to-pinboard --item I --pinboard P", "AddToPinboard", {QStringLiteral("I"), QStringLiteral("P")}},
        {"--action copy-item --item I", "CopyItem", {QStringLiteral("I"), false}},
        {"--action copy-item --plain-text --item I", "CopyItem", {QStringLiteral("I"), true}},
        {"--action set-capture", "SetCapture", {QStringLiteral("toggle")}},
        {"--action set-capture --capture pause", "SetCapture", {QStringLiteral("pause")}},
        {"--action open-panel", "OpenPanel", {}},
        {"--action start-paste-stack", "StartPasteStack", {QStringList()}},
        {"--action start-paste-stack --item A --item B", "StartPasteStack", {QStringList({"A", "B"})}},
        {"--action end-paste-stack", "EndPasteStack", {}},
        {"--action list-pinboards", "Pinboards", {QString()}},
    };
    for (const Row& row : rows) {
        const auto parsed = ActionCommand::parse(words(row.arguments));
        const auto* request = std::get_if<ActionCommand::Request>(&parsed);
        // The streamed part runs only when the assertion fails, and then the variant holds the
        // QString, so std::get can't throw here.
        ASSERT_TRUE(request) << row.arguments << ": " << std::get<QString>(parsed).toStdString();
        EXPECT_EQ(request->method, QLatin1String(row.method)) << row.arguments;
        EXPECT_EQ(request->arguments, row.expected) << row.arguments;
        EXPECT_FALSE(request->asksForText) << row.arguments;
    }
    // Without a text (a desktop action) the caller asks for one.
    for (const char* arguments : {"--action search-history", "--action add-text --pinboard P"}) {
        const auto parsed = ActionCommand::parse(words(arguments));
        ASSERT_TRUE(std::holds_alternative<ActionCommand::Request>(parsed)) << arguments;
        EXPECT_TRUE(std::get<ActionCommand::Request>(parsed).asksForText) << arguments;
    }
}

TEST(ActionCommand, RefusesMistakesWithAMessage) {
    // Counts 0 and 51 lie just outside the accepted range, whose upper end 50 is read successfully
    // above.
    for (const char* arguments :
         {"--action", "--action fly", "--action get-recent-items --count 0", "--action get-recent-items --count 51",
          "--action get-recent-items --count many",
          "--action add-to-pinboard --item I", "--action copy-item", "--action set-capture --capture stop",
          "--action open-panel --text x", "--action add-text --text"}) {
        const auto parsed = ActionCommand::parse(words(arguments));
        ASSERT_TRUE(std::holds_alternative<QString>(parsed)) << arguments;
        EXPECT_FALSE(std::get<QString>(parsed).isEmpty()) << arguments;
    }
}

} // namespace
