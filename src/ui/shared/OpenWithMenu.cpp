/*
 * Turns the list of applications for a clip into plain items, and those items into menu entries
 * that open the clip. make() connects the menu's aboutToShow to fill(), which clears the old
 * entries and builds new ones from items(), so the menu is up to date before it appears. Choosing
 * an entry calls back into the model with the clip and the application's id.
 */
#include "ui/shared/OpenWithMenu.h"

#include "core/L10n.h"
#include "model/AppModel.h"
#include "model/commands/ModelCommands.h"
#include "platform/Workspace.h"
#include "ui/shared/AppIconCache.h"
#include "ui/shared/Look.h"

#include <QMenu>
#include <QPointer>

namespace OpenWithMenu {

QList<Item> items(AppModel& model, const ClipItem& clip) {
    const QList<DesktopApplication> apps = model.commands().opening.applications(clip);
    if (apps.isEmpty())
        return {{Item::Kind::none, L10n::t(QStringLiteral("No Apps Available")), {}, {}}};
    QList<Item> out;
    // The first application is taken as the default. Two applications A and B give "A (default)",
    // a divider and B; one alone gets no divider. An application without a name is shown by its
    // id.
    for (qsizetype i = 0; i < apps.size(); ++i) {
        const DesktopApplication& app = apps.at(i);
        const QString name = app.name.isEmpty() ? app.id : app.name;
        const QString title = i == 0 ? L10n::t(QStringLiteral("%@ (default)")).replace(QStringLiteral("%@"), name) : name;
        out.append({Item::Kind::application, title, app.icon, app.id});
        if (i == 0 && apps.size() >= 2)
            out.append({Item::Kind::divider, {}, {}, {}});
    }
    return out;
}

void fill(QMenu* menu, AppModel& model, const ClipItem& clip) {
    menu->clear();
    AppModel* m = &model;
    for (const Item& item : items(model, clip)) {
        switch (item.kind) {
        case Item::Kind::divider:
            menu->addSeparator();
            break;
        case Item::Kind::none:
            menu->addAction(Look::menuText(item.title))->setEnabled(false);
            break;
        case Item::Kind::application: {
            QAction* action = menu->addAction(AppIconCache::iconFromEntryValue(item.icon), Look::menuText(item.title));
            const QString id = item.applicationID;
            // The clip and id are copied into the handler because the item is gone when the user
            // chooses. The model is kept as a plain pointer, so it must outlive these entries.
            QObject::connect(action, &QAction::triggered, menu, [m, clip, id] { m->commands().opening.open(clip, id); });
            break;
        }
        }
    }
}

QMenu* make(AppModel& model, const ClipItem& clip, QWidget* parent) {
    auto* menu = new QMenu(parent);
    QPointer<AppModel> m = &model;
    QObject::connect(menu, &QMenu::aboutToShow, menu, [menu, m, clip] {
        if (m)
            fill(menu, *m, clip);
    });
    return menu;
}

} // namespace OpenWithMenu
