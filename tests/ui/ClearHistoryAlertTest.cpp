/*
 * Checks the confirmation by answering it from inside: confirm gives the answer as its return
 * value, so each test sets onShown, which is handed the open box during the call and clicks a
 * button or rejects. One test goes through the ways to answer, the other calls confirm again from
 * within onShown.
 */
#include "UiTestSupport.h"

#include "ui/shared/ClearHistoryAlert.h"

#include <QMessageBox>
#include <QPushButton>
#include <gtest/gtest.h>
#include <optional>

namespace {
// Matches the full text; nullptr when no button has it. The callers click without a check, so the
// title must be one from the question.
QPushButton* buttonTitled(QMessageBox& box, const QString& title) {
    for (QAbstractButton* button : box.buttons()) {
        if (button->text() == title)
            return qobject_cast<QPushButton*>(button);
    }
    return nullptr;
}
} // namespace

// Only the destructive button confirms; Escape and Cancel keep the history.
TEST(ClearHistoryAlert, OnlyTheClearButtonConfirms) {
    uiTestApplication();
    const ClearHistoryConfirmation::Question question{"Delete it all?", "Pinned items stay.", "Clear History",
                                                      "Cancel"};
    struct Case {
        const char* name;
        std::function<void(QMessageBox&)> answer;
        bool confirmed;
    };
    const Case cases[] = {
        {"clear", [](QMessageBox& box) { buttonTitled(box, "Clear History")->click(); }, true},
        {"cancel", [](QMessageBox& box) { buttonTitled(box, "Cancel")->click(); }, false},
        {"escape", [](QMessageBox& box) { box.reject(); }, false},
    };
    for (const Case& c : cases) {
        ClearHistoryAlert alert;
        QString shownText;
        QString shownInformative;
        alert.onShown = [&](QMessageBox& box) {
            shownText = box.text();
            shownInformative = box.informativeText();
            EXPECT_EQ(box.icon(), QMessageBox::Warning);
            EXPECT_EQ(box.defaultButton(), buttonTitled(box, "Cancel")) << "Return does not clear by accident";
            c.answer(box);
        };
        EXPECT_EQ(alert.confirm(question), c.confirmed) << c.name;
        // Also fails if onShown was never called, since both strings would still be empty.
        EXPECT_EQ(shownText, "Delete it all?");
        EXPECT_EQ(shownInformative, "Pinned items stay.");
    }
}

// The hot key again while the question is open asks nothing new: only the open question answers, so the
// history is not cleared twice.
TEST(ClearHistoryAlert, AskedAgainWhileOpenTheOpenQuestionIsTheOnlyAnswer) {
    uiTestApplication();
    const ClearHistoryConfirmation::Question question{"Delete it all?", "Pinned items stay.", "Clear History",
                                                      "Cancel"};
    ClearHistoryAlert alert;
    int shown = 0;
    std::optional<bool> nested;
    alert.onShown = [&](QMessageBox& box) {
        // Only the first showing asks from inside, so the last confirm below gets a plain answer.
        if (++shown == 1)
            nested = alert.confirm(question);
        buttonTitled(box, "Clear History")->click();
    };
    EXPECT_TRUE(alert.confirm(question));
    EXPECT_EQ(shown, 1) << "no second question";
    // The optional tells a refused question (false) from one that was never asked (empty).
    EXPECT_EQ(nested, std::optional<bool>(false));
    EXPECT_TRUE(alert.confirm(question)) << "asked again once answered";
    EXPECT_EQ(shown, 2);
}
