#pragma once

#include "ui/settings/SettingsPane.h"

#include <QString>
#include <map>
#include <memory>

class QWidget;

// One pane of the settings window. App registers a page for each pane it has, so the window never
// names a pane. The window asks for fresh content every time the pane comes on screen: nothing of an
// earlier showing (a half-typed field, a message line) survives a close.
//
// A pane is a column of the controls in ui/shared/Controls.h: SettingsSection cards of SettingsRow and
// SettingsToggle rows, a SettingsDivider between two rows, SettingsButton for actions. The window adds
// the title, the margins and the scrolling. Controls write their key at once and follow its changes
// (SettingsBindings), so a page only makes its content. Every page has the same shape: `XPage(XPane::Parts)`,
// the parts being what the pane reads (the settings, a model source) from app; of the process-wide instances it
// reads only the interface language (L10n::shared()), and the main scheduler where app hands it none. The
// title and symbol are the pane table's.
class SettingsPage {
public:
    explicit SettingsPage(SettingsPane pane) : shown(pane) {}
    virtual ~SettingsPage() = default;
    SettingsPane pane() const { return shown; }
    // Read on every paint of the sidebar and every build of the detail, so a language change shows.
    QString title() const { return SettingsPanes::title(shown); }
    QString symbol() const { return SettingsPanes::symbol(shown); }
    // New content; the window owns it and deletes it when the pane is left or rebuilt.
    virtual QWidget* create() = 0;

private:
    SettingsPane shown;
};

// A pane not built yet: its title and symbol, and a line saying so.
class PlaceholderPage : public SettingsPage {
public:
    using SettingsPage::SettingsPage;
    QWidget* create() override;
};

// The pages by pane; a pane nobody registered reads as its placeholder.
class SettingsPages {
public:
    // Replaces the pane's page.
    void add(SettingsPane pane, std::unique_ptr<SettingsPage> page);
    SettingsPage& page(SettingsPane pane);
    bool isRegistered(SettingsPane pane) const { return registered.count(pane) > 0; }

private:
    std::map<SettingsPane, std::unique_ptr<SettingsPage>> registered;
    std::map<SettingsPane, std::unique_ptr<SettingsPage>> placeholders;
};
