#pragma once

#include "ui/settings/SettingsPage.h"
#include "ui/settings/panes/PrivacyPane.h"

// The Privacy pane as a page of the settings window.
class PrivacyPage : public SettingsPage {
public:
    explicit PrivacyPage(PrivacyPane::Parts parts) : SettingsPage(SettingsPane::privacy), parts(std::move(parts)) {}
    QWidget* create() override { return new PrivacyPane(parts); }

private:
    PrivacyPane::Parts parts;
};
