#pragma once

// Qt first: moc reads the standard library's configuration through it.
#include <QObject>

#include "model/AppModel.h"

#include <QWidget>

class AppIconCache;
class NotificationCenter;
class PanelRootView;

// The panel's top-level window: borderless, above other windows, never in a taskbar. Its frame is
// the chrome grown by the transparent margin; only the chrome takes clicks, so those in the margin
// reach the windows below.
class PanelWindow : public QWidget {
    Q_OBJECT
public:
    // `translucent` only where a compositor blends the margin away; else the window is cut to the chrome. The
    // root view takes the centre and the icons.
    PanelWindow(AppModel& model, NotificationCenter& notifications, AppIconCache* icons, bool translucent);

    PanelRootView* root() const { return rootView; }
    bool isTranslucent() const { return translucent; }
    // The free window can be dragged by its background.
    void setMovable(bool movable) { canMove = movable; }

Q_SIGNALS:
    void activeChanged(bool active);
    void moved();

protected:
    void changeEvent(QEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void updateMask();

    PanelRootView* rootView;
    bool translucent;
    bool canMove = false;
};
