#pragma once

#include "model/settings/AboutSource.h"
#include "ui/settings/SettingsPage.h"

#include <QWidget>
#include <functional>

class QLabel;
class SettingsButton;
class SettingsRow;
class SettingsToggle;
class ToneLabel;

// The About pane's content: version and update checks, the diagnostics export, feedback and the site's
// links. The export's message line lives as long as the content, so it is gone after a reopen.
class AboutPane : public QWidget {
    Q_OBJECT
public:
    // `chooseExportPath` asks where to save (the proposed name given); empty: the person cancelled.
    AboutPane(const AboutSource& source, std::function<QString(const QString& proposed)> chooseExportPath,
              QWidget* parent = nullptr);

    SettingsRow* lastCheckedRow() const { return lastChecked; }
    SettingsToggle* automaticToggle() const { return automatic; }
    SettingsToggle* betaToggle() const { return beta; }
    SettingsButton* exportButton() const { return exporter; }
    // Null until an export finished.
    ToneLabel* messageLabel() const { return message; }
    QList<SettingsButton*> links() const { return linkButtons; }
    // Re-reads what the pane shows from the settings.
    void load();

private:
    void exportDiagnostics();
    void showMessage(const QString& text, bool isError);

    AboutSource source;
    std::function<QString(const QString&)> chooseExportPath;
    SettingsRow* lastChecked = nullptr;
    SettingsToggle* automatic = nullptr;
    SettingsToggle* beta = nullptr;
    SettingsButton* exporter = nullptr;
    ToneLabel* message = nullptr;
    QList<SettingsButton*> linkButtons;
};

// The About pane as a page of the settings window.
class AboutPage : public SettingsPage {
public:
    // An empty chooser asks with the desktop's save dialog.
    explicit AboutPage(AboutSource source, std::function<QString(const QString&)> chooseExportPath = {});
    QString title() const override;
    QString symbol() const override;
    QWidget* create() override;
    void load(QWidget* content) override;

private:
    AboutSource source;
    std::function<QString(const QString&)> chooseExportPath;
};
