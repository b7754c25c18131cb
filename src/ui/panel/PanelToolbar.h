#pragma once

// Qt first: moc reads the standard library's configuration through it.
#include <QObject>

#include <QWidget>

class AppModel;
class PanelOverflowMenu;
class PanelSearchPill;
class PinboardTabStrip;

// The band at the head of the panel. The wide arrangement (bottom, top, window) centres the search
// pill and the pinboard tabs in one row with the overflow button at the trailing end; the sidebar
// arrangement (left, right) puts pill and button in a row and the tabs on a row of their own.
class PanelToolbar : public QWidget {
    Q_OBJECT
public:
    PanelToolbar(AppModel& model, QWidget* parent = nullptr);

    void setSidebar(bool sidebar);
    bool isSidebar() const { return sidebar; }
    PanelSearchPill* pill() const { return searchPill; }
    PinboardTabStrip* tabStrip() const { return tabs; }
    PanelOverflowMenu* overflowMenu() const { return overflow; }
    // Height of the sidebar arrangement: padding 14, the pill, 8, the tabs, padding 8.
    static constexpr double sidebarHeight = 14 + 30 + 8 + 30 + 8;

Q_SIGNALS:
    // The children have new places (the suggestions follow the pill).
    void arranged();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void arrange();

    bool sidebar = false;
    PanelSearchPill* searchPill;
    PinboardTabStrip* tabs;
    PanelOverflowMenu* overflow;
};
