/*
 * Checks the order in which services start and how opened files fit into it. StartupSequence calls
 * its steps and the importer through interfaces, and both fakes here write into one log, so
 * imports can be placed relative to the start-up steps. Imports finish only through
 * HeldImporter::finish, which makes the wait between two of them visible.
 */
#include "app/StartupSequence.h"
#include "support/Printers.h"

#include <QStringList>
#include <gtest/gtest.h>
#include <map>

namespace {

class RecordingSteps : public StartupSteps {
public:
    void registerDefaults() override { log << "defaults"; }
    void observeNotifications() override { log << "observers"; }
    void createModel() override { log << "model"; }
    void openStore() override { log << "store"; }
    void emptyTrash() override { log << "trash"; }
    void loadFirstSnapshot() override { log << "snapshot"; }
    void startUpdates() override { log << "updates"; }
    void startCapture() override { log << "capture"; }
    void startTextRecognition() override { log << "recognition"; }
    void startHotKeys() override { log << "hotkeys"; }
    void startPasteStack() override { log << "pastestack"; }
    void applyToolServerSettings() override { log << "toolserver"; }
    void updateShortcutParameters() override { log << "shortcutparameters"; }
    void startStatusItem() override { log << "statusitem"; }
    void startSync() override { log << "sync"; }
    void startMaintenance() override { log << "maintenance"; }
    // The one step that answers something: false makes the sequence schedule the guide after the
    // others.
    bool hasCompletedOnboarding() override { return completed; }
    void scheduleGuide(int delayMs) override { log << QStringLiteral("guide@%1").arg(delayMs); }

    bool completed = false;
    QStringList log;
};

// Finishes imports only when the test says so, in order, to show that they never overlap.
class HeldImporter : public PackageImporter {
public:
    // Keeps a reference to the caller's log, which must outlive the importer.
    explicit HeldImporter(QStringList& log) : log(log) {}
    void importPackage(const QString& path, std::function<void(bool)> done) override {
        log << QStringLiteral("import ") + path;
        pending.push_back(std::move(done));
    }
    void finish(bool imported) {
        ASSERT_EQ(pending.size(), 1u) << "one import at a time";
        // Taken out and cleared before the call, because done starts the next import, which adds
        // its own callback to pending. Clearing afterwards would throw that one away.
        auto done = std::move(pending.front());
        pending.clear();
        done(imported);
    }
    QStringList& log;
    std::vector<std::function<void(bool)>> pending;
};

const QStringList fullOrder = {"defaults",    "observers",  "model",      "store",      "trash",
                               "snapshot",    "updates",    "capture",    "recognition", "hotkeys",
                               "pastestack",  "toolserver", "shortcutparameters",        "statusitem",
                               "sync",        "maintenance"};

} // namespace

TEST(StartupSequence, StartsEveryServiceOnceInOrder) {
    for (bool completed : {false, true}) {
        RecordingSteps steps;
        steps.completed = completed;
        StartupSequence sequence(steps);
        EXPECT_TRUE(sequence.startServices());
        EXPECT_FALSE(sequence.startServices()) << "a second call starts nothing";
        QStringList expected = fullOrder;
        // The guide comes last and only while onboarding is not completed: 17 entries then, 16
        // otherwise.
        if (!completed)
            expected << "guide@600";
        EXPECT_EQ(steps.log, expected) << (completed ? "later runs show no guide" : "first run");
    }
}

// Of the six paths three count as packages: the extension is compared without regard to case,
// "notes.txt" and "x.sorvantaboard.zip" end differently, and the file named just "sorvantaboard"
// has no extension.
TEST(StartupSequence, OpenedPackagesImportOneByOneAfterStartUp) {
    RecordingSteps steps;
    steps.completed = true;
    StartupSequence sequence(steps);
    HeldImporter importer(steps.log);
    int panelShown = 0;
    // Files handed over before the launch finished: the services start first, and the launch then
    // starts nothing again.
    sequence.openFiles({"/a/first.sorvantaboard", "/a/notes.txt", "/a/SECOND.SorvantaBoard", "/a/third.sorvantaboard",
                        "/a/sorvantaboard", "/a/x.sorvantaboard.zip"},
                       importer, [&] { ++panelShown; });
    // openFiles has already started the services, so this call reports false and the log holds one
    // round of steps.
    EXPECT_FALSE(sequence.startServices());
    QStringList expected = fullOrder;
    expected << "import /a/first.sorvantaboard";
    EXPECT_EQ(steps.log, expected);

    importer.finish(true);
    EXPECT_EQ(steps.log.last(), "import /a/SECOND.SorvantaBoard");
    importer.finish(false); // damaged: its own message; the rest go on
    EXPECT_EQ(steps.log.last(), "import /a/third.sorvantaboard");
    EXPECT_EQ(panelShown, 0) << "the panel waits for the last import";
    // The outcomes are true, false, false: the success is remembered past the later failures, and
    // the panel callback runs once, after the third.
    importer.finish(false);
    EXPECT_TRUE(importer.pending.empty());
    EXPECT_EQ(panelShown, 1) << "one import succeeded";
}

TEST(StartupSequence, PanelStaysClosedWhenNothingWasImported) {
    RecordingSteps steps;
    StartupSequence sequence(steps);
    sequence.startServices();
    HeldImporter importer(steps.log);
    int panelShown = 0;
    // Taken after start-up, whose own entries include the guide since completed is false here.
    const qsizetype before = steps.log.size();
    sequence.openFiles({"/a/readme.md", "/a/picture.png"}, importer, [&] { ++panelShown; });
    EXPECT_EQ(steps.log.size(), before) << "other files are ignored without a word";

    sequence.openFiles({"/a/one.sorvantaboard", "/a/two.sorvantaboard"}, importer, [&] { ++panelShown; });
    // Both fail, so the end of the queue is reached with no success and the callback stays
    // uncalled.
    importer.finish(false);
    importer.finish(false);
    EXPECT_EQ(panelShown, 0);
}
