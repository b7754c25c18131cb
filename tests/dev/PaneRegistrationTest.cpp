// The settings window's panes: the program and the snapshot mode register the same ones, every pane of the
// table, so a pane that one of them forgets is not left a placeholder in the program or in its pictures.
#include "dev/SampleSettingsSources.h"
#include "support/SourceTree.h"
#include "support/TestApplication.h"
#include "ui/settings/SettingsPane.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <gtest/gtest.h>
#include <string>

namespace {

// Sorted, once each, joined by spaces: what a failure prints.
std::string listed(QStringList names) {
    names.sort();
    names.removeDuplicates();
    return names.join(u' ').toStdString();
}

// Read from app's wiring sources: the program builds its pages over the X11 backends and the running services,
// which a test without a display does not have.
std::string panesAppRegisters() {
    static const QRegularExpression registration(QStringLiteral(R"(\badd\(\s*SettingsPane::(\w+))"));
    const QDir folder(SourceTree::path(QStringLiteral("src/app")));
    QStringList panes;
    for (const QString& name : folder.entryList({QStringLiteral("*.cpp")}, QDir::Files)) {
        QFile source(folder.filePath(name));
        EXPECT_TRUE(source.open(QIODevice::ReadOnly)) << name.toStdString();
        const QString text = QString::fromUtf8(source.readAll());
        for (auto match = registration.globalMatch(text); match.hasNext();)
            panes << match.next().captured(1);
    }
    return listed(panes);
}

TEST(PaneRegistration, AppAndTheSnapshotModeRegisterEveryPane) {
    makeTestApplication<QApplication>("dev_pane_tests");
    QStringList every;
    for (SettingsPane pane : SettingsPanes::all())
        every << SettingsPanes::rawValue(pane);

    SampleSettingsPanes samples({});
    QStringList snapshot;
    for (SettingsPane pane : SettingsPanes::all()) {
        if (samples.pages().isRegistered(pane))
            snapshot << SettingsPanes::rawValue(pane);
    }

    EXPECT_EQ(panesAppRegisters(), listed(every)) << "app (src/app) registers a page for every pane";
    EXPECT_EQ(listed(snapshot), listed(every)) << "the snapshot mode (SampleSettingsPanes) registers every pane";
}

} // namespace
