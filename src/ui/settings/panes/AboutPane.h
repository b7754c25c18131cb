#pragma once

// Qt first: moc reads the standard library's configuration through it.
#include <QWidget>

#include "model/settings/AboutSource.h"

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
    // What the pane shows and asks for: the model's About source, filled by app.
    using Parts = AboutSource;

    explicit AboutPane(Parts parts, QWidget* parent = nullptr);

    SettingsRow* lastCheckedRow() const { return lastChecked; }
    SettingsToggle* automaticToggle() const { return automatic; }
    SettingsToggle* betaToggle() const { return beta; }
    SettingsButton* exportButton() const { return exporter; }
    // Null until an export finished.
    ToneLabel* messageLabel() const { return message; }
    QList<SettingsButton*> links() const { return linkButtons; }
    // Asks where, then exports.
    void exportDiagnostics();

private:
    void showLastChecked();
    void showMessage(const QString& text, bool isError);

    AboutSource source;
    SettingsRow* lastChecked = nullptr;
    SettingsToggle* automatic = nullptr;
    SettingsToggle* beta = nullptr;
    SettingsButton* exporter = nullptr;
    ToneLabel* message = nullptr;
    QList<SettingsButton*> linkButtons;
};
