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
// the title, the margins and the scrolling. Controls write their key at once (SettingsBindings does it
// for a switch) and follow its changes, so most pages need only `create`. A page gets what it reads (the
// settings, a model source) from app through its constructor; it never reaches a shared instance.
class SettingsPage {
public:
    virtual ~SettingsPage() = default;
    // Read on every paint of the sidebar and every build of the detail, so a language change shows.
    virtual QString title() const = 0;
    virtual QString symbol() const = 0;
    // New content; the window owns it and deletes it when the pane is left or rebuilt.
    virtual QWidget* create() = 0;
    // Reads the settings into content made by `create`; called after `create` and again whenever the
    // settings change under an open window (an edited settings file).
    virtual void load(QWidget* content) { (void)content; }
    // Writes what the content holds and has not written yet; called when the pane is left or the
    // window closes. Controls that write at once leave nothing for it.
    virtual void apply(QWidget* content) { (void)content; }
};

// A pane not built yet: its title and symbol, and a line saying so.
class PlaceholderPage : public SettingsPage {
public:
    explicit PlaceholderPage(SettingsPane pane) : pane(pane) {}
    QString title() const override { return SettingsPanes::title(pane); }
    QString symbol() const override { return SettingsPanes::symbol(pane); }
    QWidget* create() override;

private:
    SettingsPane pane;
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
