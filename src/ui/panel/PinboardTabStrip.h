#pragma once

// Qt first: moc reads the standard library's configuration through it.
#include <QObject>

#include "core/ClipTypes.h"
#include "ui/panel/PanelOverflowMenu.h"

#include <QList>
#include <QPoint>
#include <QRectF>
#include <QWidget>
#include <optional>

class AppModel;
class QLineEdit;
class QMenu;

// The row of tabs that chooses what the panel shows: the Clipboard tab, one tab per pinboard and the New
// Pinboard button. Tabs are painted; the only child is the inline rename field. Pinboard tabs are dragged
// to reorder them, and cards dropped on a tab move there (the Clipboard tab takes them back to the
// history). When the strip is narrower than its tabs it scrolls sideways with the wheel.
class PinboardTabStrip : public QWidget {
    Q_OBJECT
public:
    PinboardTabStrip(AppModel& model, QWidget* parent = nullptr);
    void setCommands(PanelMenuCommands value) { commands = std::move(value); }
    // Lays the tabs out again, for a new interface language.
    void retranslate() { relayout(); }

    // Width of every tab and the button side by side.
    double naturalWidth() const;
    static constexpr double tabHeight = 30;

    // One item of the strip, in strip coordinates before scrolling.
    struct Item {
        enum class Kind { clipboard, pinboard, newButton };
        Kind kind = Kind::clipboard;
        Pinboard pinboard; // Kind::pinboard
        QRectF rect;
    };
    const QList<Item>& items() const { return laidOut; }
    // The item's rectangle in this widget as drawn (scrolling applied).
    QRectF visibleRect(int index) const;
    int itemAt(const QPointF& position) const;
    QLineEdit* renameField() const { return rename; }
    // The tab under a hovering drag, or -1.
    int dropTarget() const { return targeted; }
    // The tab context menu of a pinboard; the caller owns it.
    QMenu* contextMenu(const Pinboard& pinboard);
    double scrollOffset() const { return offset; }

Q_SIGNALS:
    // The natural width changed; the toolbar lays itself out again.
    void naturalWidthChanged();
    // The rename field gave up the keyboard; the cards take it back.
    void renameFinished();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void relayout();
    void syncRename();
    void scrollTo(double value);
    void revealActive();
    void startDrag(const Pinboard& pinboard);
    double tabContentWidth(const Item& item) const;
    bool isActive(const Item& item) const;
    bool isRenaming(const Item& item) const;
    void paintTab(QPainter& p, const Item& item, const QRectF& r, bool hovered, bool dropTargeted);

    AppModel& model;
    PanelMenuCommands commands;
    QList<Item> laidOut;
    QLineEdit* rename;
    std::optional<qint64> renameShownFor;
    double offset = 0;
    int hoveredIndex = -1;
    int targeted = -1;
    int pressedIndex = -1;
    QPoint pressPosition;
    double lastNatural = -1;
};
