// Every text the settings window asks to translate, collected by running it: the window on each pane over the
// snapshot samples, first opened and in use, and the Sync Server dialog with its answers. Texts only a rare
// failure shows are held by scripts/missing-translations, which reads them from the code.
#include "../UiTestSupport.h"
#include "core/L10n.h"
#include "core/L10nKeys.h"
#include "dev/SampleSettingsSources.h"
#include "support/TranslationTables.h"
#include "ui/settings/SettingsModel.h"
#include "ui/settings/SettingsPane.h"
#include "ui/settings/SettingsWindow.h"
#include "ui/settings/panes/SyncServerDialog.h"

#include <QCoreApplication>
#include <QThread>
#include <gtest/gtest.h>

namespace {

// Lets queued loads and worker answers land.
void settle() {
    for (int i = 0; i < 20; ++i) {
        QCoreApplication::processEvents();
        QThread::msleep(5);
    }
}

} // namespace

TEST(SettingsTranslations, EveryTextOfTheWindowAndItsPanesHasATranslationInEveryTable) {
    uiTestApplication();
    const AppLanguage previous = L10n::shared().language();
    L10n::shared().setLanguage(AppLanguage::english);
    QSet<QString> keys;
    L10nKeys::record(&keys);

    using Sync = SampleSyncControl::Sample;
    const QList<SampleSettingsPanes::Options> states = {
        {},                                                          // as first opened, sync off
        {true, false, Sync::failed, QStringLiteral("disk I/O error")}, // in use, no keychain, the store failing
        {true, true, Sync::synced, std::nullopt},                    // in use, synced
    };
    for (const SampleSettingsPanes::Options& options : states) {
        SampleSettingsPanes samples(options);
        SettingsModel model;
        SettingsWindow window(model, samples.pages(), true);
        window.show();
        for (SettingsPane pane : SettingsPanes::all()) {
            model.setPane(pane);
            settle();
        }
        window.hide();
        settle();
    }

    using Result = SyncServerSource::TestOutcome::Result;
    for (const Result answer : {Result::failed, Result::needsSetUp, Result::connected}) {
        SampleSyncServerSource source(SampleSyncServerSource::Sample::remote);
        source.answer = {answer, QStringLiteral("the server's own words")};
        SyncServerDialog dialog(SyncServerDialog::Parts{&source});
        dialog.show();
        dialog.testConnection();
        settle();
    }
    for (const auto sample : {SampleSyncServerSource::Sample::empty, SampleSyncServerSource::Sample::socketFolder}) {
        SampleSyncServerSource source(sample);
        SyncServerDialog dialog(SyncServerDialog::Parts{&source});
        dialog.show();
        SyncServerForm form = dialog.form();
        form.host = QStringLiteral("sync.example.org:5432");
        form.port = QStringLiteral("70000");
        dialog.edit(form);
        dialog.save();
        settle();
    }

    L10nKeys::record(nullptr);
    L10n::shared().setLanguage(previous);
    EXPECT_GT(keys.size(), 150) << "the panes were not all built";
    expectEveryTableHolds(keys);
}
