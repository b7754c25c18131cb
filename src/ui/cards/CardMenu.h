#pragma once

#include "core/ClipTypes.h"

#include <QIcon>
#include <QKeySequence>
#include <QList>
#include <QPoint>
#include <QString>
#include <functional>

class AppModel;
class CardImageHosting;
class CardServices;
class QMenu;
class QWidget;

// A card's context menu, built afresh each time it opens from the clip and the model, so entries
// appear only where they apply. Entries are data first (tested without a menu on screen), then a
// QMenu.
namespace CardMenu {

struct Entry {
    enum class Kind { action, submenu, divider };
    Kind kind = Kind::action;
    QString title;
    QString symbol;
    QKeySequence key;
    bool enabled = true;
    bool destructive = false;
    std::function<void()> run;
    QList<Entry> children;
    // An application's own icon, drawn instead of a symbol.
    QIcon icon;

    static Entry divider() {
        Entry e;
        e.kind = Kind::divider;
        return e;
    }
};

// Full texts of clips cut for the panel are read whole for transforms up to this length.
constexpr int transformParsingLimit = 65536;

QList<Entry> entries(AppModel& model, const ClipItem& clip, CardServices* services, CardImageHosting* hosting);
// The "Image Hosting" submenu by the clip's upload state.
QList<Entry> imageHostEntries(AppModel& model, const ClipItem& clip, CardImageHosting* hosting);

QMenu* build(const QList<Entry>& entries, QWidget* parent);
void exec(AppModel& model, const ClipItem& clip, CardServices* services, CardImageHosting* hosting,
          const QPoint& globalPosition, QWidget* parent);

} // namespace CardMenu
