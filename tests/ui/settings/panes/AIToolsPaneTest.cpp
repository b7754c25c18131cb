// The AI Tools pane: the switch writes its key and starts the server at once, the status follows the server,
// ticked pinboards are written sorted, the activity shows the newest twelve, and the feedback line says what
// became of an add or a copy.
#include "../../UiTestSupport.h"
#include "core/Settings.h"
#include "core/UserDefaults.h"
#include "ui/settings/SettingsModel.h"
#include "ui/settings/SettingsPage.h"
#include "ui/settings/SettingsWindow.h"
#include "ui/settings/panes/AIToolsPage.h"
#include "ui/settings/panes/AIToolsPane.h"
#include "ui/shared/Dialogs.h"
#include "ui/shared/Controls.h"
#include "ui/shared/Look.h"
#include "support/Wait.h"

#include <QCheckBox>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// Runs the AI Tools pane on an in-memory source, so a test sets the server's state, the clients or
// the log and reads back what the pane shows. The fixture builds the pane from this source, a
// settings file in a temporary directory and a callback for the pinboards. Input arrives three
// ways: a click in the pane, a direct write to the settings, or the source's changed() signal,
// which tells the pane to read the source again. The source counts or records the calls it gets,
// so a test can also tell what the pane asked for.
class FakeSource : public AIToolsSource {
public:
    bool isReady() const override { return true; }
    void prepare() override { ++prepared; }
    Status status() const override { return state; }
    QList<Client> clients() const override { return list; }
    QList<Activity> activity() const override { return log; }
    QList<Kind> kinds() const override { return {{0, QStringLiteral("Claude Code")}, {6, QStringLiteral("Other App")}}; }
    void applySettings() override { ++applied; }
    // Only the copied outcome adds a client, and it does so before done runs, so the callback
    // already finds it in the list. changed() comes last, which means the message set by the
    // callback has to survive the refresh that follows. Kind 6 gives the id "ID6", used later to
    // copy and revoke.
    void add(int kind, std::function<void(AddOutcome, QString)> done) override {
        if (addOutcome == AddOutcome::copied)
            list.append({QStringLiteral("ID%1").arg(kind), QStringLiteral("Other App"), std::nullopt});
        done(addOutcome, addOutcome == AddOutcome::copied ? QStringLiteral("your app's MCP settings") : QString());
        Q_EMIT changed();
    }
    // Copying leaves the list as it is, so no changed() is sent; the pane learns the result
    // through done alone, where nullopt means the key could not be read.
    void copy(const QString& id, std::function<void(std::optional<QString>)> done) override {
        copied << id;
        done(keyReadable ? std::optional(QStringLiteral("~/.cursor/mcp.json")) : std::nullopt);
    }
    // An id that matches no client removes nothing, yet the signal is still sent.
    void revoke(const QString& id) override {
        list.removeIf([&](const Client& c) { return c.id == id; });
        Q_EMIT changed();
    }
    void clearActivity() override {
        log.clear();
        Q_EMIT changed();
    }
    // The signal goes out after the new state is stored, so a pane that reads status() in answer
    // to it gets the new value.
    void setState(Status next) {
        state = std::move(next);
        Q_EMIT changed();
    }

    // Left at its default, this state has to read as "Starting…": the switch test checks that text
    // before it sets any state.
    Status state;
    QList<Client> list;
    QList<Activity> log;
    AddOutcome addOutcome = AddOutcome::copied;
    bool keyReadable = true;
    int applied = 0;
    int prepared = 0;
    QStringList copied;
};

class AIToolsPaneTest : public ::testing::Test {
protected:
    void SetUp() override { uiTestApplication(); }

    std::unique_ptr<AIToolsPane> pane() {
        AIToolsPane::Parts parts;
        parts.defaults = &settings;
        parts.source = &source;
        // The list is fetched through a callback, so a test can change pinboards after the pane is
        // built and have it read again with reload().
        parts.pinboards = [this] { return pinboards; };
        return std::make_unique<AIToolsPane>(parts);
    }

    // Declared ahead of the settings because their path is made from it. Members are destroyed in
    // reverse, so the directory outlasts the settings too.
    QTemporaryDir home;
    UserDefaults settings{home.filePath("settings.json")};
    FakeSource source;
    QList<Pinboard> pinboards;
    DialogAnswers answers;
};

// The text is a plain function of the status, so no pane is needed. The running case fills only
// the address and the failed case only the reason.
TEST(AIToolsTexts, StatusByServerState) {
    using Kind = AIToolsSource::Status::Kind;
    const struct {
        AIToolsSource::Status status;
        QString text;
    } cases[] = {
        {{Kind::stopped, {}, {}}, "Starting…"},
        {{Kind::running, "http://127.0.0.1:7331/mcp", {}}, "Running at http://127.0.0.1:7331/mcp"},
        {{Kind::failed, {}, "Address already in use"}, "Couldn't start: Address already in use"},
    };
    for (const auto& test : cases)
        EXPECT_EQ(AIToolsTexts::status(test.status), test.text);
}

TEST_F(AIToolsPaneTest, TheSwitchWritesItsKeyStartsTheServerAndTheStatusFollowsIt) {
    const auto view = pane();
    EXPECT_FALSE(view->statusShown()) << "no status row while the server is not wanted";

    auto* toggle = view->findChild<SettingsToggle*>(QStringLiteral("mcpEnabled"));
    ASSERT_NE(toggle, nullptr);
    toggle->toggle()->click();
    EXPECT_EQ(Settings::stored(settings, Settings::Keys::mcpEnabled), true);
    // One click must lead to exactly one applySettings() call, made by the pane during the click,
    // as no events are processed in between.
    EXPECT_EQ(source.applied, 1) << "the pane starts the server itself, at once";
    EXPECT_TRUE(view->statusShown());
    EXPECT_EQ(view->statusText(), "Starting…");

    source.setState({AIToolsSource::Status::Kind::failed, {}, "Address already in use"});
    EXPECT_EQ(view->statusText(), "Couldn't start: Address already in use");
    EXPECT_TRUE(view->statusIsError());
    source.setState({AIToolsSource::Status::Kind::running, "http://127.0.0.1:7400/mcp", {}});
    EXPECT_EQ(view->statusText(), "Running at http://127.0.0.1:7400/mcp");
    // Going from failed to running has to clear the error look as well as change the text.
    EXPECT_FALSE(view->statusIsError());

    // Turned off in the settings file: the row goes; the server's own watch stops it.
    settings.set(Settings::Keys::mcpEnabled.name(), false);
    EXPECT_FALSE(view->statusShown());
    // Still 1 from the click above: a change that comes in through the settings updates the row
    // but does not make the pane call applySettings() again.
    EXPECT_EQ(source.applied, 1);
}

// In the settings window, the status line shows all of its text: the address whole (wrapped onto a line of
// its own where the line is too long for the column), the row as tall as the lines, and selectable.
TEST_F(AIToolsPaneTest, TheStatusShowsTheWholeAddressWrappedAndSelectable) {
    // Switched on before the page is built, because the status row is shown only while the server
    // is wanted.
    settings.set(Settings::Keys::mcpEnabled.name(), true);
    const QString address = QStringLiteral("http://127.0.0.1:65535/mcp");
    const QString longReason = QStringLiteral("Could not listen on 127.0.0.1: every port from 7331 to 7340 is taken by "
                                              "another program");
    SettingsPages pages;
    pages.add(SettingsPane::aiTools,
              std::make_unique<AIToolsPage>(AIToolsPane::Parts{&settings, &source, [this] { return pinboards; }}));
    SettingsModel model;
    model.setPane(SettingsPane::aiTools);
    SettingsWindow window(model, pages);
    window.setPalette(Look::palette(Appearance::light));
    window.show();
    const QLabel* status = window.paneContent()->findChild<QLabel*>(QStringLiteral("status"));
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->textInteractionFlags() & Qt::TextSelectableByMouse);
    for (const AIToolsSource::Status& state :
         {AIToolsSource::Status{AIToolsSource::Status::Kind::running, address, {}},
          AIToolsSource::Status{AIToolsSource::Status::Kind::failed, {}, longReason}}) {
        source.setState(state);
        // The new text's height reaches the row over a few turns of the event loop.
        waitUntil([&] { return status->height() >= status->heightForWidth(status->width()); }, 3000);
        SCOPED_TRACE(status->text().toStdString());
        const QRect room = status->contentsRect();
        // Measures the text wrapped at the label's inner width. The height of 10'000 is merely
        // ample space, so the result is what the text needs and not what the label happens to
        // have.
        const QRect needed = status->fontMetrics().boundingRect(QRect(0, 0, room.width(), 10'000),
                                                              Qt::TextWordWrap, status->text());
        // Word wrap breaks between words only, so an address wider than the label would show up
        // here as a width larger than the room.
        EXPECT_LE(needed.width(), room.width()) << "no word is wider than the label";
        EXPECT_LE(needed.height(), room.height()) << "every line has its room";
        const QWidget* row = status->parentWidget();
        // The label may sit inside nested widgets, so this climbs until it meets the enclosing
        // row. Without one the loop ends on null and the assertion below reports it.
        while (row && !qobject_cast<const SettingsRow*>(row))
            row = row->parentWidget();
        ASSERT_TRUE(row);
        EXPECT_TRUE(row->rect().contains(QRect(status->mapTo(row, QPoint(0, 0)), status->size())))
            << "the row holds the label";
    }
    // Guards the test itself: with a shorter address or a narrower font the line would fit
    // unwrapped, and the checks above would pass without trying the wrapping.
    EXPECT_GE(status->fontMetrics().horizontalAdvance(QStringLiteral("Running at ") + address), 230)
        << "the case is one the column cannot hold on one line";
}

TEST_F(AIToolsPaneTest, TickedPinboardsAreWrittenSortedAndGoneOnesStay) {
    pinboards = {{1, "Work", 0, 0, "C-UUID"}, {2, "Home", 1, 3, "A-UUID"}};
    // An id with no pinboard behind it. It gets no box, so the clicks below must carry it along
    // untouched.
    settings.set(Settings::Keys::mcpPinboards.name(), QStringList{"Z-GONE"});
    const auto view = pane();
    EXPECT_FALSE(view->pinboardListShown()) << "hidden until the limit is on";
    settings.set(Settings::Keys::mcpLimitPinboards.name(), true);
    ASSERT_TRUE(view->pinboardListShown());
    EXPECT_EQ(view->pinboardNames(), (QStringList{"Work", "Home"})) << "in the pinboards' own order";

    view->findChild<QCheckBox*>("pinboard.C-UUID")->click();
    // Lets the pane finish its reaction to the write before the next click. Each box is looked up
    // afresh afterwards, so the test does not rely on a widget outliving a refresh.
    QCoreApplication::processEvents();
    view->findChild<QCheckBox*>("pinboard.A-UUID")->click();
    // Ticked in the order C, A on top of the stored Z, the ids are written as A, C, Z, so the
    // order of clicks leaves no trace.
    EXPECT_EQ(Settings::stored(settings, Settings::Keys::mcpPinboards), (QStringList{"A-UUID", "C-UUID", "Z-GONE"}));
    QCoreApplication::processEvents();
    view->findChild<QCheckBox*>("pinboard.C-UUID")->click();
    EXPECT_EQ(Settings::stored(settings, Settings::Keys::mcpPinboards), (QStringList{"A-UUID", "Z-GONE"}));

    // A value of another type reads as nothing ticked.
    settings.set(Settings::Keys::mcpPinboards.name(), QStringLiteral("A-UUID"));
    QCoreApplication::processEvents();
    EXPECT_FALSE(view->findChild<QCheckBox*>("pinboard.A-UUID")->isChecked());

    // Emptying the list sends no signal, hence the explicit reload().
    pinboards.clear();
    view->reload();
    EXPECT_TRUE(view->emptyPinboardsShown());
}

TEST_F(AIToolsPaneTest, ActivityShowsTheNewestTwelveAndClearEmptiesIt) {
    // The log is taken as newest first: of entries 0 to 39 the pane keeps 0 to 11, so "tool0"
    // leads and "tool11" is last.
    for (int i = 0; i < 40; ++i)
        source.log.append({QString::number(i), Date::now(), "Cursor", QStringLiteral("tool%1").arg(i), i % 2 == 0});
    const auto view = pane();
    ASSERT_EQ(view->activityTools().size(), 12);
    EXPECT_EQ(view->activityTools().first(), "tool0");
    EXPECT_EQ(view->activityTools().last(), "tool11");
    ASSERT_TRUE(view->clearShown());
    // The click empties the source's log, and its changed() makes the pane drop both the rows and
    // the button.
    view->findChild<SettingsButton*>("clearActivity")->click();
    EXPECT_TRUE(view->activityTools().isEmpty());
    EXPECT_FALSE(view->clearShown());
}

TEST_F(AIToolsPaneTest, AddCopyAndRevokeSayWhatBecameOfThem) {
    const auto view = pane();
    EXPECT_TRUE(view->clientNames().isEmpty());

    // The copied case comes last as it is the one that adds a client. The two failures before it
    // leave the list empty, so exactly one name is expected after the loop.
    const struct {
        AIToolsSource::AddOutcome outcome;
        QString message;
    } adds[] = {
        {AIToolsSource::AddOutcome::notSaved, "Couldn't save the key in the keychain."},
        {AIToolsSource::AddOutcome::keyUnreadable, "Couldn't read the key from the keychain."},
        {AIToolsSource::AddOutcome::copied, "Configuration copied. Paste it into your app's MCP settings."},
    };
    for (const auto& test : adds) {
        source.addOutcome = test.outcome;
        view->add(6);
        EXPECT_EQ(view->message(), test.message);
    }
    ASSERT_EQ(view->clientNames(), QStringList{"Other App"});

    source.keyReadable = false;
    view->copy("ID6");
    EXPECT_EQ(view->message(), "Couldn't read the key from the keychain.");
    source.keyReadable = true;
    view->copy("ID6");
    EXPECT_EQ(view->message(), "Configuration copied. Paste it into ~/.cursor/mcp.json.");

    // The answer is queued before the question, since the request is answered within the call.
    // False stands for Cancel, true for going ahead.
    answers.next(false);
    view->requestRevoke("ID6");
    ASSERT_EQ(answers.asked().size(), 1);
    EXPECT_EQ(answers.asked()[0].title, "Revoke Other App?");
    EXPECT_EQ(view->clientNames(), QStringList{"Other App"}) << "Cancel keeps the client";
    answers.next(true);
    view->requestRevoke("ID6");
    EXPECT_TRUE(view->clientNames().isEmpty());
}

} // namespace
