/*
 * Stores each change before emitting, so a slot that reads the model finds the new value.
 */
#include "ui/settings/SettingsModel.h"

void SettingsModel::setPane(SettingsPane pane) {
    if (pane == current)
        return;
    current = pane;
    Q_EMIT paneChanged(pane);
}

void SettingsModel::raiseAppearRevision() {
    ++revision;
    Q_EMIT appearRevisionChanged(revision);
}
