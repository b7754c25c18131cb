#pragma once

// Qt first: moc reads the standard library's configuration through it.
#include <QObject>

#include "core/ClipTypes.h"

#include <QList>
#include <QWidget>
#include <optional>

class SearchField;

// The search pill: a capsule with the magnifying glass and the search field.
class SearchPill : public QWidget {
    Q_OBJECT
public:
    explicit SearchPill(QWidget* parent = nullptr);
    SearchField* field() const { return searchField; }
    static constexpr double pillHeight = 36;
    static constexpr double fullWidth = 320;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    SearchField* searchField;
};

// The band at the head of the panel. The wide arrangement (bottom, top, window) centres the search
// pill and the pinboard tabs in one row with the overflow button at the trailing end; the sidebar
// arrangement (left, right) puts pill and button in a row and the tabs on a row of their own.
// The tabs and the button are plain stand-ins until their own views exist.
class PanelToolbar : public QWidget {
    Q_OBJECT
public:
    explicit PanelToolbar(QWidget* parent = nullptr);

    void setSidebar(bool sidebar);
    bool isSidebar() const { return sidebar; }
    void setPinboards(const QList<Pinboard>& pinboards, std::optional<qint64> active);
    SearchPill* pill() const { return searchPill; }
    // Height of the sidebar arrangement: padding 14, the pill, 8, the tabs, padding 8.
    static constexpr double sidebarHeight = 14 + SearchPill::pillHeight + 8 + 28 + 8;
    static constexpr double tabHeight = 28;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    struct Tab {
        QString name;
        QColor colour;
        bool active = false;
    };
    void arrange();
    double tabsWidth() const;
    QRectF overflowRect() const;

    bool sidebar = false;
    SearchPill* searchPill;
    QList<Tab> tabs;
    QRectF tabsArea;
};
