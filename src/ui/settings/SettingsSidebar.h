#pragma once

#include "ui/settings/SettingsPane.h"

#include <QList>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <optional>

class AppIconView;
class SettingsPages;

// How a pane's title is set in its row when the language makes it long: the row's own size when it fits,
// else a little smaller, else on two lines, else cut short with an ellipsis. Never past the row's end.
struct SidebarTitle {
    double pixels = 13;
    QStringList lines;

    static SidebarTitle fit(const QString& title, int width, bool selected);
};

// The settings window's fixed-width sidebar: the program's icon, name and version over one row per
// pane, the shown one highlighted. Painted; a click on a row asks for its pane.
class SettingsSidebar : public QWidget {
    Q_OBJECT
public:
    static constexpr int sidebarWidth = 200;
    static constexpr int headerHeight = 40 + 30 + 18;
    static constexpr int rowHeight = 32;
    static constexpr int rowSpacing = 2;
    static constexpr int rowInset = 10;

    SettingsSidebar(SettingsPages& pages, QList<SettingsPane> panes, QWidget* parent = nullptr);
    void setSelected(SettingsPane pane);
    SettingsPane selected() const { return current; }
    // The row's rectangle, highlight included; the whole of it takes clicks.
    QRect rowRect(int index) const;
    std::optional<SettingsPane> paneAt(const QPoint& point) const;
    // Called with the clicked pane when it is not the shown one.
    void setOnSelect(std::function<void(SettingsPane)> handler) { onSelect = std::move(handler); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // Rows are laid out left to right; a right-to-left sidebar is their mirror.
    QPoint unmirrored(const QPoint& point) const;
    SettingsPages& pages;
    QList<SettingsPane> panes;
    SettingsPane current = SettingsPane::general;
    std::optional<SettingsPane> hovered;
    std::function<void(SettingsPane)> onSelect;
    AppIconView* icon = nullptr;
};
