#pragma once

#include "ui/settings/SettingsPage.h"
#include "ui/settings/panes/AIToolsPane.h"

// The AI Tools pane as a page of the settings window.
class AIToolsPage : public SettingsPage {
public:
    explicit AIToolsPage(AIToolsPane::Parts parts) : SettingsPage(SettingsPane::aiTools), parts(std::move(parts)) {}
    QWidget* create() override {
        // The clients and the log are read off the main thread the first time the pane is shown.
        if (parts.source)
            parts.source->prepare();
        return new AIToolsPane(parts);
    }

private:
    AIToolsPane::Parts parts;
};
