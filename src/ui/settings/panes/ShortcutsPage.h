#pragma once

#include "ui/settings/SettingsPage.h"
#include "ui/settings/panes/ShortcutsPane.h"

// The Shortcuts pane as a page of the settings window.
class ShortcutsPage : public SettingsPage {
public:
    explicit ShortcutsPage(ShortcutsPane::Parts parts) : SettingsPage(SettingsPane::shortcuts), parts(parts) {}
    QWidget* create() override { return new ShortcutsPane(parts); }

private:
    ShortcutsPane::Parts parts;
};
