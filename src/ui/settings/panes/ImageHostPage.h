#pragma once

#include "ui/settings/SettingsPage.h"
#include "ui/settings/panes/ImageHostPane.h"

// The Image Hosting pane as a page of the settings window.
class ImageHostPage : public SettingsPage {
public:
    explicit ImageHostPage(ImageHostPane::Parts parts) : SettingsPage(SettingsPane::imageHost), parts(parts) {}
    QWidget* create() override { return new ImageHostPane(parts); }

private:
    ImageHostPane::Parts parts;
};
