#include "PanelTestSupport.h"

#include "core/ClipTypes.h"
#include "platform/fake/FakeWorkspace.h"
#include "ui/panel/PanelKeyHandler.h"

#include <QKeyEvent>
#include <gtest/gtest.h>

namespace {

class RecordingPanel : public PanelControl {
public:
    void hide(bool restoreFocus) override { hides.push_back(restoreFocus); }
    void relayout(bool) override {}
    std::vector<bool> hides;
};

// A model over a store holding a link and three texts, newest first, and the key handler the panel uses.
struct KeyFixture {
    KeyFixture()
        : model([this](AppModel::Services& s) {
              s.workspace = &workspace;
              s.panel = &panel;
          }) {
        for (const QString& text : {QStringLiteral("https://example.org/page"), QStringLiteral("one"),
                                    QStringLiteral("two"), QStringLiteral("three")}) {
            ClipItem c;
            c.kind = text.startsWith(QLatin1String("https")) ? ClipKind::link : ClipKind::text;
            c.text = text;
            c.fingerprint = Fingerprint::text(text);
            c.uuid = c.fingerprint.left(12);
            c.createdAt = Date::fromSeconds(1'700'000'000 - int(ids.size()));
            ids << model.store.insertClip(c, false, false).id;
        }
        reload();
        keys.setCommands({.quit = [this] { ++quits; }});
    }
    void reload() { m().setClips(model.store.fetchAllClips(false)); }
    // Selects the clip with this id, alone or added to the selection.
    void pick(qint64 id, bool add = false) {
        for (const ClipItem& c : m().clips()) {
            if (c.id == id)
                m().select(c, false, add);
        }
    }
    AppModel& m() { return *model.model; }
    bool press(Qt::Key key, Qt::KeyboardModifiers modifiers = {}) {
        QKeyEvent event(QEvent::KeyPress, key, modifiers);
        return keys.handle(&event);
    }
    QList<qint64> stored() {
        QList<qint64> left;
        for (const ClipItem& c : model.store.fetchAllClips(false))
            left << c.id;
        std::sort(left.begin(), left.end());
        return left;
    }

    FakeWorkspace workspace;
    RecordingPanel panel;
    PanelModelFixture model;
    PanelKeyHandler keys{*model.model, model.defaults, panel, [] { return PanelPosition::bottom; }};
    QList<qint64> ids; // link, one, two, three
    int quits = 0;
};

} // namespace

// Ctrl+O opens the focused clip as the card menu's Open does: a link goes to its default handler and the
// panel steps aside; a text has nothing to open; in the search field the key is the field's.
TEST(PanelKeyHandler, CtrlOOpensTheFocusedClip) {
    KeyFixture f;
    f.pick(f.ids[1]);
    EXPECT_TRUE(f.press(Qt::Key_O, Qt::ControlModifier));
    EXPECT_TRUE(f.workspace.launches.isEmpty()) << "a text opens nothing";
    EXPECT_TRUE(f.panel.hides.empty());

    f.pick(f.ids[0]);
    f.m().setSearchFieldFocused(true);
    EXPECT_FALSE(f.press(Qt::Key_O, Qt::ControlModifier));
    EXPECT_TRUE(f.workspace.launches.isEmpty());

    f.m().setSearchFieldFocused(false);
    EXPECT_TRUE(f.press(Qt::Key_O, Qt::ControlModifier));
    ASSERT_EQ(f.workspace.launches.size(), 1);
    EXPECT_EQ(f.workspace.launches[0],
              (FakeWorkspace::Launch{{QUrl(QStringLiteral("https://example.org/page"))}, {}}));
    EXPECT_EQ(f.panel.hides, std::vector<bool>{false}) << "hidden without handing the keyboard back";
}

// The application menu's keys work on the panel as in our other windows.
TEST(PanelKeyHandler, CtrlQQuitsAndCtrlWClosesThePanel) {
    KeyFixture f;
    f.pick(f.ids[1]);
    EXPECT_TRUE(f.press(Qt::Key_Q, Qt::ControlModifier));
    EXPECT_EQ(f.quits, 1);
    EXPECT_TRUE(f.panel.hides.empty());
    EXPECT_TRUE(f.press(Qt::Key_W, Qt::ControlModifier));
    EXPECT_EQ(f.panel.hides, std::vector<bool>{true}) << "closing gives the keyboard back";
    // Also while the search field has the keyboard; other Ctrl keys stay unused.
    f.m().setSearchFieldFocused(true);
    EXPECT_TRUE(f.press(Qt::Key_Q, Qt::ControlModifier));
    EXPECT_EQ(f.quits, 2);
    EXPECT_FALSE(f.press(Qt::Key_Q, Qt::ControlModifier | Qt::ShiftModifier));
    EXPECT_FALSE(f.press(Qt::Key_J, Qt::ControlModifier));
    EXPECT_EQ(f.quits, 2);
}

TEST(PanelKeyHandler, DeleteRowsReachTheStore) {
    struct Case {
        const char* name;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        QList<int> selected; // indexes into ids
        bool consumed;
        QList<int> left;
    };
    const std::vector<Case> cases = {
        {"Backspace with one selected is left to others", Qt::Key_Backspace, {}, {1}, false, {0, 1, 2, 3}},
        {"Backspace with two selected deletes both", Qt::Key_Backspace, {}, {1, 2}, true, {0, 3}},
        {"Ctrl+Backspace deletes even one", Qt::Key_Backspace, Qt::ControlModifier, {2}, true, {0, 1, 3}},
        {"Ctrl+Delete likewise", Qt::Key_Delete, Qt::ControlModifier, {3}, true, {0, 1, 2}},
        {"Ctrl+Shift+Backspace clears the history", Qt::Key_Backspace, Qt::ControlModifier | Qt::ShiftModifier, {1},
         true, {}},
    };
    for (const Case& c : cases) {
        KeyFixture f;
        f.m().setIsPanelVisible(true); // the panel shows the clearing, so no question is asked
        for (int i = 0; i < c.selected.size(); ++i)
            f.pick(f.ids[c.selected[i]], i > 0);
        ASSERT_EQ(f.m().selectedIDs().size(), c.selected.size()) << c.name;
        EXPECT_EQ(f.press(c.key, c.modifiers), c.consumed) << c.name;
        QList<qint64> expected;
        for (int i : c.left)
            expected << f.ids[i];
        EXPECT_EQ(f.stored(), expected) << c.name;
    }
}
