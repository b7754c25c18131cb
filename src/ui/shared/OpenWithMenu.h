#pragma once

#include "core/ClipTypes.h"

#include <QList>
#include <QString>

class AppModel;
class QMenu;
class QWidget;

// The applications that open a clip, the default first, as the card menu's submenu and the preview's
// menu button show them. The list is asked of the model each time a menu is filled: applications come
// and go while the program runs.
namespace OpenWithMenu {

struct Item {
    enum class Kind { application, divider, none };
    Kind kind = Kind::application;
    QString title;
    QString icon; // the desktop entry's Icon value
    QString applicationID;
    bool operator==(const Item&) const = default;
};

// "Name (default)" first, a divider after it when there are more, then the others; "No Apps Available"
// alone when nothing opens the clip.
QList<Item> items(AppModel& model, const ClipItem& clip);

// Replaces the menu's entries with the clip's items; choosing one opens the clip with that application.
void fill(QMenu* menu, AppModel& model, const ClipItem& clip);
// A menu that fills itself each time it is about to show.
QMenu* make(AppModel& model, const ClipItem& clip, QWidget* parent);

} // namespace OpenWithMenu
