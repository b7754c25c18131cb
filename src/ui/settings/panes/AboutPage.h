#pragma once

#include "ui/settings/SettingsPage.h"
#include "ui/settings/panes/AboutPane.h"

// The About pane as a page of the settings window.
class AboutPage : public SettingsPage {
public:
    explicit AboutPage(AboutPane::Parts parts) : SettingsPage(SettingsPane::about), parts(std::move(parts)) {}
    QWidget* create() override { return new AboutPane(parts); }

private:
    AboutPane::Parts parts;
};
