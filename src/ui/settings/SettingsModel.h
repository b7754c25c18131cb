#pragma once

// Qt first: moc reads the standard library's configuration through it.
#include <QObject>

#include "ui/settings/SettingsPane.h"

// What the settings window shows: the pane, and the revision of the pane's content, raised each time
// the window comes back from hidden so the pane is built afresh. Setters tell only of real changes.
class SettingsModel : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    SettingsPane pane() const { return current; }
    void setPane(SettingsPane pane);
    int appearRevision() const { return revision; }
    void raiseAppearRevision();

Q_SIGNALS:
    void paneChanged(SettingsPane pane);
    void appearRevisionChanged(int revision);

private:
    SettingsPane current = SettingsPane::general;
    int revision = 0;
};
