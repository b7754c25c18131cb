#pragma once

#include "ui/settings/SettingsPage.h"
#include "ui/settings/panes/GeneralPane.h"

// The General pane as a page of the settings window.
class GeneralPage : public SettingsPage {
public:
    explicit GeneralPage(GeneralPane::Parts parts) : SettingsPage(SettingsPane::general), parts(std::move(parts)) {}
    QWidget* create() override { return new GeneralPane(parts); }

private:
    GeneralPane::Parts parts;
};
