/*
 * Drives pinboard export and import through PinboardPackageCommands with fake package files and
 * dialogs, and checks the written file, the status messages and the effects on the model. The
 * plain calls ask a dialog for the path and are followed by polling for a status message; the
 * Async calls take a path and a store and give a future that tells success from failure. Work on a
 * store other than the fixture's own answers through that future alone, with no message, pinboard
 * switch, sync or recognition request.
 */
#include "commands/CommandTestSupport.h"

#include "model/PinboardPackageCommands.h"
#include "services/interchange/PinboardPackageFiles.h"
#include "support/Wait.h"

#include <stdexcept>

namespace {

// Package files and dialogs standing in for the service and the widgets: records what reached them.
class FakePackages : public PinboardPackageFiles, public PackageFileDialogs {
public:
    QByteArray exportPackage(const Pinboard& pinboard, Database&) override {
        if (failExport)
            throw std::runtime_error("The pinboard could not be read.");
        // The name goes into the bytes so that a test can recognise the package in the written
        // file.
        return "package of " + pinboard.name.toUtf8();
    }
    Pinboard importFile(const QString& path, Database& database) override {
        // Noted before the failure check, so the list holds failed imports as well.
        imported << path;
        if (path.endsWith(QStringLiteral("bad.sorvantaboard")))
            throw std::runtime_error("secret reason");
        // A real pinboard is created in the given store, so the id the model switches to can be
        // compared with a stored one.
        return *database.createPinboard(QStringLiteral("From file"), 1);
    }
    std::optional<QString> chooseExportFile(const QString& proposedName) override {
        proposed << proposedName;
        return answer;
    }
    std::optional<QString> chooseImportFile() override { return answer; }

    bool failExport = false;
    // One answer serves both dialogs; nullopt, the starting value, stands for a cancelled dialog.
    std::optional<QString> answer;
    QStringList proposed;
    QStringList imported;
};

class PackageCommandsTest : public CommandTest {
protected:
    void SetUp() override {
        CommandTest::SetUp();
        commands = std::make_unique<PinboardPackageCommands>(*model, store(), packages, &packages);
    }
    void TearDown() override {
        // The commands were built on *model, so they go before the base class takes down its
        // fixture.
        commands.reset();
        CommandTest::TearDown();
    }
    FakePackages packages;
    std::unique_ptr<PinboardPackageCommands> commands;
};

TEST_F(PackageCommandsTest, ExportWritesTheFileAndSaysSo) {
    const Pinboard board = *store().createPinboard(QStringLiteral("Notes/2024"), 0);
    packages.answer = scratch.filePath(QStringLiteral("out.sorvantaboard"));
    commands->exportPinboard(board);
    // The slash cannot stand in a file name and becomes a dash in the proposal, while the package
    // keeps the real name.
    EXPECT_EQ(packages.proposed, QStringList{QStringLiteral("Notes-2024.sorvantaboard")});
    // The message marks the end of the export, so the file is read only after it has appeared.
    ASSERT_TRUE(waitUntil([&] { return !status.shown.empty(); }));
    EXPECT_EQ(readFile(*packages.answer), "package of Notes/2024");
    EXPECT_EQ(messages(), QStringList{QStringLiteral("Pinboard exported")});
    EXPECT_EQ(status.shown.front().tint, StatusTint::accent);
}

TEST_F(PackageCommandsTest, FailedExportsShowTheirOwnReason) {
    const Pinboard board = *store().createPinboard(QStringLiteral("Board"), 0);
    // A folder that is not there: the system's own reason is shown.
    const QString missing = scratch.filePath(QStringLiteral("missing/x.sorvantaboard"));
    EXPECT_FALSE(awaitFuture(commands->exportPinboardAsync(board, missing, store())));
    packages.failExport = true;
    EXPECT_FALSE(awaitFuture(commands->exportPinboardAsync(board, scratch.filePath(QStringLiteral("y")), store())));
    ASSERT_EQ(status.shown.size(), 2u);
    EXPECT_TRUE(status.shown[0].message.contains(QStringLiteral("No such file or directory")))
        << status.shown[0].message.toStdString();
    EXPECT_EQ(status.shown[1].message, QStringLiteral("The pinboard could not be read."));
    EXPECT_EQ(status.shown[1].tint, StatusTint::failure);
    // An export that fails while reading must leave nothing at the target, not even an empty file.
    EXPECT_FALSE(QFile::exists(scratch.filePath(QStringLiteral("y"))));
}

TEST_F(PackageCommandsTest, ImportSwitchesToTheNewPinboard) {
    packages.answer = QStringLiteral("/somewhere/good.sorvantaboard");
    commands->importPinboard();
    ASSERT_TRUE(waitUntil([&] { return !status.shown.empty(); }));
    ASSERT_TRUE(model->activePinboardID().has_value());
    EXPECT_EQ(store().fetchPinboards().constFirst().id, *model->activePinboardID());
    EXPECT_EQ(messages(), QStringList{QStringLiteral("Pinboard imported")});
    // A good import asks for text recognition with delay 0 and for a sync with delay 5, once each.
    EXPECT_EQ(recognitionRequests, std::vector<double>{0});
    EXPECT_EQ(log.syncDelays, std::vector<double>{5});

    // A failure shows one fixed message, never the reason.
    EXPECT_FALSE(awaitFuture(commands->importPinboardAsync(QStringLiteral("/x/bad.sorvantaboard"), store())));
    // The fake throws "secret reason" here; a failed export, by contrast, shows the exception's
    // own text.
    EXPECT_EQ(messages().last(), QStringLiteral("Could not import pinboard."));
    EXPECT_EQ(status.shown.back().tint, StatusTint::failure);
}

TEST_F(PackageCommandsTest, AnotherStoreOnlyGetsTheResult) {
    Database other(scratch.filePath(QStringLiteral("other")));
    EXPECT_TRUE(awaitFuture(commands->importPinboardAsync(QStringLiteral("/a/good.sorvantaboard"), other)));
    EXPECT_FALSE(awaitFuture(commands->importPinboardAsync(QStringLiteral("/a/bad.sorvantaboard"), other)));
    // This pinboard is put together by hand and not created in a store, which is enough because
    // the fake export reads only its name.
    EXPECT_TRUE(awaitFuture(commands->exportPinboardAsync({1, QStringLiteral("B"), 0, 0, {}},
                                                       scratch.filePath(QStringLiteral("b")), other)));
    EXPECT_TRUE(status.shown.empty());
    EXPECT_FALSE(model->activePinboardID().has_value());
    EXPECT_TRUE(recognitionRequests.empty());
    EXPECT_TRUE(log.syncDelays.empty());
}

TEST_F(PackageCommandsTest, CancelledDialogsDoNothing) {
    commands->exportPinboard(*store().createPinboard(QStringLiteral("Board"), 0));
    commands->importPinboard();
    // Gives work that a cancelled call might have queued a chance to run before the checks.
    QCoreApplication::processEvents();
    EXPECT_TRUE(packages.imported.isEmpty());
    EXPECT_TRUE(status.shown.empty());
}

} // namespace
